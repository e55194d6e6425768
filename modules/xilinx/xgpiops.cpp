// The GPIO block driver: every register access 32 bits wide, fenced as on the bus (barrier before a read, after a write).
#include "xgpiops.h"

#include <atomic>

#include "board.h"
#include "plat_assert.h"

namespace {
// Turns a pin number into a bank and a bit and works on that bit through memory-mapped registers.
// The pin functions first pass through checked, so XGpioPs_CfgInitialize has to fill the instance
// before them. Direction and output enable share set_bit, which reads the register, changes one
// bit and writes it back, while XGpioPs_WritePin needs no read.
constexpr const char* SOURCE = "modules/xilinx/xgpiops.cpp";
// The last pin of each bank.
constexpr uint8_t BANK_LAST_PIN[XGPIOPS_BANKS] = {31, 53, 85, 117};
// The bank search in XGpioPs_GetBankPin has no bound of its own: it ends because the last entry,
// 117, is the highest pin let through.
static_assert(BANK_LAST_PIN[XGPIOPS_BANKS - 1] + 1u == XGPIOPS_PINS);

uint32_t reg_in(const XGpioPs* inst, uint32_t off) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return board_read32(inst->GpioConfig.BaseAddr + off);
}

void reg_out(const XGpioPs* inst, uint32_t off, uint32_t v) {
  board_write32(inst->GpioConfig.BaseAddr + off, v);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void handler_stub(void*, uint32_t, uint32_t) {}

// A usable instance and pin → true with bank and pin within it; otherwise reported, false.
bool checked(const XGpioPs* inst, uint32_t pin, uint8_t* bank, uint8_t* p, int line) {
  // The line is the one the public function passed in, so the report points there; a pin out of
  // range is reported from XGpioPs_GetBankPin instead.
  if (!inst || inst->IsReady != XGPIOPS_READY) {
    plat_assert_fail(SOURCE, line);
    return false;
  }
  return XGpioPs_GetBankPin(pin, bank, p);
}

void set_bit(const XGpioPs* inst, uint32_t reg, uint32_t pin, uint32_t on, int line) {
  uint8_t k = 0, p = 0;
  if (!checked(inst, pin, &k, &p, line)) return;
  if (on > 1) {
    plat_assert_fail(SOURCE, line);
    return;
  }
  // Pin 54 is bit 0 of bank 2, so its direction register is at 0x204 + 2 * 0x40 = 0x284.
  const uint32_t off = reg + XGPIOPS_CTRL_STRIDE * k;
  uint32_t v = reg_in(inst, off);
  v = on ? v | (1u << p) : v & ~(1u << p);
  reg_out(inst, off, v);
}
}  // namespace

int XGpioPs_CfgInitialize(XGpioPs* inst, const XGpioPs_Config* cfg, uint64_t base) {
  if (!inst || !cfg) {
    plat_assert_fail(SOURCE, __LINE__);
    return 1;
  }
  inst->GpioConfig.DeviceId = cfg->DeviceId;
  // The base is taken from the argument; cfg->BaseAddr is not read.
  inst->GpioConfig.BaseAddr = base;
  inst->Handler = handler_stub;
  inst->CallBackRef = inst;
  inst->IsReady = XGPIOPS_READY;
  return 0;
}

bool XGpioPs_GetBankPin(uint32_t pin, uint8_t* bank, uint8_t* pin_in_bank) {
  if (pin >= XGPIOPS_PINS || !bank || !pin_in_bank) {
    plat_assert_fail(SOURCE, __LINE__);
    return false;
  }
  // Pin 60 is above 31 and 53 but not 85, so it stops at bank 2 and becomes bit 60 - 54 = 6.
  uint8_t k = 0;
  while (pin > BANK_LAST_PIN[k]) k++;
  *bank = k;
  *pin_in_bank = static_cast<uint8_t>(k == 0 ? pin : pin - (BANK_LAST_PIN[k - 1] + 1u));
  return true;
}

uint32_t XGpioPs_ReadPin(const XGpioPs* inst, uint32_t pin) {
  uint8_t k = 0, p = 0;
  if (!checked(inst, pin, &k, &p, __LINE__)) return 0;
  return (reg_in(inst, XGPIOPS_DATA + XGPIOPS_DATA_STRIDE * k) >> p) & 1u;
}

uint32_t XGpioPs_ReadPin2(const XGpioPs* inst, uint32_t pin) {
  uint8_t k = 0, p = 0;
  if (!checked(inst, pin, &k, &p, __LINE__)) return 0;
  return (reg_in(inst, XGPIOPS_DATA_RO + XGPIOPS_DATA_STRIDE * k) >> p) & 1u;
}

void XGpioPs_WritePin(const XGpioPs* inst, uint32_t pin, uint32_t level) {
  uint8_t k = 0, p = 0;
  if (!checked(inst, pin, &k, &p, __LINE__)) return;
  // Each half of a bank has its own register, with the mask in the upper 16 bits. Pin 50 is bit 18
  // of bank 1: offset 0x004 + 8 = 0x00C, bit 2, and for level 1 the word 0xFFFB0004.
  uint32_t off = XGPIOPS_MASK_DATA_LSW + XGPIOPS_MASK_STRIDE * k;
  if (p >= 16) {
    off = XGPIOPS_MASK_DATA_MSW + XGPIOPS_MASK_STRIDE * k;
    p = static_cast<uint8_t>(p - 16);
  }
  // High half: 0 only at this pin's mask bit, so the block changes this pin alone.
  const uint32_t word = (~(1u << (p + 16)) & 0xFFFF0000u) | ((level & 1u) << p);
  reg_out(inst, off, word);
}

void XGpioPs_SetDirectionPin(const XGpioPs* inst, uint32_t pin, uint32_t direction) {
  set_bit(inst, XGPIOPS_DIRM, pin, direction, __LINE__);
}

void XGpioPs_SetOutputEnablePin(const XGpioPs* inst, uint32_t pin, uint32_t enable) {
  set_bit(inst, XGPIOPS_OEN, pin, enable, __LINE__);
}
