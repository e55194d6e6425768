// The analog front end before the analog input core: each input's wiring, seen through its sensor pull-up.
#pragma once

#include <cstdint>
#include <string>

// How an input is wired. Unwired inputs read the counts set on the core model directly.
enum class AfeWiring : uint8_t {
  None,      // the core model's own counts
  Sensor,    // a sensor driving its voltage whatever the pull-up does
  Open,      // nothing connected: the pull-up lifts it to 5 V, without it the input reads 0 V
  ShortGnd,  // 0 V
  ShortBat,  // the battery, read as its voltage limited to the core's 5 V range
};
constexpr double AFE_OPEN_PULLED_V = 5.0;
constexpr double AFE_FULL_SCALE_V = 5.0;  // the core's code 4096
constexpr double AFE_SHORT_BAT_MIN_V = 4.95;
constexpr int AFE_CHANNELS = 32;           // 2 expanders x 16 pull-up ports
constexpr int AFE_PORTS_PER_EXPANDER = 16;

// afe_model_set → false (nothing changed) for a channel outside 0..31, or a battery short below
// AFE_SHORT_BAT_MIN_V; volts is the sensor's or the battery's voltage.
bool afe_model_set(int ch, AfeWiring w, double volts = 0.0);
// afe_model_pullup_on → whether the expander port driving channel ch's pull-up drives it low
// (channel c: expander c / 16, port c % 16); a port that drives nothing leaves it off.
bool afe_model_pullup_on(int ch);
// afe_model_counts → true with *counts what the core converts on a wired channel; false when
// the channel is not wired.
bool afe_model_counts(int ch, int16_t* counts);
// afe_model_describe → the channel's wiring as "board.sock" shows it.
std::string afe_model_describe(int ch);
// Every input back to unwired.
void afe_model_reset();
// afe_model_attach: adds the "wiring" command to board.sock (once).
void afe_model_attach();
