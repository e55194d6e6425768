// Moving inputs of the analog core: a sine or a triangle over the time-sync core's timestamp, so that
// a recording of them can be checked against its own time column.
#pragma once

#include <cstdint>

enum class MadcWaveKind { None, Sine, Triangle };

// Sine: a = mean, b = amplitude (volts). Triangle: from a up to b in the first half of each
// period, back down in the second. The phase is the timestamp (100 us) modulo the period.
struct MadcWave {
  MadcWaveKind kind = MadcWaveKind::None;
  double a = 0, b = 0, period_s = 1;
};

constexpr double MADC_WAVE_PERIOD_MIN_S = 0.01, MADC_WAVE_PERIOD_MAX_S = 86400;

// madc_wave_volts → the wave's volts at timestamp ts.
double madc_wave_volts(const MadcWave& w, uint32_t ts);
// The wave of channel ch (0..31; others are ignored); kind None makes it steady again.
void madc_wave_set(int ch, const MadcWave& w);
// madc_wave_now → true with *volts the wave of ch at the core's timestamp now; false when ch is steady.
bool madc_wave_now(int ch, double* volts);
void madc_wave_reset();
