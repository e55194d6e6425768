// The waves of the analog core's moving inputs, evaluated at the time-sync core's timestamp.
#include "madc_wave.h"

#include <cmath>
#include <mutex>

#include "madc_model.h"
#include "tsyn_model.h"

namespace {
std::mutex g_lock;  // the board socket sets waves while the sampling task reads them
MadcWave g_waves[MADC_MODEL_CHANNELS];
constexpr double TS_PER_S = 10000.0;
}  // namespace

double madc_wave_volts(const MadcWave& w, uint32_t ts) {
  const double phase = std::fmod(ts / TS_PER_S, w.period_s) / w.period_s;
  switch (w.kind) {
    case MadcWaveKind::Sine: return w.a + w.b * std::sin(2.0 * M_PI * phase);
    case MadcWaveKind::Triangle:
      return phase < 0.5 ? w.a + (w.b - w.a) * 2.0 * phase : w.b - (w.b - w.a) * (2.0 * phase - 1.0);
    case MadcWaveKind::None: break;
  }
  return 0.0;
}

void madc_wave_set(int ch, const MadcWave& w) {
  if (ch < 0 || ch >= MADC_MODEL_CHANNELS) return;
  std::lock_guard<std::mutex> g(g_lock);
  g_waves[ch] = w;
}

bool madc_wave_now(int ch, double* volts) {
  if (ch < 0 || ch >= MADC_MODEL_CHANNELS) return false;
  MadcWave w;
  {
    std::lock_guard<std::mutex> g(g_lock);
    w = g_waves[ch];
  }
  if (w.kind == MadcWaveKind::None) return false;
  *volts = madc_wave_volts(w, tsyn_model_timestamp());
  return true;
}

void madc_wave_reset() {
  std::lock_guard<std::mutex> g(g_lock);
  for (MadcWave& w : g_waves) w = MadcWave{};
}
