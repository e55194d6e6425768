// Driver of the processor's GPIO block: per-pin read, masked write, direction and output enable over 118 pins in four banks.
#pragma once

#include <cstdint>

constexpr uint32_t XGPIOPS_PINS = 118;
constexpr uint8_t XGPIOPS_BANKS = 4;
constexpr uint32_t XGPIOPS_READY = 0x11111111; // IsReady of an initialised instance

// Register offsets within the block; the per-bank strides follow each.
constexpr uint32_t XGPIOPS_MASK_DATA_LSW = 0x000, XGPIOPS_MASK_DATA_MSW = 0x004, XGPIOPS_MASK_STRIDE = 8;
constexpr uint32_t XGPIOPS_DATA = 0x040, XGPIOPS_DATA_RO = 0x060, XGPIOPS_DATA_STRIDE = 4;
constexpr uint32_t XGPIOPS_DIRM = 0x204, XGPIOPS_OEN = 0x208, XGPIOPS_CTRL_STRIDE = 0x40;

struct XGpioPs_Config {
  uint16_t DeviceId;
  uint64_t BaseAddr;
};

using XGpioPs_Handler = void (*)(void* ref, uint32_t bank, uint32_t status);

struct XGpioPs {
  XGpioPs_Config GpioConfig;
  uint32_t IsReady;
  XGpioPs_Handler Handler;
  void* CallBackRef;
};

// Every function refuses, without any register access, a missing or uninitialised instance, a
// pin of 118 or more and a direction or enable value other than 0 or 1; each refusal is
// reported to the platform's assertion hook with this file and line.

// XGpioPs_CfgInitialize → 0 with the instance filled (ids, base, ready word, a handler that does
// nothing), or 1 when instance or configuration is missing.
[[nodiscard]] int XGpioPs_CfgInitialize(XGpioPs* inst, const XGpioPs_Config* cfg, uint64_t base);
// XGpioPs_GetBankPin → true with the bank and the pin within it; false for pin 118 or more.
[[nodiscard]] bool XGpioPs_GetBankPin(uint32_t pin, uint8_t* bank, uint8_t* pin_in_bank);
// XGpioPs_ReadPin → the pin's bit of its bank's DATA (the output latch); 0 when refused.
uint32_t XGpioPs_ReadPin(const XGpioPs* inst, uint32_t pin);
// XGpioPs_ReadPin2 → the pin's bit of its bank's DATA_RO (the level on the pin); 0 when refused.
uint32_t XGpioPs_ReadPin2(const XGpioPs* inst, uint32_t pin);
// XGpioPs_WritePin: sets the pin's latch to bit 0 of level by one masked write.
void XGpioPs_WritePin(const XGpioPs* inst, uint32_t pin, uint32_t level);
// XGpioPs_SetDirectionPin (0 input, 1 output) and XGpioPs_SetOutputEnablePin (0 or 1):
// read-modify-write of the pin's bit in DIRM or OEN.
void XGpioPs_SetDirectionPin(const XGpioPs* inst, uint32_t pin, uint32_t direction);
void XGpioPs_SetOutputEnablePin(const XGpioPs* inst, uint32_t pin, uint32_t enable);
