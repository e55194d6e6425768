// Cost of one sampled value: a big-endian copy through a measurement handle, from calibration memory and from a conversion page.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "conv_pages.h"
#include "seram.h"
#include "raster.h"
#include "seram_meas.h"

namespace {

// A 4-byte signal-page variable, as the measurement server samples it into a data slot.
void BM_CopyBigEndian_Memory4(benchmark::State& state) {
  seram_meas_handle_t h;
  seramMeasClearHandle(&h);
  seramMeasSetupMeas(seramConvertAddr2SeramAddr(&ana01), R10ms, &h);
  uint8_t slot[4];
  for (auto _ : state) {
    seramMeasCopy_bigEndian(slot, 4, &h);
    benchmark::DoNotOptimize(slot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBigEndian_Memory4);

// A float model value converted to a signed 16-bit value (read, multiply-add, clamp, round).
float g_model_value = 12.34f;
conv_entry_t g_entries[] = {{reinterpret_cast<uintptr_t>(&g_model_value), 0, CONV_F32, CONV_S16}};
const conv_rule_t g_rules[] = {{10.0f, -3.0f}};
const uint32_t g_count = 1;

void BM_CopyBigEndian_ConvPage(benchmark::State& state) {
  static const bool registered = [] {
    const conv_page_desc_t d{g_entries, &g_count, g_rules, nullptr};
    return convRegisterVirtualMeasTable(0, &d);
  }();
  if (!registered) {
    state.SkipWithError("conversion page not registered");
    return;
  }
  seram_meas_handle_t h;
  seramMeasClearHandle(&h);
  seramMeasSetupMeas(SERAM_MEAS_CONV_BIT, R10ms, &h);
  uint8_t slot[2];
  for (auto _ : state) {
    seramMeasCopy_bigEndian(slot, 2, &h);
    benchmark::DoNotOptimize(slot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBigEndian_ConvPage);

}  // namespace
