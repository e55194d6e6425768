// The GPIO block's registers: masked writes of half banks, the latch, the pin levels as read back, direction and output enable.
#include "gpio_model.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "board.h"
#include "board_sock.h"
#include "fpga_trace.h"
#include "supply_model.h"

namespace {
enum : uint32_t {
  R_MASK_DATA_LSW = 0x000, // + 8 x bank
  R_MASK_DATA_MSW = 0x004, // + 8 x bank
  R_DATA = 0x040,          // + 4 x bank
  R_DATA_RO = 0x060,       // + 4 x bank
  R_DIRM = 0x204,          // + 0x40 x bank
  R_OEN = 0x208,           // + 0x40 x bank
};
constexpr uint32_t MASK_STRIDE = 8, DATA_STRIDE = 4, CTRL_STRIDE = 0x40;
constexpr int FIRST_PIN[GPIO_MODEL_BANKS + 1] = {0, 32, 54, 86, GPIO_MODEL_PINS};
static_assert(R_MASK_DATA_MSW + MASK_STRIDE * (GPIO_MODEL_BANKS - 1) < R_DATA);
static_assert(R_DATA + DATA_STRIDE * GPIO_MODEL_BANKS <= R_DATA_RO);
static_assert(R_OEN + CTRL_STRIDE * (GPIO_MODEL_BANKS - 1) < GPIO_MODEL_SIZE);

constexpr uint32_t bank_width_mask(int bank) {
  const int n = FIRST_PIN[bank + 1] - FIRST_PIN[bank];
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// Registers are atomics of their own, as a bus access takes no lock; a masked write changes its
// bits in one step so that writers of different pins never undo each other.
std::atomic<gpio_model_hook_t> g_on_output{nullptr};

class GpioModel : public BoardModel {
public:
  std::atomic<uint32_t> latch[GPIO_MODEL_BANKS] = {}, outside[GPIO_MODEL_BANKS] = {}, dirm[GPIO_MODEL_BANKS] = {},
                        oen[GPIO_MODEL_BANKS] = {};

  uint32_t levels(int k) const {
    const uint32_t driven = dirm[k].load() & oen[k].load();
    return ((latch[k].load() & driven) | (outside[k].load() & ~driven)) & bank_width_mask(k);
  }

  // A masked write: the high half selects with 0 the bits of the half bank that take the low half.
  void masked(int k, int half, uint32_t v) {
    const uint32_t sel = (~v >> 16) & 0xFFFFu, data = v & 0xFFFFu;
    const int shift = 16 * half;
    const uint32_t m = (sel << shift) & bank_width_mask(k);
    uint32_t old = latch[k].load();
    while (!latch[k].compare_exchange_weak(old, (old & ~m) | ((data << shift) & m))) {
    }
  }

  // Decodes an offset → the register kind and its bank, or false for an offset the block lacks.
  static bool decode(uint32_t off, uint32_t* kind, int* bank) {
    for (int k = 0; k < GPIO_MODEL_BANKS; k++) {
      const uint32_t regs[] = {R_MASK_DATA_LSW + MASK_STRIDE * k, R_MASK_DATA_MSW + MASK_STRIDE * k,
                               R_DATA + DATA_STRIDE * k, R_DATA_RO + DATA_STRIDE * k, R_DIRM + CTRL_STRIDE * k,
                               R_OEN + CTRL_STRIDE * k};
      const uint32_t kinds[] = {R_MASK_DATA_LSW, R_MASK_DATA_MSW, R_DATA, R_DATA_RO, R_DIRM, R_OEN};
      for (int i = 0; i < 6; i++)
        if (off == regs[i]) {
          *kind = kinds[i];
          *bank = k;
          return true;
        }
    }
    return false;
  }

  uint32_t read(uint32_t off) override {
    uint32_t kind = 0, v = 0;
    int k = 0;
    if (!decode(off, &kind, &k)) {
      fpga_fault_record(FpgaCore::Gpio, false, off);
      return 0;
    }
    switch (kind) {
      case R_MASK_DATA_LSW: v = latch[k].load() & 0xFFFFu; break;
      case R_MASK_DATA_MSW: v = latch[k].load() >> 16; break;
      case R_DATA: v = latch[k].load(); break;
      case R_DATA_RO: v = levels(k); break;
      case R_DIRM: v = dirm[k].load(); break;
      case R_OEN: v = oen[k].load(); break;
    }
    fpga_trace_record(FpgaCore::Gpio, false, off, v);
    return v;
  }

  void write(uint32_t off, uint32_t v) override {
    uint32_t kind = 0;
    int k = 0;
    if (!decode(off, &kind, &k) || kind == R_DATA_RO) {
      fpga_fault_record(FpgaCore::Gpio, true, off);
      return;
    }
    switch (kind) {
      case R_MASK_DATA_LSW: masked(k, 0, v); break;
      case R_MASK_DATA_MSW: masked(k, 1, v); break;
      case R_DATA: latch[k].store(v & bank_width_mask(k)); break;
      case R_DIRM: dirm[k].store(v & bank_width_mask(k)); break;
      case R_OEN: oen[k].store(v & bank_width_mask(k)); break;
    }
    fpga_trace_record(FpgaCore::Gpio, true, off, v);
    if (gpio_model_hook_t fn = g_on_output.load(); fn && kind != R_DIRM) fn();
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
GpioModel& g_model = *new GpioModel;
std::once_flag g_once;
int g_rc = 0;

// pin → bank and bit, or false for a pin the block lacks.
bool locate(int pin, int* bank, uint32_t* bit) {
  if (pin < 0 || pin >= GPIO_MODEL_PINS) return false;
  int k = 0;
  while (pin >= FIRST_PIN[k + 1]) k++;
  *bank = k;
  *bit = 1u << (pin - FIRST_PIN[k]);
  return true;
}

// "pin N" → the level pin N shows; "pin N L" drives the outside level L (0 or 1) onto it.
bool pin_command(int argc, const char* const* argv, std::string* out) {
  long pin = 0, level = 0;
  char t[64];
  if (argc < 2 || argc > 3) {
    *out = "usage: pin PIN [LEVEL]";
    return false;
  }
  if (!board_sock_parse_long(argv[1], 0, GPIO_MODEL_PINS - 1, &pin)) {
    snprintf(t, sizeof t, "pin is not one of 0..%d", GPIO_MODEL_PINS - 1);
    *out = t;
    return false;
  }
  if (argc == 2) {
    *out = std::to_string(gpio_model_pin(static_cast<int>(pin)));
    return true;
  }
  if (!board_sock_parse_long(argv[2], 0, 1, &level)) {
    *out = "level is not 0 or 1";
    return false;
  }
  // The ON line moves only with the expanders' power: one switch for both.
  if (pin == SUPPLY_MODEL_ON_PIN) {
    *out = "pin " + std::to_string(SUPPLY_MODEL_ON_PIN) + " is the supply's ON line: \"supply on|off\" drives it";
    return false;
  }
  gpio_model_set_input(static_cast<int>(pin), static_cast<int>(level));
  return true;
}
}  // namespace

int gpio_model_attach() {
  std::call_once(g_once, [] {
    g_rc = board_attach(GPIO_MODEL_BASE, GPIO_MODEL_SIZE, &g_model);
    if (g_rc == 0) board_sock_add_command("pin", pin_command, "pin PIN [LEVEL]: reads a GPIO pin or drives its outside level");
  });
  return g_rc;
}

void gpio_model_on_output(gpio_model_hook_t fn) { g_on_output.store(fn); }

void gpio_model_set_input(int pin, int level) {
  int k = 0;
  uint32_t bit = 0;
  if (!locate(pin, &k, &bit)) return;
  if (level) g_model.outside[k].fetch_or(bit);
  else g_model.outside[k].fetch_and(~bit);
}

int gpio_model_pin(int pin) {
  int k = 0;
  uint32_t bit = 0;
  return locate(pin, &k, &bit) && (g_model.levels(k) & bit) ? 1 : 0;
}

int gpio_model_latch(int pin) {
  int k = 0;
  uint32_t bit = 0;
  return locate(pin, &k, &bit) && (g_model.latch[k].load() & bit) ? 1 : 0;
}

uint32_t gpio_model_dirm(int bank) { return bank >= 0 && bank < GPIO_MODEL_BANKS ? g_model.dirm[bank].load() : 0; }

uint32_t gpio_model_oen(int bank) { return bank >= 0 && bank < GPIO_MODEL_BANKS ? g_model.oen[bank].load() : 0; }

void gpio_model_reset() {
  for (int k = 0; k < GPIO_MODEL_BANKS; k++) {
    g_model.latch[k].store(0);
    g_model.outside[k].store(0);
    g_model.dirm[k].store(0);
    g_model.oen[k].store(0);
  }
}
