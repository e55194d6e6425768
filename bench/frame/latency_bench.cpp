// Tick-to-release latency of the 1 ms raster in real time, with all application rasters running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "appman.h"
#include "board_ps.h"
#include "clock.h"
#include "framework.h"
#include "kernel.h"
#include "raster.h"
#include "task.h"

namespace {

constexpr int SAMPLES = 3000; // three seconds of 1 ms ticks

std::vector<int64_t> g_latency_ns(SAMPLES);
std::atomic<int> g_count{0};
// When the platform clock ran its tick hooks (the base tick is given from the first of them).
std::atomic<int64_t> g_tick_ns{0};
std::vector<int64_t> g_hook_late_ns(SAMPLES);

void tick_seen(uint64_t, void*) { g_tick_ns.store(plat_clock_now_ns()); }

// Registered first, with the 1 ms raster's priority and limit: it is released first in each tick.
void probe(int) {
  int64_t now = plat_clock_now_ns();
  int64_t due = static_cast<int64_t>(tickGet()) * PLAT_NS_PER_TICK;
  int i = g_count.load();
  if (i < SAMPLES) {
    g_latency_ns[i] = now - due;
    g_hook_late_ns[i] = g_tick_ns.load() - due;
    g_count.store(i + 1);
  }
}

bool start_unit() {
  char tmpl[] = "/tmp/logger_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  std::ofstream(std::string(tmpl) + "/unit.conf") << "watchdog_action = record\n";
  KernelOptions o;
  o.unit_dir = tmpl;
  if (kernel_start(o) != 0 || board_ps_attach() != 0 || plat_clock_add_tick_hook(tick_seen, nullptr) != 0)
    return false;
  (void)RtpManUsr_setIndex(0);
  return raster_initializeStep0() && raster_hookFunction("probe1ms", 29, 1, probe, 512 * 1024, RASTER_NO_CPU, 30) &&
         framework_initialize() && raster_initializeStep1();
}

void BM_TickToRelease1ms(benchmark::State& state) {
  if (!start_unit()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  for (auto _ : state) {
    while (g_count.load() < SAMPLES) taskDelay(10);
  }
  auto report = [&state](std::vector<int64_t> v, const std::string& prefix) {
    std::sort(v.begin(), v.end());
    state.counters[prefix + "median_us"] = static_cast<double>(v[v.size() / 2]) / 1000.0;
    state.counters[prefix + "p99_us"] = static_cast<double>(v[v.size() * 99 / 100]) / 1000.0;
    state.counters[prefix + "max_us"] = static_cast<double>(v.back()) / 1000.0;
  };
  report(g_latency_ns, "");
  // How much of it is the platform clock's own lateness in running the tick.
  report(g_hook_late_ns, "clock_");
}
BENCHMARK(BM_TickToRelease1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
