// XADC readings: one register read and one conversion per value, called by the 100 ms raster.
#include "xadc.h"

#include "apal_config.h"
#include "board.h"
#include "seram_layout.h"

namespace {
// Turns XADC registers into floats: each getter makes one bus read and scales it through degc or
// volts, with no state kept here. Only the low 16 bits count, and a float holds them exactly.
// xadc_meas_100ms runs through the getters and puts the results into the signal variables.
float code(uint32_t off) { return static_cast<float>(board_read32(XADC_BASE + off) & 0xFFFFu); }
// Code 0 stands for absolute zero; code 40000 gives 40000 x 0.0076900483 - 273.15, about 34.5 °C.
float degc(uint32_t off) { return code(off) * XADC_DEGC_PER_CODE - XADC_KELVIN; }
// Full scale is 3 V: code 21845 gives 1.0 V, and the largest code, 65535, stays just below 3 V.
float volts(uint32_t off) { return code(off) * 3.0f / 65536.0f; }
}  // namespace

float xadc_getChipTemp() { return degc(XADC_R_TEMP); }
float xadc_getChipTemp_mn() { return degc(XADC_R_TEMP_MIN); }
float xadc_getChipTemp_mx() { return degc(XADC_R_TEMP_MAX); }
float xadc_getVccint() { return volts(XADC_R_VCCINT); }
float xadc_getVccint_mn() { return volts(XADC_R_VCCINT_MIN); }
float xadc_getVccint_mx() { return volts(XADC_R_VCCINT_MAX); }
float xadc_getVccaux() { return volts(XADC_R_VCCAUX); }
float xadc_getVccaux_mn() { return volts(XADC_R_VCCAUX_MIN); }
float xadc_getVccaux_mx() { return volts(XADC_R_VCCAUX_MAX); }
float xadc_getVccpint() { return volts(XADC_R_VCCPINT); }
float xadc_getVccpint_mn() { return volts(XADC_R_VCCPINT_MIN); }
float xadc_getVccpint_mx() { return volts(XADC_R_VCCPINT_MAX); }
float xadc_getVccpaux() { return volts(XADC_R_VCCPAUX); }
float xadc_getVccpaux_mn() { return volts(XADC_R_VCCPAUX_MIN); }
float xadc_getVccpaux_mx() { return volts(XADC_R_VCCPAUX_MAX); }
float xadc_getVccMem() { return volts(XADC_R_VCCDDR); }

// The 16 values are read one after another, so a value and its minimum and maximum are not one
// snapshot.
void xadc_meas_100ms() {
  tecu_sys = xadc_getChipTemp();
  tecu_sys_mn = xadc_getChipTemp_mn();
  tecu_sys_mx = xadc_getChipTemp_mx();
  vccint_sys = xadc_getVccint();
  vccint_sys_mn = xadc_getVccint_mn();
  vccint_sys_mx = xadc_getVccint_mx();
  vccaux_sys = xadc_getVccaux();
  vccaux_sys_mn = xadc_getVccaux_mn();
  vccaux_sys_mx = xadc_getVccaux_mx();
  vccpint_sys = xadc_getVccpint();
  vccpint_sys_mn = xadc_getVccpint_mn();
  vccpint_sys_mx = xadc_getVccpint_mx();
  vccpaux_sys = xadc_getVccpaux();
  vccpaux_sys_mn = xadc_getVccpaux_mn();
  vccpaux_sys_mx = xadc_getVccpaux_mx();
  vccmem_sys = xadc_getVccMem();
}
