// The unit's own measurement inputs on the simulated board: battery, supply current, unit temperature and the sensor supplies' status lines, with their stimulus interface.
#pragma once

constexpr int UNIT_INPUTS_CH_BATTERY = 29, UNIT_INPUTS_CH_CURRENT = 30, UNIT_INPUTS_CH_PTC = 31;
constexpr double UNIT_INPUTS_BATTERY_DIVIDER = 5.2074; // battery volts per volt on channel 29
constexpr int UNIT_INPUTS_SENSOR_SUPPLIES = 6;         // 5 V x 4, 10 V, 12 V

// unit_inputs_model_attach: healthy inputs (13.5 V battery, 25 °C) and sensor supplies; the
// supplies' status lines follow their enable outputs; board.sock takes "battery", "current",
// "temp" and "sensfault".
void unit_inputs_model_attach();

// ---- test interface -------------------------------------------------------
// Battery volts on channel 29 through the divider.
void unit_inputs_set_battery(double volts);
// The supply-current sense voltage on channel 30.
void unit_inputs_set_current_volts(double volts);
// The unit's temperature on channel 31 through the sensor's characteristic (held at its ends).
void unit_inputs_set_temp(double degc);
// → the sensor voltage of a temperature, as the characteristic gives it.
double unit_inputs_ptc_volts(double degc);
// Supply i (0..5) faulty: its status line shows it off whatever its enable says.
void unit_inputs_set_sensor_fault(int i, bool faulty);
// The status lines follow their enables (on, the board as built) or are left to the GPIO model's
// own inputs (off, for tests of the GPIO block alone).
void unit_inputs_model_couple(bool on);
