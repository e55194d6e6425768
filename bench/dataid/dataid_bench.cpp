// The data ID over the built-in page with the six default exclude entries: one SHA-1 over about 120 KB.
#include <benchmark/benchmark.h>

#include "seram_tamperproof.h"

namespace {
void BM_DataId(benchmark::State& state) {
  seram_tp_reset();
  seramTamperProofSetDefaultExclude();
  seramTamperProofGenerateIncludeList();
  uint8_t id[SHA1_DIGEST_SIZE];
  for (auto _ : state) {
    if (seramTamperProofGetDataID(id) != 0) state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (SERAM_TP_COVERED - 16 - 16 - 4 * 128));
}
BENCHMARK(BM_DataId)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace
