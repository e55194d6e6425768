// Lap function and fuel consumption channels in a stepped unit: trigger, speed and fuel are data-page cells measured
// through the unit's own server, the lap and fuel model runs in the rasters; laps, distance, fuel and the persistent
// records against the rules worked out here.
#include <cmath>
#include <cstring>
#include <vector>

#include "lap_env.h"
#include "comint.h"
#include "fuelcons.h"
#include "lapfunc.h"
#include "laptrigger.h"
#include "nvram_dbs.h"

using namespace calctest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);
constexpr uint16_t LAPFUNC = 0x08, FUELCONS = 0x0A;
constexpr float SPEED = 100.0f;  // m/s
constexpr float FLOW = 2.5f;     // fuel input, units per second

vc_lapfunc_def_t lap_def() {
  vc_lapfunc_def_t l;
  l.trigger = src(0);
  l.trig_threshold = 0.5f;
  l.speed = src(1);
  l.track_len = 1000.0f;
  l.speed_min_kmh = 36.0f;  // 10 m/s
  l.dist_min_pct = 50.0f;   // 500 m
  l.main_trig_ms = 50.0f;
  l.main_lock_ms = 2000.0f;
  l.lap_preset = 1;
  l.out_preset = 1;
  return l;
}
vc_fuelcons_def_t fuel_def() {
  vc_fuelcons_def_t f;
  f.fuel = src(2);
  f.adaption = 2.0f;
  f.correction = 0.5f;
  f.tank = 50.0f;
  f.input_mode = 1;  // a flow
  return f;
}

// The unit with one lap function (channel 0), one fuel module (channel 1) and a second lap
// function (channel 2, refused); the model initialised and its event initialisation run.
void start_lap_unit() {
  laptest::start_lap_model({vc_lapfunc_record(lap_def()), vc_fuelcons_record(fuel_def()), vc_lapfunc_record(lap_def())});
}

void run_ms(int ms) {
  for (int i = 0; i < ms; i++) ASSERT_EQ(plat_clock_step(1), 0);
}
void press(int ms) {
  set_cell<float>(0, 1.0f);
  run_ms(ms);
  set_cell<float>(0, 0.0f);
}

// Outputs whose handles the test gives back at its end, as a consumer stopping would.
std::vector<awm_meas_t*> g_started;
const void* out(uint32_t ch, uint32_t sub, uint16_t type) {
  void* v = nullptr;
  if (awm_meas_t* m = awm_man_AWM_start(vc_addr(ch, sub), R10ms, type, &v)) g_started.push_back(m);
  return v;
}

