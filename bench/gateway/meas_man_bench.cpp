// Cost of one sampling pass of the measurement server: 200 lists of 20 four-byte values on the 1 ms raster.
#include <benchmark/benchmark.h>

#include "served_lists.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr int LISTS = 200;
constexpr int VALUES = 20;

bool unit_once() {
  static bool ok = benchlists::serve_lists(OWN, LISTS, VALUES);
  return ok;
}

// One pass: a slot per list, its timestamp and 20 big-endian copies through prepared handles.
void BM_SamplingPass_200Lists20Values(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("lists not served");
    return;
  }
  uint32_t t = 1;
  for (auto _ : state) {
    meas_man_copy(R1ms, t++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LISTS * VALUES);
}
BENCHMARK(BM_SamplingPass_200Lists20Values);

}  // namespace
