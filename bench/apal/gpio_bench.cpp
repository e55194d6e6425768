// Cost of one logical digital input read and one output write on a started GPIO block.
#include <benchmark/benchmark.h>

#include "board_ps.h"
#include "dio.h"
#include "gpio_model.h"

namespace {
bool started() {
  static const bool ok = board_ps_attach() == 0 && gpio_ini();
  return ok;
}

void BM_DigitalIn(benchmark::State& state) {
  if (!started()) {
    state.SkipWithError("GPIO block not started");
    return;
  }
  gpio_model_set_input(78, 1);
  for (auto _ : state) benchmark::DoNotOptimize(digital_ioIn(DIO_IN_BIN1));
}
BENCHMARK(BM_DigitalIn);

void BM_DigitalOut(benchmark::State& state) {
  if (!started()) {
    state.SkipWithError("GPIO block not started");
    return;
  }
  uint32_t level = 0;
  for (auto _ : state) {
    digital_ioOut(DIO_OUT_SENS_5V_1_EN, level);
    level ^= 1;
  }
}
BENCHMARK(BM_DigitalOut);
}  // namespace
