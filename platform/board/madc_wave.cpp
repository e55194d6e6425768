// The waves of the analog core's moving inputs, evaluated at the time-sync core's timestamp.
#include "madc_wave.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "madc_model.h"
#include "tsyn_model.h"

namespace {
std::mutex g_lock;  // the board socket sets waves while the sampling task reads them
MadcWave g_waves[MADC_MODEL_CHANNELS];
// Moves on, under g_lock, with every change of a wave: a reader whose copy is of the current
// version needs no lock.
std::atomic<uint64_t> g_version{1};
constexpr double TS_PER_S = 10000.0;

// What one thread last saw of a channel. The sampling pass reads each moving input twice
// (filtered and unfiltered) every millisecond while the timestamp moves in 100 us steps, so most
// reads find the volts of the same timestamp already worked out.
struct Seen {
  uint64_t version = 0;
  MadcWave w;
  bool valid = false;
  uint32_t ts = 0;
  double volts = 0;
};
thread_local Seen t_seen[MADC_MODEL_CHANNELS];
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
  g_version.fetch_add(1, std::memory_order_release);
}

bool madc_wave_now(int ch, double* volts) {
  if (ch < 0 || ch >= MADC_MODEL_CHANNELS) return false;
  Seen& s = t_seen[ch];
  if (s.version != g_version.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(g_lock);
    s.w = g_waves[ch];
    s.version = g_version.load(std::memory_order_relaxed);
    s.valid = false;
  }
  if (s.w.kind == MadcWaveKind::None) return false;
  const uint32_t ts = tsyn_model_timestamp();
  if (!s.valid || s.ts != ts) {
    s.volts = madc_wave_volts(s.w, ts);
    s.ts = ts;
    s.valid = true;
  }
  *volts = s.volts;
  return true;
}

void madc_wave_reset() {
  std::lock_guard<std::mutex> g(g_lock);
  for (MadcWave& w : g_waves) w = MadcWave{};
  g_version.fetch_add(1, std::memory_order_release);
}
