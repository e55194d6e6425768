// Cost of one 10 ms edge test of the event channels over the 50 events a configuration may hold: every
// channel's value changes on every pass, so each event sees an edge (its sending, the hold of its flag). The
// figure includes the 50 stores that stand for the lists' data arriving.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "eventchannels.h"
#include "fs.h"

namespace {

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// 50 events on this unit's (PID 1) signal page, both edges, of the value types in turn.
std::string config() {
  static const char* const TYPES[] = {"FLOAT", "UINT8", "SINT16", "UINT32", "BOOL"};
  std::string x = "<?xml version=\"1.0\"?>\n<EventList>\n";
  for (int i = 0; i < static_cast<int>(EVCH_EVENTS); i++) {
    char b[512];
    snprintf(b, sizeof b,
             "  <Event name=\"ev%d\" text=\"event %d\" evMeasChDelayTime=\"100\" severity=\"Warning\" "
             "triggerEdge=\"both\" eventId=\"%d\" idx=\"%d\">\n"
             "    <triggerInput type=\"%s\" adr=\"%X\" mask=\"0\" a=\"0\" b=\"1\" c=\"0\" d=\"0\" e=\"0\" f=\"1\" "
             "name=\"v%d\"/>\n  </Event>\n",
             i, i, i + 1, i, TYPES[i % 5], 0x01000000 | (0x40000 + 4 * i), i);
    x += b;
  }
  return x + "</EventList>\n";
}

// The configuration on a fresh "cfg:" drive, built once per process (the channels live to its end).
bool build_once() {
  static const bool ok = [] {
    char dir[] = "/tmp/logger_evbench_XXXXXX";
    if (mkdtemp(dir) == nullptr || fs_set_drive("cfg:", dir) != 0) return false;
    const std::string path = std::string(dir) + "/eventcfg.xml";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const std::string c = config();
    const bool written = fwrite(c.data(), 1, c.size(), f) == c.size();
    const bool built = fclose(f) == 0 && written && eventchannels_build("cfg:/eventcfg.xml") == 1;
    (void)std::system((std::string("rm -rf '") + dir + "'").c_str());
    return built && eventchannels_test_count(nullptr) == EVCH_EVENTS;
  }();
  return ok;
}

void BM_EdgeTest_50Events(benchmark::State& state) {
  if (!build_once()) {
    state.SkipWithError("configuration refused");
    return;
  }
  uint32_t pass = 0;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    for (uint8_t i = 0; i < EVCH_EVENTS; i++) (void)eventchannels_test_deliver(i, pass & 1);
    eventChannels_10ms();
    pass++;
    benchmark::ClobberMemory();
  }
  state.counters["cpu_us_per_pass"] = (thread_cpu_ns() - cpu0) / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EdgeTest_50Events)->Unit(benchmark::kMicrosecond);

}  // namespace
