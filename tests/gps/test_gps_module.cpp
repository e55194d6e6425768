// The GPS channel (0x17) on a record of its own: trigger pulses and distances of fixed points, and teaching a point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "clock.h"
#include "gps_env.h"
#include "gps_module.h"
#include "gps_trigger.h"
#include "time_util.h"
#include "vc_gps_records.h"

namespace {
const auto* g_env = ::testing::AddGlobalTestEnvironment(new GpsUnitEnv);

constexpr double PT_LAT = 45.6, PT_LON = 9.28;
constexpr double M_PER_DEG = GPS_EARTH_R * GPS_DEG2RAD;

template <class T>
void put(std::vector<uint8_t>& r, uint32_t off, T v) {
  memcpy(r.data() + off, &v, sizeof v);
}

// A record with fixed point 0 on the line, fixed point 1 2 km north, teach input 0 and the four
// position sources (converted 1:1).
std::vector<uint8_t> record() {
  std::vector<uint8_t> r(GPS_REC_LEN, 0);
  put<uint16_t>(r, 0, VC_CFG_TAG);
  put<uint16_t>(r, 2, GPS_REC_LEN);
  put<uint16_t>(r, 4, 0x17);
  for (uint32_t src : {GPS_OFF_SRC_LAT, GPS_OFF_SRC_LON, GPS_OFF_SRC_SPEED, GPS_OFF_SRC_HEADING}) {
    put<uint32_t>(r, src, 0x01000000u | src);  // an address: the source exists
    put<float>(r, src + 8 + 4, 1.0f);           // b
    put<float>(r, src + 8 + 20, 1.0f);          // f
    put<uint16_t>(r, src + 32, VC_DT_FLOAT32);
  }
  put<uint32_t>(r, GPS_OFF_TEACH_ADDR, 0x01000100u);
  put<float>(r, GPS_OFF_TEACH_CONV + 40, 1.0f);      // b of teach input 0
  put<float>(r, GPS_OFF_TEACH_CONV + 5 * 40, 1.0f);  // f
  put<uint16_t>(r, GPS_OFF_TEACH_TYPE, VC_DT_FLOAT32);
  put<float>(r, GPS_OFF_TAUGHT_RADIUS, 30.0f);
  put<float>(r, GPS_OFF_FIXED_LAT, static_cast<float>(PT_LAT));
  put<float>(r, GPS_OFF_FIXED_LON, static_cast<float>(PT_LON));
  put<float>(r, GPS_OFF_FIXED_RADIUS, 30.0f);
  put<float>(r, GPS_OFF_FIXED_LAT + 4, static_cast<float>(PT_LAT + 2000.0 / M_PER_DEG));
  put<float>(r, GPS_OFF_FIXED_LON + 4, static_cast<float>(PT_LON));
  put<float>(r, GPS_OFF_FIXED_RADIUS + 4, 30.0f);
  put<float>(r, GPS_OFF_SPEED_FACTOR, 1.0f);
  return r;
}

void feed(void* inst, int which, float v) {
  vc_input_t* s = awm_0x17_gps_test_input(inst, which);
  ASSERT_NE(s, nullptr);
  s->received = v;
  s->valid = 1;
}

class GpsModule : public ::testing::Test {
protected:
  void SetUp() override {
    time_util_ini();
    ASSERT_EQ(plat_clock_step(2100), 0);  // past the channel's quiet start
    rec_ = record();
    uint16_t raster = 0;
    inst_ = entry_0x17_gps.ini(reinterpret_cast<const vc_cfg_t*>(rec_.data()), 3, &raster);
    ASSERT_NE(inst_, nullptr);
    EXPECT_EQ(raster, R10ms);
  }
  void TearDown() override { EXPECT_EQ(entry_0x17_gps.shutdown(inst_, nullptr), 1); }
  // A step of 10 ms at time t of a pass north at v m/s through the fixed point (fixes every 100 ms).
  void step(double t, double v, bool fix) {
    if (fix) {
      feed(inst_, 0, static_cast<float>(PT_LAT + v * t / M_PER_DEG));
      feed(inst_, 1, static_cast<float>(PT_LON));
      feed(inst_, 2, static_cast<float>(v * 3.6));
      feed(inst_, 3, 0.0f);
    }
    entry_0x17_gps.cyclicCall(inst_, 0);
  }
  uint8_t flag(int sub) { return *static_cast<uint8_t*>(awm_0x17_gps_test_output(inst_, sub)); }
  int16_t dist(int sub) { return *static_cast<int16_t*>(awm_0x17_gps_test_output(inst_, sub)); }
  std::vector<uint8_t> rec_;
  void* inst_ = nullptr;
};

TEST_F(GpsModule, APassGivesOnePulseOfFourStepsAndFarPointsShowTenThousand) {
  std::vector<int> on;
  for (int k = -300; k < 300; ++k) {
    step(0.01 * k, 30.0, k % 10 == 0);
    if (flag(80)) on.push_back(k);
  }
  ASSERT_EQ(on.size(), 4u) << "one trigger, its flag shown for 40 ms";
  EXPECT_EQ(on.back() - on.front(), 3);
  EXPECT_LE(std::abs(on.front()), 1) << "fired at the crossing step";
  EXPECT_EQ(dist(131), GPS_DIST_FAR) << "the point 2 km away";
  EXPECT_EQ(flag(81), 0);
  EXPECT_EQ(awm_0x17_gps_test_output(inst_, 2), nullptr) << "subchannel 2 names nothing";
  EXPECT_EQ(awm_0x17_gps_test_output(inst_, 180), nullptr);
}

TEST_F(GpsModule, TeachingTakesTheRisingEdgeOnly) {
  feed(inst_, 4, 0.0f);
  step(-5.0, 30.0, true);
  feed(inst_, 4, 1.0f);
  step(-4.9, 30.0, true);
  const float taught = *static_cast<float*>(awm_0x17_gps_test_output(inst_, 16));
  EXPECT_FLOAT_EQ(taught, static_cast<float>(PT_LAT - 30.0 * 4.9 / M_PER_DEG));
  step(-4.0, 30.0, true);  // held: no second teaching
  EXPECT_FLOAT_EQ(*static_cast<float*>(awm_0x17_gps_test_output(inst_, 16)), taught);
  float stored[2] = {0, 0};
  ASSERT_EQ(nvram_dbs_read(nvram_GpsModule_Elem, 0, stored, sizeof stored), 8);
  EXPECT_FLOAT_EQ(stored[0], taught);
  EXPECT_FLOAT_EQ(stored[1], static_cast<float>(PT_LON));
}
// The data-set writer's text form gives the record laid out above byte for byte (head fields the
// channel reads, sources, teach input, points, speed factor), and refuses what names no channel.
TEST(GpsRecordBuilder, TheWritersFormGivesTheRecordOfTheLayout) {
  char spec[512];
  const float north = static_cast<float>(PT_LAT + 2000.0 / M_PER_DEG);
  snprintf(spec, sizeof spec,
           "lat=%u,lon=%u,speed=%u/6,heading=%u,teach=0x01000100/30,point=%.9g/%.9g/30,point=%.9g/%.9g/30,factor=1",
           0x01000000u | GPS_OFF_SRC_LAT, 0x01000000u | GPS_OFF_SRC_LON, 0x01000000u | GPS_OFF_SRC_SPEED,
           0x01000000u | GPS_OFF_SRC_HEADING, static_cast<float>(PT_LAT), static_cast<float>(PT_LON), north,
           static_cast<float>(PT_LON));
  vc_gps_def_t def;
  std::string why;
  ASSERT_TRUE(vc_gps_parse(spec, &def, &why)) << why;
  const std::vector<uint8_t> got = vc_record_bytes(vc_gps_record(def)), want = record();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 6), std::vector<uint8_t>(want.begin(), want.begin() + 6));
  for (size_t i = 40; i + 2 < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
  EXPECT_EQ(got[GPS_REC_LEN - 2] | got[GPS_REC_LEN - 1] << 8, 0x4542);

  std::string many = "lat=1,lon=2";
  for (int i = 0; i < 51; ++i) many += ",point=1/2/3";
  for (const char* bad : {"lat=1", "lon=1", "lat=1,lon=2,point=1/2", "lat=1,lon=2,point=1/2/3/4", "lat=-1,lon=2",
                          "lat=1,lon=2,teach=5", "lat=1,lon=2,height=3", "lat=1,lon=0x100000000", many.c_str()})
    EXPECT_FALSE(vc_gps_parse(bad, &def, &why)) << bad;
  EXPECT_TRUE(vc_gps_parse("lat=1,lon=2,point=1/2/3", &def, &why)) << why;
}
}  // namespace
