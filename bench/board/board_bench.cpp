// One sampling pass over the simulated analog core: the filtered and the unfiltered register of
// each of its 32 inputs, 26 of them moving as the shipped unit's do (sine and triangle waves).
#include <benchmark/benchmark.h>

#include "board.h"
#include "madc_model.h"
#include "madc_wave.h"
#include "tsyn_model.h"

namespace {
constexpr int MOVING = 26;
constexpr uint32_t FILTERED = 0x100, UNFILTERED = 0x200;

void BM_MadcPass(benchmark::State& state) {
  if (tsyn_model_attach(nullptr) != 0 || madc_model_attach() != 0) {
    state.SkipWithError("the simulated cores did not attach");
    return;
  }
  for (int ch = 0; ch < MOVING; ch++)
    madc_wave_set(ch, ch % 2 ? MadcWave{MadcWaveKind::Sine, 2.5, 2, 4.0 + ch}
                             : MadcWave{MadcWaveKind::Triangle, 0.5, 4.5, 4.0 + ch});
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t ch = 0; ch < MADC_MODEL_CHANNELS; ch++) {
      sum += board_read32(MADC_MODEL_BASE + FILTERED + 4 * ch);
      sum += board_read32(MADC_MODEL_BASE + UNFILTERED + 4 * ch);
    }
  }
  benchmark::DoNotOptimize(sum);
  madc_model_reset();
}
BENCHMARK(BM_MadcPass);
}  // namespace
