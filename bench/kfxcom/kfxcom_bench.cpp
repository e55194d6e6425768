// Throughput of the command path (comint_put_cmd to a handler in the command task) and of the data FIFO.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "appman.h"
#include "clock.h"
#include "comint.h"
#include "dynkomm.h"
#include "routing.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr uint16_t CMD = 0x1200;
std::atomic<uint64_t> g_handled{0};

void counting_handler(ci_msg_t*, const ci_arrival_t*) { g_handled.fetch_add(1, std::memory_order_relaxed); }

void unit_once() {
  static bool done = [] {
    plat_clock_start();
    app_pid = OWN;
    routing_ini();
    (void)dynkomm_ini();
    (void)ci_register_handler(CMD, counting_handler);
    comint_ini();
    comint_status.store(true);
    return true;
  }();
  (void)done;
}

// Every message is copied into the queue and out again and dispatched by code; the sender
// retries when the queue is full, so the figure is the command task's sustained rate.
void BM_ComintPutCmdToHandler(benchmark::State& state) {
  unit_once();
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, OWN, OWN, CMD, 1, 2);
  ci_set_length(m, static_cast<uint16_t>(state.range(0)));
  uint64_t sent = 0, start = g_handled.load();
  for (auto _ : state) {
    while (comint_put_cmd(&m, 0) != 1) std::this_thread::yield();
    sent++;
  }
  while (g_handled.load() - start < sent) std::this_thread::yield();
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_ComintPutCmdToHandler)->Arg(0)->Arg(64)->Arg(492)->UseRealTime();

// One slot written and read back by one thread: the cost of the hand-over itself.
void BM_FifoWriteRead(benchmark::State& state) {
  unit_once();
  uint16_t size = static_cast<uint16_t>(state.range(0));
  uint32_t h = dynkomm_fifo_reserve(OWN);
  dynkomm_fifo_t* f = dynkomm_fifo_create_local(h, 0, 64, size, DYNKOMM_FLAG_OFFLINE);
  if (f == nullptr) {
    state.SkipWithError("no FIFO");
    return;
  }
  uint32_t v = 0;
  for (auto _ : state) {
    uint8_t* w = dynkomm_write(f);
    std::memcpy(w, &v, sizeof v);
    dynkomm_writedone(f);
    const uint8_t* r = dynkomm_read(f);
    benchmark::DoNotOptimize(r[0]);
    dynkomm_readdone(f);
    v++;
  }
  state.SetItemsProcessed(state.iterations());
  (void)dynkomm_fifo_free(h);
}
BENCHMARK(BM_FifoWriteRead)->Arg(8)->Arg(64)->Arg(1464);

} // namespace
