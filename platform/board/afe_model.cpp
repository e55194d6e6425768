// Wiring states of the analog inputs and the voltage each gives the analog core with its pull-up on or off.
#include "afe_model.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board_sock.h"
#include "max7301_model.h"

namespace {
// One word per input so the core model's reads take no lock: wiring in the low byte, the
// voltage in mV above it.
std::atomic<uint32_t> g_state[AFE_CHANNELS] = {};
std::once_flag g_sock_once;

// Rounds to whole millivolts before packing: a sensor at 2.5 V becomes 2500 << 8 | 1, or 0x9C401.
uint32_t pack(AfeWiring w, double volts) {
  const long mv = std::lround(volts * 1000.0);
  return static_cast<uint32_t>(mv) << 8 | static_cast<uint32_t>(w);
}
AfeWiring wiring_of(uint32_t s) { return static_cast<AfeWiring>(s & 0xFF); }
double volts_of(uint32_t s) { return static_cast<int32_t>(s >> 8) / 1000.0; }

// Scales 0 to 5 V onto codes 0 to 4096, so 2.5 V gives 2048. A 12 V battery is limited to 5 V
// first and gives 4096.
int16_t counts_of(double v) {
  if (v > AFE_FULL_SCALE_V) v = AFE_FULL_SCALE_V;
  return static_cast<int16_t>(std::lround(v * 4096.0 / AFE_FULL_SCALE_V));
}

// Indexed by the numeric value of AfeWiring, so the order here must follow the enum.
const char* const NAMES[] = {"none", "sensor", "open", "gnd", "bat"};

// "wiring CH" → the wiring; "wiring CH none|open|gnd", "wiring CH sensor V", "wiring CH bat [V]".
bool wiring_command(int argc, const char* const* argv, std::string* out) {
  long ch = 0;
  // argc counts the verb itself, so 2 words are a query and 3 or 4 a change.
  if (argc < 2 || argc > 4 || !board_sock_parse_long(argv[1], 0, AFE_CHANNELS - 1, &ch)) {
    *out = "usage: wiring CHANNEL(0..31) [none|open|gnd|sensor VOLTS|bat [VOLTS]]";
    return false;
  }
  const int c = static_cast<int>(ch);
  if (argc == 2) {
    *out = afe_model_describe(c);
    return true;
  }
  // Stays -1 when no name matches, which the check below refuses.
  int w = -1;
  for (int i = 0; i < 5; i++)
    if (strcmp(argv[2], NAMES[i]) == 0) w = i;
  const bool wants_volts = w == static_cast<int>(AfeWiring::Sensor) || w == static_cast<int>(AfeWiring::ShortBat);
  // A battery short without a voltage takes 5.0 V, which passes the 4.95 V minimum.
  double v = w == static_cast<int>(AfeWiring::ShortBat) ? AFE_FULL_SCALE_V : 0.0;
  if (w < 0 || (argc == 4 && !wants_volts) || (w == static_cast<int>(AfeWiring::Sensor) && argc != 4)) {
    *out = "wiring is none, open, gnd, sensor VOLTS or bat [VOLTS]";
    return false;
  }
  if (argc == 4 && (!board_sock_parse_double(argv[3], &v) || v < -40.0 || v > 40.0)) {
    *out = "volts are not a number from -40 to 40";
    return false;
  }
  // Channel and wiring are already checked, so only the battery minimum can fail here: "wiring 3
  // bat 4" ends in this reply.
  if (!afe_model_set(c, static_cast<AfeWiring>(w), v)) {
    *out = "a battery short reads 4.95 V or more";
    return false;
  }
  // The reply stays empty, which the socket answers with "ok".
  return true;
}
}  // namespace

bool afe_model_set(int ch, AfeWiring w, double volts) {
  if (ch < 0 || ch >= AFE_CHANNELS) return false;
  // Written as a negated comparison so that NaN is refused too.
  if (w == AfeWiring::ShortBat && !(volts >= AFE_SHORT_BAT_MIN_V)) return false;
  // Wiring and voltage go out in one store, so a reader never pairs a new wiring with an old
  // voltage.
  g_state[ch].store(pack(w, volts));
  return true;
}

bool afe_model_pullup_on(int ch) {
  if (ch < 0 || ch >= AFE_CHANNELS) return false;
  // The pull-up is on when its port is low. Channel 17 is port 1 of expander 1.
  return max7301_model_port_level(ch / AFE_PORTS_PER_EXPANDER, ch % AFE_PORTS_PER_EXPANDER) == 0;
}

bool afe_model_counts(int ch, int16_t* counts) {
  if (ch < 0 || ch >= AFE_CHANNELS) return false;
  // Relaxed order is enough, since this one word holds all that is read about the wiring.
  const uint32_t s = g_state[ch].load(std::memory_order_relaxed);
  double v = 0.0;
  switch (wiring_of(s)) {
    // *counts is left untouched for an unwired channel.
    case AfeWiring::None: return false;
    case AfeWiring::Sensor:
    case AfeWiring::ShortBat: v = volts_of(s); break;
    case AfeWiring::Open: v = afe_model_pullup_on(ch) ? AFE_OPEN_PULLED_V : 0.0; break;
    case AfeWiring::ShortGnd: v = 0.0; break;
  }
  *counts = counts_of(v);
  return true;
}

std::string afe_model_describe(int ch) {
  if (ch < 0 || ch >= AFE_CHANNELS) return "none";
  // Name and voltage both come from this single load, so they belong together even if the wiring
  // changes meanwhile.
  const uint32_t s = g_state[ch].load();
  const AfeWiring w = wiring_of(s);
  char t[64];
  if (w == AfeWiring::Sensor || w == AfeWiring::ShortBat)
    snprintf(t, sizeof t, "%s %.3f", NAMES[static_cast<int>(w)], volts_of(s));
  else snprintf(t, sizeof t, "%s", NAMES[static_cast<int>(w)]);
  return t;
}

void afe_model_reset() {
  for (auto& s : g_state) s.store(pack(AfeWiring::None, 0.0));
}

void afe_model_attach() {
  std::call_once(g_sock_once, [] {
    board_sock_add_command("wiring", wiring_command,
                           "wiring CHANNEL [none|open|gnd|sensor VOLTS|bat [VOLTS]]: an analog input's wiring");
  });
}
