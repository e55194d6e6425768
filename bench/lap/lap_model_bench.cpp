// CPU time of one second of model time of the lap and fuel model: 1000 1 ms steps, 100 10 ms steps, 10 100 ms steps.
#include <benchmark/benchmark.h>

#include "application_vkt.h"
#include "lap_model_ops.h"

namespace {

// A car at 50 m/s on a 1200 m track with distance segments and a lap trigger every 24 s, so
// lap ends, segment ends and the 100-entry copies are part of what is measured.
uint32_t g_ms = 0;
lap_model_ops_t bench_ops() {
  lap_model_ops_t o{};
  o.lapfunc_getTrigger = [] { return static_cast<uint8_t>(g_ms % 24000 < 50); };
  o.lapfunc_getSpeed = [] { return 50.0f; };
  o.fuelcons_getFuel = [] { return 1500.0f; };
  return o;
}

void BM_OneSecondOfModelTime(benchmark::State& state) {
  TRACK_LEN = 1200.0f;
  CND_SPEED_MIN = 5.0f;
  CND_DIST_MIN = 0.5f;
  MAIN_TRIG_TIME_MIN = 10.0f;
  MAIN_RETRIG_LOCK = 5.0f;
  SEGTIME_MODE = 2;
  for (int i = 0; i < LAP_SEGMENTS; i++) LAPSEG[i] = (i + 1) * 12.0f;
  FUEL_INPUT_MODE = 1;
  ADAPTION_FACTOR = CORRECTION_FACTOR = 1.0f;
  const lap_model_ops_t ops = bench_ops();
  lap_model_set_ops(&ops);
  application_vkt_initialize(1);
  event_init_func_P1();
  application_vkt_step2();
  application_vkt_step1();
  application_vkt_step0();
  for (auto _ : state) {
    for (int ms = 1; ms <= 1000; ms++) {
      g_ms++;
      application_vkt_step0();
      if (ms % 10 == 0) application_vkt_step1();
      if (ms % 100 == 0) application_vkt_step2();
    }
    benchmark::DoNotOptimize(laptime);
  }
  lap_model_set_ops(nullptr);
}
BENCHMARK(BM_OneSecondOfModelTime)->Unit(benchmark::kMicrosecond);

}  // namespace