TEST(LapFunc, LapsFromTheTriggerInputWithDistanceFuelAndPersistentState) {
  start_lap_unit();
  set_cell<float>(0, 0.0f);
  set_cell<float>(1, SPEED);
  set_cell<float>(2, FLOW);
  EXPECT_EQ(2, awm_0x08_test_state()) << "the event initialisation ran";
  EXPECT_TRUE(awm_0x08_lapfunc_configured());
  EXPECT_EQ(1, logged("awm_0x08_lapfunc_ini called more than one time!"));
  EXPECT_EQ(1, logged("awm_0x08_lapfunc_ini_lof: Lap and Outing invalid, reset to default"));
  EXPECT_EQ(1, logged("awm_0x08_lapfunc_ini: repaired nv object")) << "a fresh store has no element 3";

  const void* lapctr = out(0, 4, LAPFUNC);
  const void* dist = out(0, 2, LAPFUNC);
  const void* best = out(0, 62, LAPFUNC);
  const void* old = out(0, 63, LAPFUNC);
  const void* valid = out(0, 71, LAPFUNC);
  const void* speed = out(0, 66, LAPFUNC);
  const void* fcons = out(1, 1, FUELCONS);
  const void* flap = out(1, 2, FUELCONS);
  const void* flapold = out(1, 3, FUELCONS);
  const void* frem = out(1, 4, FUELCONS);
  EXPECT_EQ(static_cast<const void*>(&error_toggle), out(0, 99, LAPFUNC));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), out(0, 0, LAPFUNC));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), out(1, 7, FUELCONS));
  EXPECT_EQ(1, logged("awm_0x08_lapfunc_setupmeas: invalid subchannel measurement request"));
  EXPECT_EQ(1, logged("awm_0x0A_fuelcons_setupmeas: invalid subchannel measurement request"));
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(speed) == 3600; })) << "100 m/s as 0.1 km/h";
  run_ms(200);
  const uint64_t t0 = tickGet();
  const uint16_t fcons0 = read_as<uint16_t>(fcons);

  // Before the minimum distance (500 m at 100 m/s: 5 s after the speed came) a press gives no lap.
  const uint8_t lap0 = read_as<uint8_t>(lapctr);
  run_ms(2000);
  press(100);
  run_ms(1000);
  EXPECT_EQ(lap0, read_as<uint8_t>(lapctr)) << "below the minimum distance";
  run_ms(4000);
  const uint16_t d_before = read_as<uint16_t>(dist);
  EXPECT_NEAR(d_before, 730, 30) << "7.3 s at 100 m/s";

  // Presses start press + 600 + wait ms after the one before.
  struct Step {
    int wait_ms, press_ms;
    int laps;            // laps counted since the start of the table
    bool check_time;     // laptimeold of the lap that ended
    float laptimeold_s;
  };
  const Step steps[] = {
      {0, 100, 1, false, 0},       // the first lap: counted, invalid
      {10000 - 700, 100, 2, true, 10.0f},
      {300, 100, 2, false, 0},     // inside the re-trigger lock
      {4000, 20, 2, false, 0},     // shorter than the main trigger time
      {9000 - 1000 - 4700 - 620, 100, 3, true, 9.0f},  // 9 s after the lap before: the new best
  };
  int laps_before = 0;
  for (const Step& s : steps) {
    run_ms(s.wait_ms);
    press(s.press_ms);
    run_ms(600);
    EXPECT_EQ(lap0 + s.laps, read_as<uint8_t>(lapctr)) << s.wait_ms;
    if (s.check_time) {
      EXPECT_NEAR(s.laptimeold_s * 100, read_as<uint32_t>(old), 3) << s.wait_ms;
      EXPECT_EQ(1, read_as<uint8_t>(valid)) << s.wait_ms;
    }
    // The distance restarted at the lap: about the 600 ms and the press since.
    if (s.laps != laps_before) {
      EXPECT_NEAR(read_as<uint16_t>(dist), 70, 15) << s.wait_ms;
    }
    laps_before = s.laps;
  }
  EXPECT_NEAR(900, read_as<uint32_t>(best), 3) << "the 9 s lap is the best";
  EXPECT_NEAR(900, sb_bestlaptime_vkt, 3);
  run_ms(20);
  lapfunc_nv_t nv{};
  ASSERT_EQ(nvram_dbs_read(nvram_lapfunc, 0, &nv, sizeof nv), static_cast<int>(sizeof nv));
  EXPECT_NEAR(9.0f, nv.best, 0.03f) << "the best lap is kept in element 3";
  float d = 0;
  ASSERT_EQ(nvram_dbs_read(nvram_lapdist, 0, &d, sizeof d), 4);
  EXPECT_NEAR(d, read_as<uint16_t>(dist), 2.0f);

  // Fuel: flow 2.5 × 2 × 0.5 × 0.001 per s; the remaining fuel what the tank has left.
  const double secs = static_cast<double>(tickGet() - t0) / sysClkRateGet();
  const double used = FLOW * 2.0 * 0.5 * 0.001 * secs;
  EXPECT_NEAR(used * 100, read_as<uint16_t>(fcons) - fcons0, 2);
  EXPECT_NEAR((50.0 * 100 - read_as<uint16_t>(fcons)), read_as<int16_t>(frem), 1);
  // A lap signalled to the fuel module gives the lap's fuel and moves it to the last lap.
  run_ms(2000);
  const float lap_fuel = awm_0x0A_fuelcons_setLaptrigger();
  EXPECT_NEAR(lap_fuel * 100, read_as<uint16_t>(flap), 1);
  run_ms(200);
  EXPECT_NEAR(lap_fuel * 100, read_as<uint16_t>(flapold), 1);
  EXPECT_LT(read_as<uint16_t>(flap), 2) << "a new lap's fuel starts at 0";
  fuelcons_nv_t fnv{};
  ASSERT_EQ(nvram_dbs_read(nvram_fuelcons, 0, &fnv, sizeof fnv), 8);
  EXPECT_NEAR(fnv.cons * 100, read_as<uint16_t>(fcons), 1);

  // Another unit's lap increment reaches the lap function through the lap-trigger commands.
  ASSERT_EQ(laptrigger_register(), 1);
  comint_status.store(true);
  const uint8_t lap1 = read_as<uint8_t>(lapctr);
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, 12, app_pid, LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_INCR_LAP, 0, 0);
  ASSERT_EQ(comint_queue_arrived(m.bytes, CI_HEADER_SIZE + ci_length(m), {CI_ARRIVAL_CHANNEL, 0, 12, 0}), 1);
  run_ms(100);
  EXPECT_EQ(lap1 + 1, read_as<uint8_t>(lapctr));
  EXPECT_EQ(1, logged("laptrigger_incr_lap_cmd(): laptrigger: received lap increment request"));
  for (awm_meas_t* m : g_started) (void)awm_man_AWM_shutdownMeasure(m);
  g_started.clear();
}

}  // namespace
