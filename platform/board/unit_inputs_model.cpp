// The unit's own inputs: the battery divider, the current sense, the temperature sensor's characteristic, and the
// sensor supplies whose status lines follow their enables (the 12 V one active low) unless a supply is faulty.
#include "unit_inputs_model.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board_sock.h"
#include "gpio_model.h"
#include "madc_model.h"

namespace {
// The temperature sensor as built: volts rising while the temperature falls from 150 °C in 10 °C steps.
constexpr int PTC_POINTS = 20;
// Index 0 belongs to 150 °C and index 19 to -40 °C; unit_inputs_ptc_volts interpolates between
// neighbours.
constexpr double PTC_VOLTS[PTC_POINTS] = {0.133, 0.16,  0.194, 0.238, 0.294, 0.366, 0.464, 0.582, 0.739, 0.938,
                                          1.196, 1.514, 1.899, 2.339, 2.819, 3.309, 3.766, 4.148, 4.438, 4.645};
constexpr double PTC_DEGC_FIRST = 150.0, PTC_DEGC_STEP = -10.0;
constexpr double HEALTHY_BATTERY = 13.5, HEALTHY_DEGC = 25.0;

// The three tables share one index, the supply number that sensfault takes: 0 to 3 are the 5 V
// supplies, 4 is 10 V and 5 is 12 V.
constexpr int ENABLE_PIN[UNIT_INPUTS_SENSOR_SUPPLIES] = {66, 67, 68, 69, 70, 73};
constexpr int STATUS_PIN[UNIT_INPUTS_SENSOR_SUPPLIES] = {61, 62, 63, 64, 65, 74};
constexpr bool STATUS_ACTIVE_LOW[UNIT_INPUTS_SENSOR_SUPPLIES] = {false, false, false, false, false, true};

// Guards g_enable_seen and g_faulty, and is held while the status lines are driven so that two
// passes cannot interleave.
std::mutex g_lock;
int g_enable_seen[UNIT_INPUTS_SENSOR_SUPPLIES] = {-1, -1, -1, -1, -1, -1}; // -1: not yet seen
bool g_faulty[UNIT_INPUTS_SENSOR_SUPPLIES] = {};
std::once_flag g_once;

// A status line follows its supply: driven when the enable changes or the supply's health does.
void follow_enables(bool force) {
  std::lock_guard<std::mutex> g(g_lock);
  for (int i = 0; i < UNIT_INPUTS_SENSOR_SUPPLIES; i++) {
    const int en = gpio_model_latch(ENABLE_PIN[i]);
    // Without force, a line whose enable has not moved is left alone, so a level put directly on a
    // status pin stays until that enable changes or a forced pass runs.
    if (!force && en == g_enable_seen[i]) continue;
    g_enable_seen[i] = en;
    const bool on = en && !g_faulty[i];
    // The comparison inverts the level for an active-low line: a 12 V supply that is on gives 0,
    // and one that is off or faulty gives 1. The other supplies give 1 when on.
    gpio_model_set_input(STATUS_PIN[i], on != STATUS_ACTIVE_LOW[i] ? 1 : 0);
  }
}
void on_output() { follow_enables(false); }

// A volts argument of a command → true and *v; false with the reason in *out.
bool volts_arg(const char* s, double lo, double hi, double* v, std::string* out) {
  // On a range failure *v already holds the rejected number, so callers must return before using
  // it.
  if (board_sock_parse_double(s, v) && *v >= lo && *v <= hi) return true;
  char t[96];
  snprintf(t, sizeof t, "not a number from %g to %g", lo, hi);
  *out = t;
  return false;
}

bool battery_command(int argc, const char* const* argv, std::string* out) {
  double v = 0;
  // The comma expression stores the usage text first and then returns false.
  if (argc != 2) return *out = "usage: battery VOLTS", false;
  if (!volts_arg(argv[1], 0.0, 40.0, &v, out)) return false;
  unit_inputs_set_battery(v);
  return true;
}
bool current_command(int argc, const char* const* argv, std::string* out) {
  double v = 0;
  if (argc != 2) return *out = "usage: current VOLTS", false;
  if (!volts_arg(argv[1], -5.0, 5.0, &v, out)) return false;
  unit_inputs_set_current_volts(v);
  return true;
}
bool temp_command(int argc, const char* const* argv, std::string* out) {
  double v = 0;
  if (argc != 2) return *out = "usage: temp DEGC", false;
  // The limits are wider than the sensor's table; beyond -40 °C and 150 °C the voltage stays at
  // the end values.
  if (!volts_arg(argv[1], -60.0, 200.0, &v, out)) return false;
  unit_inputs_set_temp(v);
  return true;
}
bool sensfault_command(int argc, const char* const* argv, std::string* out) {
  long i = 0, f = 0;
  if (argc != 3 || !board_sock_parse_long(argv[1], 0, UNIT_INPUTS_SENSOR_SUPPLIES - 1, &i) ||
      !board_sock_parse_long(argv[2], 0, 1, &f))
    return *out = "usage: sensfault SUPPLY(0..5: 5V_1..5V_4, 10V, 12V) 0|1", false;
  unit_inputs_set_sensor_fault(static_cast<int>(i), f != 0);
  return true;
}
}  // namespace

