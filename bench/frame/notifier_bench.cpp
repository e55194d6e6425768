// Cost of one base tick of the raster notifier with the fifteen application rasters and the watchdog raster.
#include <benchmark/benchmark.h>

#include "board_ps.h"
#include "framework.h"
#include "raster.h"

namespace {

// The scheduler is set up once per process: slots are never freed.
bool setup() {
  static bool ok = board_ps_attach() == 0 && raster_initializeStep0() && framework_initialize() &&
                   raster_initializeStep1();
  return ok;
}

// Without the kernel side there is no base tick, so the notifier task has ended and
// the benchmark plays its part; the raster tasks run their bodies as released.
void BM_NotifierTick15Rasters(benchmark::State& state) {
  if (!setup()) {
    state.SkipWithError("scheduler set-up failed");
    return;
  }
  for (auto _ : state) raster_notifyTick();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifierTick15Rasters);

}  // namespace
