// Cost of one 10 ms shared-page exchange (both locks, the copy, the variables, the flag and bus-state checks), beside
// the 10 ms raster's period; the time the platform process waits for the page is the part under "/ApplComSem".
#include <benchmark/benchmark.h>

#include "../bench_unit.h"
#include "applcomm.h"

namespace {
constexpr double RASTER_10MS_US = 10000.0;

bool start_unit() {
  static const bool ok = bench_unit_start() && applComm_ini();
  return ok;
}

void BM_Exchange10ms(benchmark::State& state) {
  if (!start_unit()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  for (auto _ : state) applComm_10ms();
  state.counters["raster_10ms_period_us"] = RASTER_10MS_US;
}
BENCHMARK(BM_Exchange10ms)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
}  // namespace
