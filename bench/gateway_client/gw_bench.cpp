// Gateway delivery with 100 lists of the own unit on the 1 ms raster: CPU time of gw_raster per list and tick, and ticks from sampling to callback.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "appman.h"
#include "consumer.h"
#include "board_ps.h"
#include "clock.h"
#include "comint.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "kernel.h"
#include "kfxcom_be.h"
#include "meas_man.h"
#include "raster.h"
#include "routing.h"
#include "task.h"

namespace {

constexpr uint16_t OWN = 7;
constexpr int LISTS = 100;
constexpr int TICKS = 3000; // three seconds of delivery once every list runs

std::atomic<bool> g_measuring{false};
std::atomic<int> g_ticks{0};
int64_t g_raster_cpu_ns = 0;  // the delivery raster thread's own CPU time in gw_raster
uint64_t g_slots = 0;
uint64_t g_slots_in_pass = 0;
std::vector<uint32_t> g_latency_ticks;

int on_data(uint32_t, const void* slot, void*) {
  if (slot == nullptr) return 0;
  g_slots_in_pass++;
  if (g_measuring.load(std::memory_order_relaxed))
    g_latency_ticks.push_back(static_cast<uint32_t>(tickGet()) - be_get32(static_cast<const uint8_t*>(slot)));
  return 1;
}
constexpr gw_callbacks_t CALLBACKS = benchgw::callbacks(on_data);

// Sampling runs in a task of its own below the delivery raster, as the measurement path has it;
// the slot carries the tick it was taken in.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sampling(int) { meas_man_copy(R1ms, static_cast<uint32_t>(tickGet())); }
void delivery(int) {
  g_slots_in_pass = 0;
  int64_t t0 = thread_cpu_ns();
  gw_raster(R1ms);
  int64_t t1 = thread_cpu_ns();
  if (!g_measuring.load(std::memory_order_relaxed)) return;
  g_raster_cpu_ns += t1 - t0;
  g_slots += g_slots_in_pass;
  g_ticks.fetch_add(1);
}
void monitoring(int) {
  gw_meas_monitoring();
  gw_request_timeout();
}

bool start_unit() {
  char tmpl[] = "/tmp/logger_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  std::ofstream(std::string(tmpl) + "/unit.conf") << "watchdog_action = record\npid = 7\n";
  KernelOptions o;
  o.unit_dir = tmpl;
  if (kernel_start(o) != 0 || board_ps_attach() != 0) return false;
  (void)RtpManUsr_setIndex(0);
  if (!benchgw::own_gateway_ini(OWN)) return false;
  gw_client_t* c = gw_connect(&CALLBACKS);
  for (int i = 0; i < LISTS; i++) {
    const int32_t list[] = {-4, 0x20000 + 4 * i, 0, 0};
    uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R1ms, OWN, 1, 0, 1, 0, 8, 0);
    if (h == 0) return false;
    gw_start_list(h);
  }
  g_latency_ticks.reserve(static_cast<size_t>(LISTS) * TICKS * 2);
  return raster_initializeStep0() && raster_hookFunction("gw1ms", 29, 1, delivery, 512 * 1024, RASTER_NO_CPU, 30) &&
         raster_hookFunction("smp1ms", 31, 1, sampling, 512 * 1024, RASTER_NO_CPU, 30) &&
         raster_hookFunction("gw10ms", 67, 10, monitoring, 512 * 1024, RASTER_NO_CPU, 30) && raster_initializeStep1();
}

void BM_GwRaster100ListsOn1ms(benchmark::State& state) {
  if (!start_unit()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  for (auto _ : state) {
    for (int waited = 0; benchgw::g_running.load() < LISTS && waited < 5000; waited += 10) taskDelay(10);
    if (benchgw::g_running.load() < LISTS) {
      state.SkipWithError("not every list came up");
      return;
    }
    g_measuring.store(true);
    while (g_ticks.load() < TICKS) taskDelay(10);
    g_measuring.store(false);
  }
  taskDelay(5); // the last pass ends
  std::vector<uint32_t> lat = g_latency_ticks;
  std::sort(lat.begin(), lat.end());
  // Per list and tick, whether the list had a slot or not: a preempted delivery thread or a
  // list whose slot came late costs its fixed part all the same.
  state.counters["cpu_ns_per_list"] = static_cast<double>(g_raster_cpu_ns) / (static_cast<double>(TICKS) * LISTS);
  state.counters["slots_per_tick"] = static_cast<double>(g_slots) / TICKS;
  if (!lat.empty()) {
    state.counters["latency_median_ticks"] = lat[lat.size() / 2];
    state.counters["latency_p99_ticks"] = lat[lat.size() * 99 / 100];
    state.counters["latency_max_ticks"] = lat.back();
  }
}
BENCHMARK(BM_GwRaster100ListsOn1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
