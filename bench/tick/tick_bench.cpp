// Cost of one whole 1 ms tick of a unit serving N lists of 20 values to its own gateway: the
// notifier, the 1 ms raster body (its delivery and the DAQ send step included), the sampling
// pass and the virtual-channel task's pass. Run as a benchmark, or under callgrind by
// tools/tick_cost.sh.
//
//   tick_bench [benchmark options]    lists from LOGGER_TICK_LISTS (default 100)
//   LOGGER_TICK_DAQ_ODTS=M            a running DAQ list of M full ODTs on the 1 ms event (default 0)
//   LOGGER_TICK_CANOUT=1              CAN output: 128 messages of 400 signals on the 1 ms raster
//   LOGGER_TICK_CALLGRIND=K tick_bench   K ticks between a zeroing and a dump of callgrind's counts
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "../gateway_client/consumer.h"
#include "adc_fifo.h"
#include "awm_sched.h"
#include "clock.h"
#include "dio.h"
#include "framework.h"
#include "gpio_model.h"
#include "gw_client.h"
#include "madc_model.h"
#include "msgq.h"
#include "raster.h"
#include "sem.h"
#include "task.h"
#include "timeserv.h"
#include "tsyn_model.h"
#include "canout.h"
#include "canout_conf.h"
#include "xcp.h"
#include "xcp_proto.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr int VALUES = 20;
constexpr int MAX_LISTS = 200;
constexpr int32_t SIG = 0x40000; // signal-page variables

std::atomic<uint64_t> g_slots{0};

int on_data(uint32_t, const void* slot, void*) {
  if (slot != nullptr) g_slots.fetch_add(1, std::memory_order_relaxed);
  return 1;
}
constexpr gw_callbacks_t CALLBACKS = benchgw::callbacks(on_data);

// The application's rasters by priority and period, with empty bodies: the notifier releases as
// many tasks as in the unit, while the loop below is the only caller of the work under test.
struct stub_raster_t {
  int priority;
  int period;
};
constexpr stub_raster_t STUB_RASTERS[] = {
    {29, 1},   {65, 2},   {66, 5},   {67, 10},  {70, 20}, {71, 50}, {72, 100}, {87, 200},
    {88, 500}, {89, 1000}, {83, 10}, {84, 10},  {132, 1}, {82, RASTER_TRIGGER_SB_PERIODIC},
    {85, RASTER_TRIGGER_LAP},
};
static_assert(sizeof STUB_RASTERS / sizeof STUB_RASTERS[0] == FRAMEWORK_RASTERS);
void stub_body(int) {}

int env_count(const char* name, int fallback, int max) {
  const char* s = getenv(name);
  int n = s != nullptr ? atoi(s) : fallback;
  return n < 0 ? 0 : n > max ? max : n;
}
int lists_wanted() { return env_count("LOGGER_TICK_LISTS", 100, MAX_LISTS); }
constexpr int MAX_DAQ_ODTS = 100;
int daq_odts_wanted() { return env_count("LOGGER_TICK_DAQ_ODTS", 0, MAX_DAQ_ODTS); }

// The XCP slave without its transport, one list of `odts` full ODTs of 4-byte signal-page values
// running on the 1 ms event; its packets are taken off the transmit queue after each tick.
int g_daq_values = 0;
bool daq_ini(int odts) {
  if (odts == 0) return true;
  xcpHandle_t* x = &xcpHandle;
  if (xcpProtocolLayerInit(x, 0) != 0) return false;
  xcp_pid = OWN;
  bool ok = xcpAllocDAQ(x, 1) == XCP_OK && xcpAllocODT(x, 0, static_cast<uint8_t>(odts)) == XCP_OK;
  for (int o = 0; ok && o < odts; o++) {
    const int entries = static_cast<int>((XCP_ODT_BYTES_MAX - (o == 0 ? XCP_DTO_TIMESTAMP_SIZE : 0)) / 4);
    ok = xcpAllocODTEntry(x, 0, static_cast<uint8_t>(o), static_cast<uint8_t>(entries)) == XCP_OK &&
         xcpSetDAQPtr(x, 0, static_cast<uint8_t>(o), 0) == XCP_OK;
    for (int e = 0; ok && e < entries; e++)
      ok = xcpWriteDAQ(x, 0xFF, 4, 0, uint32_t{OWN} << 24 | static_cast<uint32_t>(SIG + 4 * e)) == XCP_OK;
    g_daq_values += entries;
  }
  ok = ok && xcpSetDAQListMode(x, 0, 0, 2, 1, 0) == XCP_OK && xcpStartStopDAQList(x, 1, 0) == XCP_OK;
  if (ok) xcp_cp_num.store(1);
  return ok;
}
// CAN output's largest configuration on the 1 ms raster: 128 8-byte messages, each with a
// counter, a CRC-8 and a scaled signal-page value, 16 of them with a constant besides.
bool canout_ini(bool on) {
  if (!on) return true;
  CanOut_initConfig();
  uint16_t sig = 0;
  for (uint16_t m = 0; m < CANOUT_MAILBOXES; m++) {
    CanOutMailBoxConf_t& mb = CanOutMailBoxConf[m];
    mb.intf = static_cast<uint8_t>(m % 2);
    mb.can_id = 0x100u + m;
    mb.dlc = 8;
    mb.length = 8;
    mb.raster = 0;
    auto add = [&](uint8_t kind, uint16_t start, uint8_t len) -> CanOutSignalConf_t& {
      CanOutSignalConf_t& s = CanOutSignalConf[sig++];
      s = canout_unused_signal();
      s.kind = kind;
      s.mailbox = m;
      s.start_bit = start;
      s.length = len;
      return s;
    };
    CanOutSignalConf_t& v = add(CANOUT_SIGNAL, 0, 16);
    v.address = uint32_t{OWN} << 24 | static_cast<uint32_t>(SIG + 4 * (m % VALUES));
    v.data_type = CHAN_VT_FLOAT;
    v.factor = 10.0f;
    CanOutSignalConf_t& c = add(CANOUT_COUNTER, 48, 4);
    c.counter_end = 15;
    CanOutSignalConf_t& k = add(CANOUT_CHECKSUM, 56, 8);
    k.chksum_type = 20;
    k.chksum_mask = 0x7F;
    if (m < CANOUT_SIGNALS - 3 * CANOUT_MAILBOXES) add(CANOUT_CONSTANT, 16, 32).constant = 0x12345678u + m;
  }
  return CanOut_init() == 0;
}

