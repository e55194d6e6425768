// GPS trigger geometry and the lap function's GPS trigger, driven by straight passes at a fix period of 100 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gps_env.h"
#include "error_mgr.h"
#include "gps_trigger.h"
#include "nvram_dbs.h"

namespace {
const auto* g_env = ::testing::AddGlobalTestEnvironment(new GpsUnitEnv);

constexpr double PT_LAT = 45.6, PT_LON = 9.28;
constexpr double M_PER_DEG_LAT = GPS_EARTH_R * GPS_DEG2RAD;

// A straight pass at speed v (m/s) and heading h (degrees) that comes closest to the point at
// t = 0, offset metres to its right; one 10 ms step per call, a new fix every 10 steps.
struct Pass {
  double v, heading, offset;
  double t0 = -8.0;
  int step = 0;
  void pos(double t, float* lat, float* lon) const {
    const double h = heading * GPS_DEG2RAD;
    const double north = v * t * std::cos(h) - offset * std::sin(h);
    const double east = v * t * std::sin(h) + offset * std::cos(h);
    *lat = static_cast<float>(PT_LAT + north / M_PER_DEG_LAT);
    *lon = static_cast<float>(PT_LON + east / (M_PER_DEG_LAT * std::cos(PT_LAT * GPS_DEG2RAD)));
  }
  double fix_time() const { return t0 + 0.1 * (step / 10); }
};

// Runs the lap function's trigger over a pass → the times (s) of the steps that fired.
std::vector<double> run_lap_trigger(Pass p, bool with_speed, double until = 8.0) {
  initGpsTrigger(static_cast<float>(PT_LON), static_cast<float>(PT_LAT), 30.0f, with_speed, with_speed);
  std::vector<double> fired;
  for (; p.t0 + 0.01 * p.step < until; ++p.step) {
    float lat, lon;
    p.pos(p.fix_time(), &lat, &lon);
    const float nan = std::nanf("");
    const bool fix_now = p.step % 10 == 0;
    const float spd = with_speed ? static_cast<float>(p.v * 3.6) : nan;
    const float hdg = with_speed ? static_cast<float>(p.heading) : nan;
    if (getGpsTrigger(fix_now ? lon : nan, fix_now ? lat : nan, fix_now ? spd : nan, fix_now ? hdg : nan))
      fired.push_back(p.t0 + 0.01 * p.step);
  }
  return fired;
}

TEST(GpsTrigger, LineCrossingFiresOncePerPassWithin10ms) {
  // Through the point, dead reckoning between fixes makes the crossing step fire. Beside it the
  // distance to the point shrinks ever slower near the line, so the carried-forward along-track
  // distance lags: the crossing is seen within one fix period.
  struct Case {
    double v, heading, offset, bound;
    const char* what;
  } cases[] = {
      {40.0, 0.0, 0.0, 0.0101, "north on the point's own meridian"},
      {40.0, 90.0, 0.0, 0.0101, "east on the point's own parallel"},
      {60.0, 217.0, 0.0, 0.0101, "south-west, fast"},
      {25.0, 33.0, 12.0, 0.1001, "askew, 12 m beside the point"},
      {60.0, 250.0, -5.0, 0.1001, "west, 5 m to the left"},
  };
  for (const Case& c : cases) {
    const auto fired = run_lap_trigger({c.v, c.heading, c.offset}, true);
    ASSERT_EQ(fired.size(), 1u) << c.what;
    EXPECT_GE(fired[0], -0.0101) << c.what;
    EXPECT_LE(fired[0], c.bound) << c.what;
  }
}

TEST(GpsTrigger, OutsideTheRadiusNothingFires) {
  EXPECT_TRUE(run_lap_trigger({30.0, 10.0, 45.0}, true).empty());
  EXPECT_TRUE(run_lap_trigger({30.0, 10.0, 45.0}, false).empty());
}

TEST(GpsTrigger, WithoutSpeedAndHeadingTheFixAfterClosestApproachFires) {
  // Fixes every 100 ms at 20 m/s: closest at t = 0, so the fix at +0.1 s shows the distance growing.
  const auto fired = run_lap_trigger({20.0, 0.0, 3.0, -8.05}, false);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NEAR(fired[0], 0.05, 0.011);
  EXPECT_EQ(getGpsActLongDist2trig(), 0.0f) << "along-track distance only with speed and heading";
}

TEST(GpsTrigger, ZeroSpeedWhileMovingIsRejectedAndTheTriggerTurnsDistanceOnly) {
  initGpsTrigger(static_cast<float>(PT_LON), static_cast<float>(PT_LAT), 30.0f, 1, 1);
  Pass p{20.0, 0.0, 0.0, -3.0};
  float lat, lon;
  int fired = 0;
  for (; p.t0 + 0.01 * p.step < 3.0; ++p.step) {
    p.pos(p.fix_time(), &lat, &lon);
    fired += getGpsTrigger(lon, lat, 0.0f, 0.0f);
  }
  EXPECT_EQ(fired, 1) << "closest approach still fires";
  EXPECT_EQ(getGpsActLongDist2trig(), 0.0f);
  bool raised = false;
  for (uint32_t k = 0; k < ErrorMgr_State.used; ++k)
    raised |= ErrorMgr_DataBlock[k].path == 0x0430 && ErrorMgr_DataBlock[k].type == 0x0053;
  EXPECT_TRUE(raised) << "GPS laptrigger invalid speed error";
}

TEST(GpsTrigger, InterpolationStepsTheFixForwardEveryTick) {
  gps_interpol_t ip;
  gpsInterPolInit(&ip, GPS_TICK_S);
  ip.lat = 45.0f, ip.lon = 9.0f, ip.heading = 0.0f, ip.speed = 36.0f, ip.usable = 1, ip.new_fix = 1;
  float lat, lon;
  gpsInterPol(&ip, 1.0f, &lat, &lon);
  EXPECT_EQ(lat, 45.0f);
  ip.new_fix = 0;
  for (int k = 0; k < 9; ++k) gpsInterPol(&ip, 1.0f, &lat, &lon);
  // Nine ticks at 10 m/s north: 0.9 m, seen in float degrees.
  EXPECT_NEAR(9.0 * ip.lat_step * M_PER_DEG_LAT, 0.9, 0.001);
  EXPECT_EQ(lat, 45.0f + 9.0f * ip.lat_step);
  EXPECT_EQ(lon, 9.0f);
}

TEST(GpsTrigger, SquaredDistance) {
  // 1/1000 degree of latitude is about 111.3 m.
  EXPECT_NEAR(std::sqrt(gps_distCalc_sqr(45.001f, 9.0f, 45.0f, 9.0f)), 111.32, 0.2);
  EXPECT_NEAR(std::sqrt(gps_distCalc_sqr(45.0f, 9.001f, 45.0f, 9.0f)), 78.71, 0.2);
}
}  // namespace
