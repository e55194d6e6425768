// A scripted drive: four frequencies on the revolution core, velocity channels, system speed channels of every drive selection, a consumer, a Python model.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "revc_model.h"
#include "calc_env.h"
#include "road_env.h"
#include "rotspeed.h"
#include "vc_io_records.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr int WHEELS = 4, SPEEDS = 4;                 // drive 0, 1, 2 and single input
constexpr size_t VALUES = WHEELS + 2 * SPEEDS;        // the wheels, then speed and distance per channel
constexpr size_t SLOT = 4 + 4 * VALUES;
constexpr float HZ_PER_MPS = 10.0f;                   // the velocity channels give Hz / 10 in m/s

// The wheel speeds of the drive at t seconds: a run-up, a wheel of axle B spinning above the limit,
// axle A's wheels apart by more than the band for a while, a slow-down.
void wheels_at(double t, double w[WHEELS]) {
  const double base = t < 10 ? 5 + 2.5 * t : 30 - 1.5 * (t - 10);
  w[0] = base * 1.01;
  w[1] = t > 14 && t < 17 ? base * 1.12 : base * 0.995;
  w[2] = base * 1.03;
  w[3] = base;
  if (t > 6 && t < 9) w[2] = 45 + t;   // spinning: above the 35 m/s limit
  if (t > 11 && t < 12) w[0] = w[1] = 40;  // axle A implausible as a whole
}

TEST(RoadSpeed, AScriptedDriveGivesTheSpeedsAndDistancesOfAnIndependentModel) {
  revc_model_reset();
  ASSERT_TRUE(RotationalSpeed_Init());
  g_slot_size = SLOT;
  std::vector<vc_record_spec_t> recs;
  for (int k = 0; k < WHEELS; k++) {
    vc_sensor_def_t v;
    v.type = 0x05;
    v.board_channel = static_cast<uint16_t>(0x0701 + k);
    v.p[0] = 1;
    v.p[1] = 0;
    v.p[2] = 1000.0f / HZ_PER_MPS;
    recs.push_back(vc_sensor_record(v));
  }
  for (int d = 0; d < SPEEDS; d++) {
    vc_speed_def_t s;
    for (int k = 0; k < WHEELS; k++) s.wheel[k].addr = vc_addr(k, 1);
    s.limit = 35.0f;
    s.band = 5.0f;
    s.drive = static_cast<uint16_t>(d < 3 ? d : 0);
    s.single = d == 3 ? 1 : 0;
    recs.push_back(vc_speed_record(s));
  }
  calctest::start_unit(recs);

  std::vector<int32_t> list = {-4};
  for (int k = 0; k < WHEELS; k++) list.push_back(static_cast<int32_t>(vc_addr(k, 1)));
  for (int d = 0; d < SPEEDS; d++) {
    list.push_back(static_cast<int32_t>(vc_addr(WHEELS + d, 0)));
    list.push_back(static_cast<int32_t>(vc_addr(WHEELS + d, 1)));
  }
  list.insert(list.end(), {0, 0});
  gw_client_t* c = gw_connect(&KEEP_SLOTS);
  const uint32_t h = gw_setup_list(c, list.data(), nullptr, static_cast<uint16_t>(4 * list.size()), R10ms,
                                   gwtest::OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(h, 0u);
  gw_start_all(c);
  for (int ms = 0; ms < 20000; ms++) {
    if (ms % 100 == 0) {
      double w[WHEELS];
      wheels_at(ms / 1000.0, w);
      for (int k = 0; k < WHEELS; k++) revc_model_set_frequency(k, w[k] * HZ_PER_MPS);
    }
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  EXPECT_EQ(gw_kill_list(h), 1);
  ASSERT_GE(g_slots.size(), 1900u);

  const std::string path = kernel_unit_dir() + "/speed_drive.csv";
  std::ofstream csv(path);
  for (const auto& s : g_slots) {
    for (size_t i = 0; i < VALUES; i++) {
      char v[24];
      snprintf(v, sizeof v, "%s%.9g", i ? "," : "", static_cast<double>(be_float(s.data() + 4 + 4 * i)));
      csv << v;
    }
    csv << "\n";
  }
  csv.close();
  int status = -1;
  const std::string said = run_script("/usr/bin/python3 " LOGGER_SOURCE_DIR "/tests/awm/speed_model.py " + path, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("agree"), std::string::npos) << said;
  printf("%s", said.c_str());
}
}  // namespace
