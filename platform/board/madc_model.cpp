// The analog input core's registers: identifier, version, control and two blocks of 32 value registers.
#include "madc_model.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "afe_model.h"
#include "board.h"
#include "board_sock.h"
#include "fpga_trace.h"
#include "madc_wave.h"

namespace {
enum : uint32_t { R_ID = 0x000, R_VERSION = 0x004, R_CONTROL = 0x008, R_FILTERED = 0x100, R_UNFILTERED = 0x200 };
constexpr uint32_t VALUE_BLOCK = 4u * MADC_MODEL_CHANNELS;
static_assert(R_FILTERED + VALUE_BLOCK <= R_UNFILTERED && R_UNFILTERED + VALUE_BLOCK <= MADC_MODEL_SIZE);

int16_t to_counts(double v) {
  double c = std::round(v * MADC_MODEL_COUNTS_PER_5V / 5.0);
  if (!(c >= -32768.0)) return -32768; // NaN too
  if (c > 32767.0) return 32767;
  return static_cast<int16_t>(c);
}

// Every register is an atomic of its own, so the sampling task's reads take no lock, as a bus
// read takes none; the test interface writes them from other threads.
class MadcModel : public BoardModel {
public:
  std::atomic<uint32_t> id{MADC_MODEL_ID}, version{MADC_MODEL_VERSION}, control{0};
  std::atomic<int16_t> filtered[MADC_MODEL_CHANNELS] = {}, unfiltered[MADC_MODEL_CHANNELS] = {};
  std::atomic<int32_t> high_half{MADC_MODEL_HIGH_NOISE};
  std::atomic<uint32_t> noise{0x2545F491u};

  uint32_t high() {
    const int32_t half = high_half.load(std::memory_order_relaxed);
    if (half != MADC_MODEL_HIGH_NOISE) return static_cast<uint32_t>(half & 0xFFFF) << 16;
    uint32_t n = noise.load(std::memory_order_relaxed);
    n ^= n << 13; // xorshift32: a different high half on every read
    n ^= n >> 17;
    n ^= n << 5;
    noise.store(n, std::memory_order_relaxed);
    return n & 0xFFFF0000u;
  }
  static bool in_block(uint32_t off, uint32_t block) { return off - block < VALUE_BLOCK && (off & 3) == 0; } // below block wraps
  // A wired input reads what its front end gives; a moving one its wave now; a steady one the
  // counts set on the model.
  static uint32_t counts(const std::atomic<int16_t>* block, uint32_t ch) {
    int16_t wired = 0;
    if (afe_model_counts(static_cast<int>(ch), &wired)) return static_cast<uint16_t>(wired);
    double v = 0;
    if (madc_wave_now(static_cast<int>(ch), &v)) return static_cast<uint16_t>(to_counts(v));
    return static_cast<uint16_t>(block[ch].load(std::memory_order_relaxed));
  }

  uint32_t read(uint32_t off) override {
    uint32_t v = 0;
    if (in_block(off, R_FILTERED)) v = high() | counts(filtered, (off - R_FILTERED) / 4);
    else if (in_block(off, R_UNFILTERED)) v = high() | counts(unfiltered, (off - R_UNFILTERED) / 4);
    else if (off == R_ID) v = id.load();
    else if (off == R_VERSION) v = version.load();
    else if (off == R_CONTROL) v = control.load();
    else {
      fpga_fault_record(FpgaCore::Madc, false, off);
      return 0;
    }
    fpga_trace_record(FpgaCore::Madc, false, off, v);
    return v;
  }

