// The analog input core's registers: identifier, version, control and two blocks of 32 value registers.
#include "madc_model.h"

#include <cmath>
#include <mutex>

#include "board.h"
#include "fpga_trace.h"

namespace {
enum : uint32_t { R_ID = 0x000, R_VERSION = 0x004, R_CONTROL = 0x008, R_FILTERED = 0x100, R_UNFILTERED = 0x200 };
constexpr uint32_t VALUE_BLOCK = 4u * MADC_MODEL_CHANNELS;
static_assert(R_FILTERED + VALUE_BLOCK <= R_UNFILTERED && R_UNFILTERED + VALUE_BLOCK <= MADC_MODEL_SIZE);

class MadcModel : public BoardModel {
public:
  std::mutex lock;
  uint32_t id = MADC_MODEL_ID, version = MADC_MODEL_VERSION, control = 0;
  int16_t filtered[MADC_MODEL_CHANNELS] = {}, unfiltered[MADC_MODEL_CHANNELS] = {};
  int32_t high_half = MADC_MODEL_HIGH_NOISE;
  uint32_t noise = 0x2545F491u;

  uint32_t high() {
    if (high_half != MADC_MODEL_HIGH_NOISE) return static_cast<uint32_t>(high_half & 0xFFFF) << 16;
    noise ^= noise << 13; // xorshift32: a different high half on every read
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return noise & 0xFFFF0000u;
  }
  static bool in_block(uint32_t off, uint32_t block) { return off >= block && off < block + VALUE_BLOCK && (off & 3) == 0; }

  uint32_t read(uint32_t off) override {
    uint32_t v = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      if (off == R_ID) v = id;
      else if (off == R_VERSION) v = version;
      else if (off == R_CONTROL) v = control;
      else if (in_block(off, R_FILTERED)) v = high() | static_cast<uint16_t>(filtered[(off - R_FILTERED) / 4]);
      else if (in_block(off, R_UNFILTERED)) v = high() | static_cast<uint16_t>(unfiltered[(off - R_UNFILTERED) / 4]);
      else {
        fpga_fault_record(FpgaCore::Madc, false, off);
        return 0;
      }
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
    {
      std::lock_guard<std::mutex> g(lock);
      control = v;
    }
    fpga_trace_record(FpgaCore::Madc, true, off, v);
  }
};

MadcModel g_model;
std::once_flag g_once;
int g_rc = 0;

int16_t to_counts(double v) {
  double c = std::round(v * MADC_MODEL_COUNTS_PER_5V / 5.0);
  if (!(c >= -32768.0)) return -32768; // NaN too
  if (c > 32767.0) return 32767;
  return static_cast<int16_t>(c);
}
}  // namespace

int madc_model_attach() {
  std::call_once(g_once, [] { g_rc = board_attach(MADC_MODEL_BASE, MADC_MODEL_SIZE, &g_model); });
  return g_rc;
}

void madc_model_set_id(uint32_t id) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.id = id;
}

void madc_model_set_version(uint32_t version) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.version = version;
}

void madc_model_set_counts(int ch, int16_t filtered, int16_t unfiltered) {
  if (ch < 0 || ch >= MADC_MODEL_CHANNELS) return;
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.filtered[ch] = filtered;
  g_model.unfiltered[ch] = unfiltered;
}

void madc_model_set_volts(int ch, double v) { madc_model_set_counts(ch, to_counts(v), to_counts(v)); }

void madc_model_set_high_half(int32_t half) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.high_half = half;
}

uint32_t madc_model_control() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.control;
}

void madc_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.id = MADC_MODEL_ID;
  g_model.version = MADC_MODEL_VERSION;
  g_model.control = 0;
  for (int c = 0; c < MADC_MODEL_CHANNELS; c++) g_model.filtered[c] = g_model.unfiltered[c] = 0;
  g_model.high_half = MADC_MODEL_HIGH_NOISE;
}
