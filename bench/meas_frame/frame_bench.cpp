// Record bytes per second through a frame (put, recode, hand-out) and its compression ratio on
// ramp and noisy channel values, beside zlib's deflate level 1 on the same byte planes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "meas_frame.h"

namespace {

constexpr uint32_t RECORD = 100, RECORDS = 40;

// 40 records of 100 bytes 10 ms apart: a slow ramp on 2-byte channels, or noise on the low bytes.
std::vector<uint8_t> records(bool noisy) {
  std::mt19937 rng(7);
  std::vector<uint8_t> r(RECORD * RECORDS);
  for (uint32_t i = 0; i < RECORDS; ++i) {
    uint8_t* p = &r[i * RECORD];
    const uint32_t ts = 1000 + 100 * i;
    p[0] = uint8_t(ts >> 24), p[1] = uint8_t(ts >> 16), p[2] = uint8_t(ts >> 8), p[3] = uint8_t(ts);
    for (uint32_t c = 0; c < (RECORD - 4) / 2; ++c) {
      const uint32_t v = noisy ? 0x1200 + c * 16 + rng() % 256 : 0x1200 + c * 16 + i;
      p[4 + 2 * c] = uint8_t(v >> 8), p[5 + 2 * c] = uint8_t(v);
    }
  }
  return r;
}

void BM_FramePutRecodeGet(benchmark::State& state) {
  const auto data = records(state.range(0) != 0);
  MeasFrame* f = MeasFrame_alloc(64, 4096, RECORD, 1);
  uint64_t in = 0, out = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < RECORDS; ++i) benchmark::DoNotOptimize(MeasFrame_put(f, &data[i * RECORD], RECORD));
    tsyn_timestamp_t first, last;
    uint8_t* rec;
    uint32_t length;
    uint16_t total, packed;
    benchmark::DoNotOptimize(MeasFrame_recode_for_V5_V6(f, RECORD, &first, &last));
    benchmark::DoNotOptimize(MeasFrame_get(f, 1, &rec, &length, &total, &packed));
    std::free(rec);
    in += total;
    out += length;
  }
  state.SetBytesProcessed(int64_t(in));
  state.counters["ratio"] = double(in) / double(out);
  (void)MeasFrame_free(f);
}
BENCHMARK(BM_FramePutRecodeGet)->Arg(0)->Arg(1)->ArgName("noisy");

// The same planes (with delta timestamps, as the frame holds them) through deflate level 1.
void BM_ZlibDeflate1OnPlanes(benchmark::State& state) {
  auto data = records(state.range(0) != 0);
  for (uint32_t i = RECORDS - 1; i > 0; --i) {
    uint8_t* p = &data[i * RECORD];
    p[0] = p[1] = p[2] = 0, p[3] = 100;
  }
  std::vector<uint8_t> plane(data.size());
  for (uint32_t i = 0; i < RECORDS; ++i)
    for (uint32_t j = 0; j < RECORD; ++j) plane[i + j * RECORDS] = data[i * RECORD + j];
  std::vector<uint8_t> out(compressBound(uLong(plane.size())));
  uint64_t in = 0, packed = 0;
  for (auto _ : state) {
    uLongf len = uLongf(out.size());
    benchmark::DoNotOptimize(compress2(out.data(), &len, plane.data(), uLong(plane.size()), 1));
    in += plane.size();
    packed += len;
  }
  state.SetBytesProcessed(int64_t(in));
  state.counters["ratio"] = double(in) / double(packed);
}
BENCHMARK(BM_ZlibDeflate1OnPlanes)->Arg(0)->Arg(1)->ArgName("noisy");

} // namespace
