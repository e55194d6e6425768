// Frames per second through canPoll_1ms with CAN input decoding 128 messages of up to 8 signals, and one supervision tick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "appman.h"
#include "can_drv.h"
#include "canin.h"
#include "kernel.h"
#include "msgq.h"
#include "seram_layout.h"

namespace {

constexpr int MESSAGES = 128;
constexpr int SIGNALS_PER_MESSAGE = 8;
// 1000 slots for 128 messages: the first 104 carry eight signals, the other 24 seven.
constexpr int FULL_MESSAGES = 104;
static_assert(FULL_MESSAGES * SIGNALS_PER_MESSAGE + (MESSAGES - FULL_MESSAGES) * (SIGNALS_PER_MESSAGE - 1) ==
              static_cast<int>(CANIN_SIGNALS));
constexpr int RECORDS_PER_POLL = KFX_CAN_RX_QUEUE_MSGS;  // a full queue each tick
// A 1 Mbit/s classic bus carries at most 1e6 / 111 bits of an 8-byte standard frame (no stuffing).
constexpr double BUS_1MBIT_FRAMES_PER_S = 1e6 / 111;

MSG_Q_ID g_queue = nullptr;

// A stepped unit (nothing ticks) with the bridge off; 128 messages of (up to) eight signals:
// Intel bytes across a byte boundary and Motorola six-bit fields, a third signed, every second supervised.
bool unit_once() {
  static bool ok = [] {
    char tmpl[] = "/tmp/logger_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    std::ofstream(std::string(tmpl) + "/unit.conf") << "can_bridge_port = 0\n";
    KernelOptions o;
    o.unit_dir = tmpl;
    o.stepped = true;
    if (kernel_start(o) != 0) return false;
    (void)RtpManUsr_setIndex(0);
    if (RtpManUsrCan_Init() != 1 || can_CtrlInit() != 1) return false;
    CanIn_initConfig();
    int i = 0;
    for (int m = 0; m < MESSAGES; m++) {
      CanInMailBoxConf[m] = {static_cast<uint8_t>(m % 2), static_cast<uint32_t>(0x100 + m), 0};
      for (int k = 0; k < (m < FULL_MESSAGES ? SIGNALS_PER_MESSAGE : SIGNALS_PER_MESSAGE - 1); k++, i++) {
        bool big = k % 2 == 1;
        CanInSignalConf[i] = {static_cast<uint16_t>(m), static_cast<uint16_t>(8 * k + (big ? 2 : 4)),
                              static_cast<uint8_t>(big ? 6 : 8),
                              static_cast<uint8_t>(k % 3 == 0 ? CANIN_SIGNED : CANIN_UNSIGNED),
                              static_cast<uint8_t>(big), CANIN_PLAIN, 0,
                              static_cast<uint16_t>(k % 2 ? 100 : CANIN_NO_TIMEOUT), 0};
      }
    }
    if (CanIn_init() != 0) return false;
    g_queue = msgQOpen("/msgQ_RX_Can_0", 0, 0, 0, 0, nullptr);
    return g_queue != nullptr;
  }();
  return ok;
}

// One tick's worth of frames as the driver posts them (each message's registration index is
// its mailbox index here), then the poll that takes and decodes them.
void BM_Poll_128Messages8Signals(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("unit not set up");
    return;
  }
  CanRxMsg rec{};
  rec.dlc = 8;
  uint32_t next = 0;
  for (auto _ : state) {
    for (int r = 0; r < RECORDS_PER_POLL; r++) {
      rec.reg_index = next++ % MESSAGES;
      for (int b = 0; b < 8; b++) rec.data[b] = static_cast<uint8_t>(next * 7 + b);
      (void)msgQSend(g_queue, &rec, sizeof rec, NO_WAIT, MSG_PRI_NORMAL);
    }
    canPoll_1ms();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * RECORDS_PER_POLL);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * RECORDS_PER_POLL), benchmark::Counter::kIsRate);
  state.counters["bus_1Mbit_frames_per_s"] = BUS_1MBIT_FRAMES_PER_S;
}
BENCHMARK(BM_Poll_128Messages8Signals)->Repetitions(5)->ReportAggregatesOnly(true);

// The decoding alone: the receive callback of one message over its eight signals.
void BM_Decode_OneMessage8Signals(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("unit not set up");
    return;
  }
  const CanRxReq& r = rxReqMem[5];
  uint8_t data[KFX_CAN_PAYLOAD_MAX] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    data[0]++;
    (void)r.callback(r.context, r.can_id, r.format, 8, data);
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode_OneMessage8Signals)->Repetitions(5)->ReportAggregatesOnly(true);

// One tick of time-out supervision over the 1000 signals (488 of them supervised).
void BM_Supervisor_1000Signals(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("unit not set up");
    return;
  }
  for (auto _ : state) {
    CanIn_supervisor_1ms();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Supervisor_1000Signals)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
