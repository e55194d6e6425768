// Label registry: entering the fixed table (meascalinfo_init's work) and lookups by name, with the chains they walk.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "kfxhash.h"
#include "meascalinfo.h"

namespace {

// The fixed labels into a fresh 12-bit table with pre-allocated elements, as start-up does.
void BM_EnterFixedTable(benchmark::State& state) {
  static kfxhash_element_t elements[MEASCALINFO_LABELS_IN_LIST];
  for (auto _ : state) {
    kfxhash_table_t* t = kfxhash_createTable(MEASCALINFO_BITS);
    for (uint32_t i = 0; i < meascalinfo_fixed_count; i++)
      (void)kfxhash_addPreAllocElement(t, &elements[i], labelNames[i], const_cast<meascalinfo_t*>(&allmeascalinfo[i]));
    benchmark::DoNotOptimize(kfxhash_getElement(t, "EPKID"));
    state.PauseTiming();
    delete[] t->buckets;
    delete t;
    state.ResumeTiming();
  }
  state.counters["labels"] = meascalinfo_fixed_count;
}
BENCHMARK(BM_EnterFixedTable);

// Every fixed label looked up in turn; the longest chain and the mean chain length are reported.
void BM_LookupEveryLabel(benchmark::State& state) {
  if (!meascalinfo_init()) {
    state.SkipWithError("no registry");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(meascalinfo_getInfo(labelNames[i]));
    if (++i == meascalinfo_fixed_count) i = 0;
  }
  uint32_t longest = 0, sum = 0;
  for (uint32_t k = 0; k < meascalinfo_fixed_count; k++) {
    const uint32_t n = kfxhash_chain_length(meascalinfo_table(), labelNames[k]);
    longest = std::max(longest, n);
    sum += n;
  }
  state.counters["longest_chain"] = longest;
  state.counters["mean_chain"] = static_cast<double>(sum) / meascalinfo_fixed_count;
}
BENCHMARK(BM_LookupEveryLabel);

// A name that is not a label: one hash and the chain of its bucket.
void BM_LookupUnknown(benchmark::State& state) {
  if (!meascalinfo_init()) {
    state.SkipWithError("no registry");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(meascalinfo_getInfo("no_such_label_here"));
}
BENCHMARK(BM_LookupUnknown);

}  // namespace
