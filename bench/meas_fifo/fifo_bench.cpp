// Records per second through one data FIFO of 100 two-byte channels on R1ms: a put as the
// gateway delivers it and a get as the recording raster drains it, with and without latency.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "meas_fifo_data.h"

namespace {

constexpr uint16_t CHANNELS = 100;

void BM_DataFifoPutGet(benchmark::State& state) {
  auto r = std::make_unique<fifo_data_request_t>();
  std::memset(r.get(), 0, sizeof *r);
  r->fifo = 0, r->raster = 0, r->channels = CHANNELS, r->true_div = 1, r->false_div = 1;
  for (int c = 0; c < CHANNELS; ++c) r->sizes[c] = 2, r->latencies[c] = state.range(0) ? uint16_t(c % 4) : 0;
  if (fifo_data_request(*r) != 0) {
    state.SkipWithError("request refused");
    return;
  }
  uint8_t slot[4 + 2 * CHANNELS] = {}, rec[4 + 2 * CHANNELS];
  uint32_t ts = 1000;
  uint64_t records = 0;
  for (auto _ : state) {
    ts += 10;
    slot[0] = uint8_t(ts >> 24), slot[1] = uint8_t(ts >> 16), slot[2] = uint8_t(ts >> 8), slot[3] = uint8_t(ts);
    fifo_data_set_curr_ts(ts);
    benchmark::DoNotOptimize(fifo_data_put(0, slot));
    if (fifo_data_get(0, rec, false, nullptr) > 0) ++records;
  }
  state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
  (void)fifo_data_release(0);
}
BENCHMARK(BM_DataFifoPutGet)->Arg(0)->Arg(1)->ArgName("latency");

} // namespace
