// One scenario of a lap function in a stepped unit, for the independent lap model of lap_model_ref.py: the lap
// trigger on the board's lap-trigger pin, the speed from a revolution input through a velocity channel; after every
// 10 ms step the lap function's subchannels (and the model's lap distance in mm) as one line of the file LAP_OUT.
//
// The scenario comes from the environment, LAP_SCENARIO="key=value ...": track, dmin, dmax (%), smin (km/h),
// tm (ms), lock (ms), preset (lap preset), hz (revolution frequency; 5 Hz per m/s), ms (length of the run),
// press=START:LENGTH,... (ms from the scenario's start, which lies on a 10 ms step), resetlap=T (the lap-reset
// command of another unit at T ms); of the fuel module (channel 2): flow (its input, a data-page cell: a flow,
// or with fmode=0 a running total growing by flow per second), fa, fc (factors), tank, target, lrmode (laps
// remaining), rmode (reset mode), freset=START:LENGTH,... (its reset input, the board's binary input 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lap_env.h"
#include "appman.h"
#include "cfg_system.h"
#include "comint.h"
#include "dio.h"
#include "gpio_model.h"
#include "lapfunc.h"
#include "laptrigger.h"
#include "power.h"
#include "revc_model.h"
#include "rotspeed.h"

using namespace calctest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);
constexpr int LAP_PIN = 72;  // the lap-trigger input's GPIO pin
constexpr double HZ_PER_MPS = 5.0;

constexpr int FUEL_RESET_PIN = 78;  // binary input 1, board code 0x030B

// Levels per ms of the scenario from "START:LENGTH,...".
std::vector<uint8_t> levels(const std::map<std::string, std::string>& sc, const char* key, int run) {
  std::vector<uint8_t> level(static_cast<size_t>(run) + 1, 0);
  if (!sc.count(key)) return level;
  std::stringstream ps(sc.at(key));
  std::string p;
  while (std::getline(ps, p, ',')) {
    const int at = atoi(p.c_str()), len = atoi(p.c_str() + p.find(':') + 1);
    for (int t = at; t < at + len && t <= run; t++) level[static_cast<size_t>(t)] = 1;
  }
  return level;
}

std::map<std::string, std::string> scenario() {
  std::map<std::string, std::string> m;
  std::istringstream in(getenv("LAP_SCENARIO") ? getenv("LAP_SCENARIO") : "");
  std::string kv;
  while (in >> kv) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return m;
}
double num(const std::map<std::string, std::string>& m, const char* k, double dflt) {
  const auto it = m.find(k);
  return it == m.end() ? dflt : atof(it->second.c_str());
}

