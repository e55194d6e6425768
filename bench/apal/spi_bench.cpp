// Cost of one SPI transfer through the completion interrupt path (core model, kernel-side forwarding, interrupt task),
// and of a whole pull-up re-application after a supply loss (expanders configured again, then up to 96 transfers),
// each beside the 1 ms raster's period.
#include <benchmark/benchmark.h>

#include "../bench_unit.h"
#include "adc.h"
#include "clock.h"
#include "max7301.h"
#include "max7301_model.h"
#include "spi.h"

namespace {
constexpr double RASTER_1MS_US = 1000.0;

bool start_unit() {
  static const bool ok = bench_unit_start() && spi_IOInit() && max7301_Init();
  return ok;
}

void BM_SpiTransfer2Frames(benchmark::State& state) {
  if (!start_unit()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  const uint8_t tx[2] = {0xA4, 0};
  uint8_t rx[2] = {};
  int64_t failed = 0;
  for (auto _ : state) failed += spi_IOWriteRead(spi_device(SPI_DRIVER_AXI, 0, 0), 0, tx, rx, 2) ? 0 : 1;
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["raster_1ms_period_us"] = RASTER_1MS_US;
}
BENCHMARK(BM_SpiTransfer2Frames)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// The worst case: every pull-up's port changes after the expanders forgot theirs.
void BM_PullupReapplyAfterSupplyLoss(benchmark::State& state) {
  if (!start_unit()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  for (uint32_t p = 0; p < 16; p++) {
    adc_pullup_set(1, p, 1);
    adc_pullup_set(2, p, 1);
  }
  int64_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    max7301_model_power_loss();
    state.ResumeTiming();
    if (!adc_pullup_reInit() || max7301_model_port_level(1, 15) != 0) failed++;
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["raster_1ms_period_us"] = RASTER_1MS_US;
}
BENCHMARK(BM_PullupReapplyAfterSupplyLoss)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
}  // namespace
