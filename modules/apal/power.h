// Supply supervision: the debounced power-good flag with the re-initialisation when the supply returns, battery voltage, supply current, the sensor supplies and the USB reset requests.
#pragma once

#include <cstdint>

// power_vkt_1ms: the 1 ms step of the ON line (digital input 2): power good again on the 81st
// millisecond high after a low one, the analog core restarted and the pull-ups re-applied (by a
// task of their own, out of the raster) on the 70th.
void power_vkt_1ms();
// power_getPwrGood → 1 while the supply is good (1 at process start).
uint8_t power_getPwrGood();
// uecu_meas_1ms: ub = battery voltage in 0.1 V (channel 29), 0..255.
void uecu_meas_1ms();
// iecu_meas_10ms: iecu_unit = channel 30 volts x 200, 0..65535.
void iecu_meas_10ms();
// iusb_meas_10ms: this board does not measure the USB supply.
void iusb_meas_10ms();
// sensor_pwr_10ms: the six sensor supplies switched as the active page says, the USB reset
// requests handed over when their cells change (both on the first call), the supplies' status.
void sensor_pwr_10ms();

// ---- test interface -------------------------------------------------------
// The ON counter (0 while the supply has been good, 80 after the line was low).
uint32_t power_on_count();
// Supply returns whose re-application of the pull-ups has finished.
uint32_t power_restores_done();
// The task that made the last re-application ("" before the first).
const char* power_restore_task();
// power_test_reset: as at process start (flag 1, counter 0, USB states unknown).
void power_test_reset();