TEST(LapModelDump, Run) {
  const auto sc = scenario();
  const char* out_path = getenv("LAP_OUT");
  ASSERT_NE(out_path, nullptr);
  const int run = static_cast<int>(num(sc, "ms", 30000));
  const std::vector<uint8_t> level = levels(sc, "press", run), freset = levels(sc, "freset", run);
  const int resetlap = static_cast<int>(num(sc, "resetlap", -1));

  revc_model_reset();
  ASSERT_TRUE(RotationalSpeed_Init());
  (void)gpio_ini();  // the start-up of the unit would have made the GPIO block ready
  gpio_model_set_input(LAP_PIN, 0);
  vc_sensor_def_t v;  // velocity: 200 · x / 1000 m/s from x Hz
  v.type = 0x05;
  v.board_channel = 0x0701;
  v.p[0] = 1;
  v.p[1] = 0;
  v.p[2] = static_cast<float>(1000.0 / HZ_PER_MPS);
  vc_lapfunc_def_t l;  // trigger: the lap-trigger input (the record's board channel)
  l.speed.addr = vc_addr(0, 1);
  l.track_len = static_cast<float>(num(sc, "track", 1000));
  l.speed_min_kmh = static_cast<float>(num(sc, "smin", 36));
  l.dist_min_pct = static_cast<float>(num(sc, "dmin", 50));
  l.dist_max_pct = static_cast<float>(num(sc, "dmax", 0));
  l.main_trig_ms = static_cast<float>(num(sc, "tm", 50));
  l.main_lock_ms = static_cast<float>(num(sc, "lock", 2000));
  l.lap_preset = static_cast<uint16_t>(num(sc, "preset", 1));
  l.best_set = 100000.0f;
  vc_fuelcons_def_t f;
  f.board_channel = 0x030B;
  f.fuel = src(0);
  f.adaption = static_cast<float>(num(sc, "fa", 1));
  f.correction = static_cast<float>(num(sc, "fc", 1));
  f.tank = static_cast<float>(num(sc, "tank", 50));
  f.target_lap = static_cast<float>(num(sc, "target", 0));
  f.laprem_mode = static_cast<uint16_t>(num(sc, "lrmode", 0));
  f.reset_mode = static_cast<uint16_t>(num(sc, "rmode", 0));
  f.input_mode = static_cast<uint16_t>(num(sc, "fmode", 1));
  const float flow = static_cast<float>(num(sc, "flow", 0));
  const bool total_input = f.input_mode % 2 == 0;
  gpio_model_set_input(FUEL_RESET_PIN, 0);
  laptest::start_lap_model({vc_sensor_record(v), vc_lapfunc_record(l), vc_fuelcons_record(f)});
  set_cell<float>(0, total_input ? 0.0f : flow);  // placing the records cleared the cells
  // Lap events reach the recording position through the lap-trigger commands: this unit is its own
  // lap-trigger master, as the default unit is.
  cfg_system.laptrigger_pid = static_cast<int16_t>(app_pid);
  cfg_system.ext_laptrigger_master = 0;
  ASSERT_EQ(laptrigger_register(), 1);
  comint_status.store(true);
  power_test_reset();
  revc_model_set_frequency(0, num(sc, "hz", 500));

  // Subchannels: completed laps, the lap of the step before, time of the last lap, its validity, the best lap
  // (hundredths), lap distance, overrun carry (m), the recording position's outing and lap, the speed; of the
  // fuel module consumed fuel, fuel of this and of the last lap, remaining fuel (hundredths), fuel total
  // (tenths), laps remaining (hundredths).
  struct Field {
    const char* name;
    uint32_t ch, sub;
    int bytes;
  };
  const Field fields[] = {{"done", 1, 4, 1},     {"lap", 1, 6, 1},     {"old", 1, 63, 4},   {"valid", 1, 71, 1},
                          {"best", 1, 62, 4},    {"dist", 1, 2, 2},    {"carry", 1, 1, 2},  {"outctr", 1, 65, 2},
                          {"lapctr", 1, 5, 2},   {"speed", 1, 66, 2},  {"fcons", 2, 1, 2},  {"flap", 2, 2, 2},
                          {"flapold", 2, 3, 2},  {"frem", 2, 4, 2},    {"ftotal", 2, 5, 2}, {"laprem", 2, 6, 2}};
  std::vector<awm_meas_t*> started;
  std::vector<const void*> at;
  for (const Field& fd : fields) {
    const Field& f = fd;
    void* p = nullptr;
    awm_meas_t* m = awm_man_AWM_start(vc_addr(f.ch, f.sub), R10ms, f.ch == 1 ? 0x08 : 0x0A, &p);
    ASSERT_NE(m, nullptr) << f.name;
    started.push_back(m);
    at.push_back(p);
  }
  auto value = [&](size_t i) -> uint32_t {
    uint32_t u = 0;
    memcpy(&u, at[i], static_cast<size_t>(fields[i].bytes));
    return u;
  };
  // The scenario starts on a 10 ms step once the speed has arrived.
  ASSERT_TRUE(run_until([&] { return value(9) != 0; }, 3000)) << "no speed";
  while (tickGet() % 10 != 0) ASSERT_EQ(plat_clock_step(1), 0);

  FILE* out = fopen(out_path, "w");
  ASSERT_NE(out, nullptr);
  fprintf(out, "t");
  for (const Field& fd : fields) fprintf(out, " %s", fd.name);
  fprintf(out, " distmm\n");  // the model's own lap distance, for the model's start
  for (int t = 0; t < run; t++) {
    gpio_model_set_input(LAP_PIN, level[static_cast<size_t>(t)]);
    gpio_model_set_input(FUEL_RESET_PIN, freset[static_cast<size_t>(t)]);
    if (total_input) set_cell<float>(0, flow * static_cast<float>(t) * 0.001f);
    if (t == resetlap) lapfunc_resetLap();
    ASSERT_EQ(plat_clock_step(1), 0);
    if ((t + 1) % 10 != 0) continue;
    fprintf(out, "%d", t + 1);
    for (size_t i = 0; i < std::size(fields); i++) fprintf(out, " %u", value(i));
    fprintf(out, " %.0f\n", static_cast<double>(distlap) * 1000.0);
  }
  fclose(out);
  for (awm_meas_t* m : started) (void)awm_man_AWM_shutdownMeasure(m);
}

}  // namespace