void daq_drain() {
  if (xcp_cp_num.load() == 0) return;
  XcpTxMsg m;
  while (msgQReceive(xcpHandle.txQueue, &m, sizeof m, NO_WAIT) > 0) {
  }
}

SEM_ID g_adc_done = nullptr;

// The unit: its gateway asks its own measurement server for `lists` lists of 20 signal-page
// values on the 1 ms raster; the input maps built, the sampling task waiting for its release.
bool unit_once(int lists) {
  static bool ok = [lists] {
    plat_clock_start();
    // The pins as the unit's start-up leaves them: the 1 ms supply and input reads find them ready.
    if (tsyn_model_attach(nullptr) != 0 || madc_model_attach() != 0 || gpio_model_attach() != 0 || !gpio_ini())
      return false;
    for (int ch = 0; ch < static_cast<int>(ADC_ANA_INPUTS); ch++) madc_model_set_volts(ch, 0.5 + 0.15 * ch);
    if (!benchgw::own_gateway_ini(OWN)) return false;
    awm_sched_common_ini();
    if (adc_fifo_ini() == TASK_ID_ERROR) return false;
    g_adc_done = semCCreate(SEM_Q_PRIORITY, 0);
    if (g_adc_done == nullptr) return false;
    adc_sem.store(g_adc_done, std::memory_order_release);
    gw_client_t* c = gw_connect(&CALLBACKS);
    if (c == nullptr) return false;
    for (int i = 0; i < lists; i++) {
      int32_t list[VALUES + 3] = {-4};
      for (int v = 0; v < VALUES; v++) list[v + 1] = SIG + 4 * v;
      uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R1ms, OWN, 1, 0, 1, 8, 4 + 4 * VALUES, 0);
      if (h == 0) return false;
      gw_start_list(h);
    }
    // The 10 ms monitoring brings the lists up; it is not part of the tick measured.
    for (int waited = 0; benchgw::g_running.load() < lists && waited < 10000; waited += 10) {
      gw_meas_monitoring();
      gw_request_timeout();
      taskDelay(10);
    }
    if (benchgw::g_running.load() != lists) return false;
    if (!daq_ini(daq_odts_wanted())) return false;
    if (!canout_ini(env_count("LOGGER_TICK_CANOUT", 0, 1) == 1)) return false;
    if (!raster_initializeStep0()) return false;
    for (const stub_raster_t& r : STUB_RASTERS)
      if (!raster_hookFunction("stub", r.priority, r.period, stub_body, 256 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT))
        return false;
    return raster_initializeStep1() != 0;
  }();
  return ok;
}

// One tick in the order the unit runs it: the notifier releases the rasters, the 1 ms raster
// advances the measurement time, releases the sampling task and delivers the slots of the last
// pass, the sampling task fills the ring and hands over to the virtual-channel task, whose pass
// samples every served list.
void tick() {
  raster_notifyTick();
  r1ms(0);
  softSched_pass(semTake(g_adc_done, WAIT_FOREVER));
  daq_drain();
}

double cpu_ns(const timespec& a, const timespec& b) {
  return 1e9 * static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec);
}

void BM_Tick(benchmark::State& state) {
  const int lists = static_cast<int>(state.range(0));
  if (!unit_once(lists)) {
    state.SkipWithError("unit not set up or lists not served");
    return;
  }
  const uint64_t slots0 = g_slots.load();
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  for (auto _ : state) tick();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  // Every thread's CPU time: the sampling task and the released rasters belong to the tick.
  state.counters["cpu_ns_per_tick"] = benchmark::Counter(cpu_ns(cpu0, cpu1), benchmark::Counter::kAvgIterations);
  state.counters["slots_per_tick"] =
      benchmark::Counter(static_cast<double>(g_slots.load() - slots0), benchmark::Counter::kAvgIterations);
}

int callgrind_run(int lists, int ticks) {
  if (!unit_once(lists)) {
    fprintf(stderr, "tick_bench: unit not set up or lists not served\n");
    return 1;
  }
  for (int i = 0; i < 50; i++) tick(); // every list has a slot in its FIFO, caches warm
  const uint64_t slots0 = g_slots.load();
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < ticks; i++) tick();
  CALLGRIND_DUMP_STATS_AT("ticks");
  printf("lists=%d ticks=%d slots_per_tick=%.2f daq_values=%d dtos_lost=%u\n", lists, ticks,
         static_cast<double>(g_slots.load() - slots0) / ticks, g_daq_values, xcpHandle.daq.dtosLost.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int lists = lists_wanted();
  if (const char* k = getenv("LOGGER_TICK_CALLGRIND")) {
    int ticks = atoi(k);
    return callgrind_run(lists, ticks > 0 ? ticks : 1000);
  }
  benchmark::RegisterBenchmark("BM_Tick", BM_Tick)->Arg(lists)->ArgName("lists");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
