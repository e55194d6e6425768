// Reading a large channel archive (20000 channels) in memory, beside Debian's 7zip testing the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unzip_decr.h"

namespace {

// Goes unquoted into both shell commands below, so it must hold no spaces or shell metacharacters.
constexpr const char* kPassword = "bench-password";
constexpr int kChannels = 20000;

// The archive is built once by the builder of the tests, from the byte layout.
const std::string& archive_path() {
  // Runs at the first call; both benchmarks call it before their timed loops, so building the
  // archive is never measured.
  static const std::string path = [] {
    char dir[] = "/tmp/logger_chanarchive_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string d = dir;
    std::ofstream list(d + "/list.xml");
    list << "<?xml version=\"1.0\"?>\n<ChannelList>\n<VKTChannels>\n";
    // std::hex stays set on the stream, so std::dec must come before the name: channel 19999 gets
    // adr 01F84E1F and name bench_channel_19999.
    for (int i = 0; i < kChannels; ++i)
      list << "<Channel type=\"FLOAT\" adr=\"01F8" << std::hex << (i & 0xFFFF) << std::dec
           << "\" mask=\"FFFFFFFF\" a=\"0\" b=\"1\" c=\"0\" d=\"0\" e=\"0\" f=\"1\" name=\"bench_channel_" << i
           << "\"/>\n";
    list << "</VKTChannels>\n</ChannelList>\n";
    // Flushes the buffered tail to disk; the script would otherwise read a truncated list.
    list.close();
    const std::string cmd = std::string("/usr/bin/python3 ") + LOGGER_SOURCE_DIR + "/tests/chanarchive/zipaes.py '" +
                            d + "' " + kPassword + " '" + d + "/list.xml'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d + "/good.zip";
  }();
  return path;
}

std::vector<uint8_t> archive_bytes() {
  std::ifstream f(archive_path(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string b = s.str();
  return {b.begin(), b.end()};
}

void BM_unzip_decr(benchmark::State& state) {
  std::vector<uint8_t> bytes = archive_bytes();
  uint32_t length = 0;
  for (auto _ : state) {
    // A new stream each iteration starts again at byte 0 and keeps disk reads out of the timing.
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    char* text = nullptr;
    if (unzip_decr_stream(f, "bench.zip", kPassword, &text, &length) != 0) state.SkipWithError("refused");
    // Freed each iteration, so results don't pile up; a text still null is harmless to free.
    std::free(text);
  }
  // The rate counts the length set by the last call, not the archive's size, which is reported
  // separately.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  state.counters["archive_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_unzip_decr)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Debian's 7zip testing the same file: a process start, the same key derivation and inflate.
void BM_7zz_test(benchmark::State& state) {
  const std::string cmd = std::string("7zz t -p") + kPassword + " '" + archive_path() + "' >/dev/null 2>&1";
  // The work happens in a child process, so compare wall time: the CPU column covers only this
  // process.
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("7zz t failed");
}
BENCHMARK(BM_7zz_test)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
