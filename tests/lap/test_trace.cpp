// Trace tests of the lap and fuel model: each fixture is a trace CSV for tools/lap_trace and a file of
// values worked out by hand (the arithmetic beside each), checked at the given milliseconds.
//
// Expectation lines: "at MS NAME VALUE [TOL]" and "call MS event|update LAP OUTING LAPTIME"; when a
// fixture lists calls, the run must make exactly those lap-trigger calls.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "lap_trace_core.h"

namespace {

struct at_t {
  uint32_t ms;
  std::string name;
  double value, tol;
  int line;
};
struct call_t {
  uint32_t ms;
  std::string kind;
  unsigned lap, outing;
  double laptime;
};

const char* const kFixtures[] = {
    "laps_60s", "trigger_edges", "limits", "forced_lap", "overflow_255", "commands_at_start",
    "distance_segments", "countdown", "fuel_flow", "fuel_total", "segments_past_100", "gps",
};

std::string fixture(const std::string& name) { return std::string(LOGGER_SOURCE_DIR) + "/tests/lap/fixtures/" + name; }

class Trace : public ::testing::TestWithParam<const char*> {};

TEST_P(Trace, MatchesTheHandWorkedValues) {
  const std::string name = GetParam();
  std::ifstream csv(fixture(name + ".csv"));
  ASSERT_TRUE(csv) << name;
  lap_trace_t trace;
  std::string error;
  ASSERT_TRUE(lap_trace_parse(csv, &trace, &error)) << error;

  std::ifstream ex(fixture(name + ".expect"));
  ASSERT_TRUE(ex) << name;
  std::multimap<uint32_t, at_t> ats;
  std::vector<call_t> calls;
  std::string line;
  int n = 0;
  while (std::getline(ex, line)) {
    n++;
    line = line.substr(0, line.find('#'));
    std::istringstream s(line);
    std::string word;
    if (!(s >> word)) continue;
    if (word == "at") {
      at_t a{0, "", 0, 1e-4, n};
      ASSERT_TRUE(static_cast<bool>(s >> a.ms >> a.name >> a.value)) << name << ":" << n;
      double tol;
      if (s >> tol) a.tol = tol;
      ats.emplace(a.ms, a);
    } else if (word == "call") {
      call_t c{};
      ASSERT_TRUE(static_cast<bool>(s >> c.ms >> c.kind >> c.lap >> c.outing >> c.laptime)) << name << ":" << n;
      calls.push_back(c);
    } else {
      FAIL() << name << ":" << n << ": unknown line";
    }
  }
  ASSERT_FALSE(ats.empty()) << name;
  ASSERT_LE(ats.rbegin()->first, trace.end_ms) << name << ": expectation after the end of the trace";

  std::vector<lap_trace_event_t> events;
  lap_trace_run(
      trace,
      [&](uint32_t ms) {
        auto [from, to] = ats.equal_range(ms);
        for (auto it = from; it != to; ++it) {
          const at_t& a = it->second;
          double got = NAN;
          ASSERT_TRUE(lap_trace_output(a.name, &got)) << name << ":" << a.line << ": no output " << a.name;
          EXPECT_NEAR(got, a.value, a.tol) << name << ".expect:" << a.line << " " << a.name << " at " << ms;
        }
      },
      &events);
  if (calls.empty()) return;
  ASSERT_EQ(events.size(), calls.size()) << name;
  for (size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(name + " call " + std::to_string(i));
    EXPECT_EQ(events[i].ms, calls[i].ms);
    EXPECT_EQ(events[i].update ? "update" : "event", calls[i].kind);
    EXPECT_EQ(events[i].lap, calls[i].lap);
    EXPECT_EQ(events[i].outing, calls[i].outing);
    EXPECT_NEAR(events[i].laptime, calls[i].laptime, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Trace, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
