// In stepped time the unit's rasters run the lap and fuel model: over a trace of a few short laps its
// outputs, step by step, and its lap-trigger calls equal those of the trace runner of tools/lap_trace.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "../frame/unit_env.h"
#include "clock.h"
#include "codegen.h"
#include "framework.h"
#include "lap_trace_core.h"
#include "raster.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit(""));

// Every output after each millisecond.
using snapshot_t = std::vector<double>;
snapshot_t snapshot() {
  snapshot_t s;
  for (const std::string& n : lap_trace_output_names()) {
    double v = 0;
    EXPECT_TRUE(lap_trace_output(n, &v)) << n;
    s.push_back(v);
  }
  return s;
}

TEST(LapFrame, RastersRunTheModelAsTheTraceRunnerDoes) {
  std::ifstream csv(std::string(LOGGER_SOURCE_DIR) + "/tests/lap/fixtures/short_laps.csv");
  lap_trace_t trace;
  std::string error;
  ASSERT_TRUE(lap_trace_parse(csv, &trace, &error)) << error;

  std::vector<lap_trace_event_t> want_events;
  std::vector<snapshot_t> want;
  lap_trace_run(trace, [&](uint32_t) { want.push_back(snapshot()); }, &want_events);
  ASSERT_GE(want_events.size(), 3u); // the trace has laps at all

  std::vector<lap_trace_event_t> got_events;
  std::vector<snapshot_t> got;
  lap_trace_begin(trace, &got_events);
  ASSERT_EQ(simulink_initialize(), 1);
  got.push_back(snapshot());
  ASSERT_EQ(raster_initializeStep0(), 1);
  ASSERT_EQ(framework_initialize(), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  for (uint32_t ms = 1; ms <= trace.end_ms; ms++) {
    lap_trace_advance(ms);
    ASSERT_EQ(plat_clock_step(1), 0);
    got.push_back(snapshot());
  }
  lap_trace_end();

  ASSERT_EQ(got.size(), want.size());
  const std::vector<std::string>& names = lap_trace_output_names();
  for (size_t ms = 0; ms < got.size(); ms++)
    for (size_t i = 0; i < names.size(); i++)
      ASSERT_EQ(got[ms][i], want[ms][i]) << names[i] << " at ms " << ms;
  ASSERT_EQ(got_events.size(), want_events.size());
  for (size_t i = 0; i < got_events.size(); i++) {
    EXPECT_EQ(got_events[i].ms, want_events[i].ms);
    EXPECT_EQ(got_events[i].lap, want_events[i].lap);
    EXPECT_EQ(got_events[i].laptime, want_events[i].laptime);
  }
}

}  // namespace
