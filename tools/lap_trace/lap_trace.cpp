// lap_trace [--all] trace.csv: runs the lap and fuel model over the trace and writes a CSV row of
// its outputs after every 10 ms step (--all: after every millisecond), then the lap-trigger calls.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "lap_trace_core.h"

int main(int argc, char** argv) {
  bool all = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--all") == 0)
      all = true;
    else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: lap_trace [--all] trace.csv\n");
    return 2;
  }
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "lap_trace: cannot open %s\n", path);
    return 2;
  }
  lap_trace_t trace;
  std::string error;
  if (!lap_trace_parse(in, &trace, &error)) {
    std::fprintf(stderr, "lap_trace: %s: %s\n", path, error.c_str());
    return 2;
  }
  const std::vector<std::string>& names = lap_trace_output_names();
  std::printf("ms");
  for (const std::string& n : names) std::printf(",%s", n.c_str());
  std::printf("\n");
  std::vector<lap_trace_event_t> events;
  lap_trace_run(
      trace,
      [&](uint32_t ms) {
        if (!all && ms % 10 != 0) return;
        std::printf("%u", ms);
        for (const std::string& n : names) {
          double v = 0;
          (void)lap_trace_output(n, &v);
          std::printf(",%.9g", v);
        }
        std::printf("\n");
      },
      &events);
  std::printf("# ms,call,lap,outing,laptime\n");
  for (const lap_trace_event_t& e : events)
    std::printf("# %u,%s,%u,%u,%.9g\n", e.ms, e.update ? "update" : "event", e.lap, e.outing, e.laptime);
  return 0;
}
