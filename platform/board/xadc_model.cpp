// The XADC's result, maximum and minimum registers of the quantities the board reads; everything else is no register of it.
#include "xadc_model.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "board.h"
#include "board_sock.h"
#include "fpga_trace.h"

namespace {
struct Regs {
  uint32_t result, max, min; // offsets; 0 for none
};
constexpr Regs REGS[XADC_MODEL_RAILS] = {
    {0x200, 0x280, 0x290}, {0x204, 0x284, 0x294}, {0x208, 0x288, 0x298},
    {0x234, 0x2A0, 0x2B0}, {0x238, 0x2A4, 0x2B4}, {0x23C, 0, 0},
};
constexpr double TEMP_RANGE = 503.975, KELVIN = 273.15, VOLT_RANGE = 3.0, STEPS = 4096.0;
constexpr double POWER_ON[XADC_MODEL_RAILS] = {45.0, 1.0, 1.8, 1.0, 1.8, 1.5};

uint16_t to_code(XadcRail q, double v) {
  double steps = q == XadcRail::Temp ? (v + KELVIN) * STEPS / TEMP_RANGE : v * STEPS / VOLT_RANGE;
  steps = std::round(steps);
  if (!(steps > 0.0)) steps = 0.0; // NaN too
  if (steps > STEPS - 1) steps = STEPS - 1;
  return static_cast<uint16_t>(static_cast<uint32_t>(steps) << 4);
}

class XadcModel : public BoardModel {
public:
  std::mutex lock;
  uint16_t result[XADC_MODEL_RAILS] = {}, max[XADC_MODEL_RAILS] = {}, min[XADC_MODEL_RAILS] = {};

  XadcModel() { reset(); }
  void reset() {
    for (int q = 0; q < XADC_MODEL_RAILS; q++) result[q] = max[q] = min[q] = to_code(static_cast<XadcRail>(q), POWER_ON[q]);
  }
  void set(int q, uint16_t code) {
    result[q] = code;
    if (code > max[q]) max[q] = code;
    if (code < min[q]) min[q] = code;
  }

  // off → true and the register's word, or false for an offset the model has no register at.
  bool find(uint32_t off, uint32_t* word) const {
    for (int q = 0; q < XADC_MODEL_RAILS; q++) {
      if (off == REGS[q].result) *word = result[q];
      else if (REGS[q].max && off == REGS[q].max) *word = max[q];
      else if (REGS[q].min && off == REGS[q].min) *word = min[q];
      else continue;
      return true;
    }
    return false;
  }

  uint32_t read(uint32_t off) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t word = 0;
    if (!find(off, &word)) {
      fpga_fault_record(FpgaCore::Xadc, false, off);
      return 0;
    }
    fpga_trace_record(FpgaCore::Xadc, false, off, word);
    return word;
  }
  // The board's drivers only read the XADC.
  void write(uint32_t off, uint32_t) override { fpga_fault_record(FpgaCore::Xadc, true, off); }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
XadcModel& g_model = *new XadcModel;
std::once_flag g_once;
int g_rc = 0;

// "xadc QUANTITY VALUE": the chip temperature in °C or a rail in volts.
bool xadc_command(int argc, const char* const* argv, std::string* out) {
  static const char* const NAMES[XADC_MODEL_RAILS] = {"temp", "vccint", "vccaux", "vccpint", "vccpaux", "vccddr"};
  double v = 0;
  if (argc == 3 && board_sock_parse_double(argv[2], &v) && v >= -273.0 && v <= 230.0)
    for (int q = 0; q < XADC_MODEL_RAILS; q++)
      if (strcmp(argv[1], NAMES[q]) == 0) {
        (void)xadc_model_set(static_cast<XadcRail>(q), v);
        return true;
      }
  *out = "usage: xadc temp|vccint|vccaux|vccpint|vccpaux|vccddr VALUE";
  return false;
}
}  // namespace

int xadc_model_attach() {
  std::call_once(g_once, [] {
    g_rc = board_attach(XADC_MODEL_BASE, XADC_MODEL_SIZE, &g_model);
    if (g_rc == 0)
      board_sock_add_command("xadc", xadc_command,
                             "xadc temp|vccint|vccaux|vccpint|vccpaux|vccddr VALUE: the chip temperature (°C) or a rail (V)");
  });
  return g_rc;
}

uint16_t xadc_model_set(XadcRail q, double value) {
  const uint16_t code = to_code(q, value);
  xadc_model_set_code(q, code);
  return code;
}

void xadc_model_set_code(XadcRail q, uint16_t code) {
  const int i = static_cast<int>(q);
  if (i < 0 || i >= XADC_MODEL_RAILS) return;
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.set(i, code);
}

void xadc_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.reset();
}
