// Whole units with a lap function: restarts on one unit directory continue the outing below the minimum lap distance
// and begin a new one above it or without a speed source; the lap distance and a damaged element survive as the
// module says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logger_child.h"
#include "vc_dataset.h"

using namespace unit_test;

namespace {

// The data set of the unit: its lap function, and the built-in defaults else.
void write_dataset(const UnitDir& u, const vc_lapfunc_def_t& l) {
  const std::vector<uint8_t> rec = vc_record_bytes(vc_lapfunc_record(l));
  std::string hex;
  char b[3];
  for (uint8_t c : rec) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  ASSERT_EQ(std::system(("'" LOGGER_BINARY_DIR "/tools/vc_dataset/vc_dataset_writer' --out '" + u.path +
                         "/nv/dataset.bin' --record " + hex + " --set CfgMat_Board_Channel[0]=0x0301")
                            .c_str()),
            0);
}

// One life: start-up, wait_ms of running, then the end by sig → the log of that life.
std::string life(const UnitDir& u, int wait_ms, int sig = SIGTERM) {
  (void)std::remove((u.path + "/log/syslog.log").c_str());
  LoggerChild c(u.path);
  EXPECT_TRUE(c.wait_started()) << c.stderr_text();
  usleep(static_cast<useconds_t>(wait_ms) * 1000);
  c.stop(sig);
  return u.read("log/syslog.log");
}
bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(LapFuncUnit, WithoutASpeedSourceEveryStartBeginsANewOuting) {
  UnitDir u;
  vc_lapfunc_def_t l;
  l.lap_preset = 1;
  write_dataset(u, l);
  std::string log = life(u, 300);
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini: repaired nv object")) << log;
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini_lof: Out/Lap/AbsLap/Frag: 1/1/")) << log;
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini_lof: New outing 2 bc invalid speed")) << log;
  EXPECT_FALSE(has(log, "awm_0x08_lapfunc_ini_lof not called!")) << log;
  log = life(u, 300, SIGKILL);
  EXPECT_FALSE(has(log, "repaired nv object")) << "element 3 was written: " << log;
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini_lof: New outing 3 bc invalid speed")) << log;
}

TEST(LapFuncUnit, WithASpeedSourceTheOutingContinuesBelowTheMinimumDistance) {
  UnitDir u;
  vc_lapfunc_def_t l;
  // The speed: a float of this unit's reference page that stands at 75.0 (m/s).
  l.speed.addr = 0x01000000u | 0x105A8u;
  l.track_len = 400.0f;
  l.dist_min_pct = 50.0f;  // 200 m: under 3 s at 75 m/s
  write_dataset(u, l);
  std::string log = life(u, 300, SIGKILL);
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini: repaired laplength object")) << log;
  EXPECT_FALSE(has(log, "New outing")) << log;
  log = life(u, 300, SIGKILL);
  EXPECT_FALSE(has(log, "New outing")) << "below 200 m the outing goes on: " << log;
  EXPECT_FALSE(has(log, "laplength")) << log;
  (void)life(u, 5000, SIGKILL);
  log = life(u, 300);
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini_lof: New outing 2 bc dist > 200m")) << log;
  l.track_len = 800.0f;
  write_dataset(u, l);
  log = life(u, 300);
  EXPECT_TRUE(has(log, "awm_0x08_lapfunc_ini: track length has changed: resetting dist, best lap and segments")) << log;
}

}  // namespace