void unit_inputs_model_attach() {
  // Everything before call_once is repeated on each attach, which brings battery, temperature and
  // coupling back after a test has changed them.
  unit_inputs_set_battery(HEALTHY_BATTERY);
  unit_inputs_set_temp(HEALTHY_DEGC);
  unit_inputs_model_couple(true);
  std::call_once(g_once, [] {
    board_sock_add_command("battery", battery_command, "battery VOLTS: the battery voltage (channel 29 through its divider)");
    board_sock_add_command("current", current_command, "current VOLTS: the supply-current sense voltage (channel 30)");
    board_sock_add_command("temp", temp_command, "temp DEGC: the unit's temperature (channel 31 through its sensor)");
    board_sock_add_command("sensfault", sensfault_command,
                           "sensfault SUPPLY 0|1: sensor supply 0..5 (5V_1..5V_4, 10V, 12V) healthy or faulty");
  });
}

void unit_inputs_set_battery(double volts) {
  // The channel sees the divided voltage: 13.5 V at the battery becomes about 2.59 V.
  madc_model_set_volts(UNIT_INPUTS_CH_BATTERY, volts / UNIT_INPUTS_BATTERY_DIVIDER);
}
void unit_inputs_set_current_volts(double volts) { madc_model_set_volts(UNIT_INPUTS_CH_CURRENT, volts); }

double unit_inputs_ptc_volts(double degc) {
  const double pos = (degc - PTC_DEGC_FIRST) / PTC_DEGC_STEP; // 0 at the first point
  // Written as a negated comparison so that NaN also ends here, before the cast to int below.
  if (!(pos > 0.0)) return PTC_VOLTS[0];
  // Keeps k at 18 or less, so that k + 1 stays inside the table.
  if (pos >= PTC_POINTS - 1) return PTC_VOLTS[PTC_POINTS - 1];
  const int k = static_cast<int>(pos);
  // For 25 °C pos is 12.5, halfway between 1.899 V and 2.339 V, which gives 2.119 V.
  return PTC_VOLTS[k] + (PTC_VOLTS[k + 1] - PTC_VOLTS[k]) * (pos - k);
}
void unit_inputs_set_temp(double degc) { madc_model_set_volts(UNIT_INPUTS_CH_PTC, unit_inputs_ptc_volts(degc)); }

void unit_inputs_model_couple(bool on) {
  gpio_model_on_output(on ? on_output : nullptr);
  // Enables may have moved while the hook was off, so all lines are driven once without waiting
  // for the next output change.
  if (on) follow_enables(true);
}

void unit_inputs_set_sensor_fault(int i, bool faulty) {
  if (i < 0 || i >= UNIT_INPUTS_SENSOR_SUPPLIES) return;
  {
    // The lock must be released before follow_enables, which takes it again and would otherwise
    // deadlock.
    std::lock_guard<std::mutex> g(g_lock);
    g_faulty[i] = faulty;
  }
  // Forced, because a change of health leaves the enable as it was and an ordinary pass would skip
  // the line.
  follow_enables(true);
}