  // Only the control register takes writes.
  void write(uint32_t off, uint32_t v) override {
    if (off != R_CONTROL) {
      fpga_fault_record(FpgaCore::Madc, true, off);
      return;
    }
    control.store(v);
    fpga_trace_record(FpgaCore::Madc, true, off, v);
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
MadcModel& g_model = *new MadcModel;
std::once_flag g_once;
int g_rc = 0;

constexpr double VOLTS_PER_COUNT = 5.0 / MADC_MODEL_COUNTS_PER_5V;
constexpr double VOLTS_MIN = -32768 * VOLTS_PER_COUNT, VOLTS_MAX = 32767 * VOLTS_PER_COUNT;

bool volts_arg(const char* s, double* v) { return board_sock_parse_double(s, v) && *v >= VOLTS_MIN && *v <= VOLTS_MAX; }

// "ana N sine MEAN AMPLITUDE PERIOD_S" or "ana N triangle LOW HIGH PERIOD_S" → true with *w;
// false with *out why.
bool wave_args(const char* const* argv, MadcWave* w, std::string* out) {
  char t[128];
  w->kind = std::strcmp(argv[0], "sine") == 0 ? MadcWaveKind::Sine : MadcWaveKind::Triangle;
  const bool sine = w->kind == MadcWaveKind::Sine;
  if (!board_sock_parse_double(argv[3], &w->period_s) || w->period_s < MADC_WAVE_PERIOD_MIN_S ||
      w->period_s > MADC_WAVE_PERIOD_MAX_S) {
    snprintf(t, sizeof t, "period is not a number of seconds from %g to %g", MADC_WAVE_PERIOD_MIN_S,
             MADC_WAVE_PERIOD_MAX_S);
    *out = t;
    return false;
  }
  bool ok = board_sock_parse_double(argv[1], &w->a) && board_sock_parse_double(argv[2], &w->b);
  if (sine) ok = ok && w->b >= 0 && w->a - w->b >= VOLTS_MIN && w->a + w->b <= VOLTS_MAX;
  else ok = ok && w->a <= w->b && w->a >= VOLTS_MIN && w->b <= VOLTS_MAX;
  if (!ok) {
    if (sine) snprintf(t, sizeof t, "mean and amplitude (not negative) do not keep the input from %.6g to %.6g V",
                       VOLTS_MIN, VOLTS_MAX);
    else snprintf(t, sizeof t, "low and high are not volts from %.6g to %.6g with low not above high", VOLTS_MIN,
                  VOLTS_MAX);
    *out = t;
    return false;
  }
  return true;
}

// "ana N" → the input's volts as the core converts them; "ana N V" sets a steady input;
// "ana N sine|triangle A B PERIOD" a moving one.
bool ana_command(int argc, const char* const* argv, std::string* out) {
  long ch = 0;
  double v = 0;
  char t[96];
  const bool wave = argc == 6 && (std::strcmp(argv[2], "sine") == 0 || std::strcmp(argv[2], "triangle") == 0);
  if ((argc < 2 || argc > 3) && !wave) {
    *out = "usage: ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]";
    return false;
  }
  if (!board_sock_parse_long(argv[1], 0, MADC_MODEL_CHANNELS - 1, &ch)) {
    snprintf(t, sizeof t, "channel is not one of 0..%d", MADC_MODEL_CHANNELS - 1);
    *out = t;
    return false;
  }
  if (argc == 2) {
    snprintf(t, sizeof t, "%.6g", static_cast<int16_t>(MadcModel::counts(g_model.unfiltered, static_cast<uint32_t>(ch))) * VOLTS_PER_COUNT);
    *out = t;
    return true;
  }
  MadcWave w;
  if (wave) {
    if (!wave_args(argv + 2, &w, out)) return false;
  } else if (!volts_arg(argv[2], &v)) {
    snprintf(t, sizeof t, "volts are not a number from %.6g to %.6g", VOLTS_MIN, VOLTS_MAX);
    *out = t;
    return false;
  } else {
    madc_model_set_volts(static_cast<int>(ch), v);
  }
  madc_wave_set(static_cast<int>(ch), w);
  (void)afe_model_set(static_cast<int>(ch), AfeWiring::None); // a steady or moving input replaces any wiring
  return true;
}
}  // namespace

int madc_model_attach() {
  std::call_once(g_once, [] {
    g_rc = board_attach(MADC_MODEL_BASE, MADC_MODEL_SIZE, &g_model);
    if (g_rc == 0) {
      board_sock_add_command("ana", ana_command, "ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]: reads an analog input or sets it steady or moving");
      afe_model_attach();
    }
  });
  return g_rc;
}

void madc_model_set_id(uint32_t id) { g_model.id.store(id); }

void madc_model_set_version(uint32_t version) { g_model.version.store(version); }

void madc_model_set_counts(int ch, int16_t filtered, int16_t unfiltered) {
  if (ch < 0 || ch >= MADC_MODEL_CHANNELS) return;
  g_model.filtered[ch].store(filtered);
  g_model.unfiltered[ch].store(unfiltered);
}

void madc_model_set_volts(int ch, double v) { madc_model_set_counts(ch, to_counts(v), to_counts(v)); }

void madc_model_set_high_half(int32_t half) { g_model.high_half.store(half); }

uint32_t madc_model_control() { return g_model.control.load(); }

void madc_model_reset() {
  g_model.id.store(MADC_MODEL_ID);
  g_model.version.store(MADC_MODEL_VERSION);
  g_model.control.store(0);
  for (int c = 0; c < MADC_MODEL_CHANNELS; c++) {
    g_model.filtered[c].store(0);
    g_model.unfiltered[c].store(0);
  }
  g_model.high_half.store(MADC_MODEL_HIGH_NOISE);
  madc_wave_reset();
  afe_model_reset();
}
