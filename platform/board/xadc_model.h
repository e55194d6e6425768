// Register model of the FPGA's XADC (AXI map): chip temperature and supply rails with their minima and maxima, set in °C and volts, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t XADC_MODEL_BASE = 0x40004000;
constexpr uint32_t XADC_MODEL_SIZE = 0x1000;

// The measured quantities; the memory rail has no minimum and maximum.
enum class XadcRail : uint8_t { Temp, Vccint, Vccaux, Vccpint, Vccpaux, Vccddr };
constexpr int XADC_MODEL_RAILS = 6;

// xadc_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int xadc_model_attach();

// ---- test interface -------------------------------------------------------
// A quantity in °C (Temp) or volts, converted as the XADC's published transfer functions do
// (temperature: code = (T + 273.15) x 4096 / 503.975, voltage: code = V x 4096 / 3, 12 bits
// left-justified in 16) → the 16-bit code now in the result register. Minimum and maximum
// follow.
uint16_t xadc_model_set(XadcRail q, double value);
// The 16-bit code of a quantity's result register, as given (minimum and maximum follow).
void xadc_model_set_code(XadcRail q, uint16_t code);
// Back to power-on: 45 °C, VCCINT and VCCPINT 1.0 V, VCCAUX and VCCPAUX 1.8 V, VCCO_DDR 1.5 V,
// minima and maxima at those values.
void xadc_model_reset();
