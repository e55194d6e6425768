// Self-measurements of the unit: its temperature through the sensor's characteristic with the highest ever kept, and its operating life time.
#pragma once

#include <cstdint>

#include "apal_config.h"

// The temperature sensor's characteristic: rising voltages, falling temperatures.
struct ptc_table_t {
  uint32_t count; // points (a 16-bit count in a 32-bit word)
  float volts[PTC_POINTS];
  float degc[PTC_POINTS];
};
extern const ptc_table_t INT_PTC_TABLE;

// utils_binarysearch: the points lo and hi around x in the rising table xtab[0..n] (both 0 below
// the first point, both n above the last).
void utils_binarysearch(float x, const float* xtab, uint16_t n, uint16_t* lo, uint16_t* hi);
// utils_lookup → true and *result = ytab at x, linear between points and extrapolated along the
// end segments outside; false (logged) for a table that is not rising.
bool utils_lookup(float* result, const float* ytab, float x, const float* xtab, uint16_t n);

// tecu_meas_1s: utecu_core, tecu_core (20 °C with a faulty sensor) and the highest temperature
// ever, stored when it rises.
void tecu_meas_1s();
// ltecu_meas_1s: one more second of operation, stored; ltecu in 0.1 h.
void ltecu_meas_1s();

// ---- test interface -------------------------------------------------------
// The temperature of the last measurement (°C, before it became tecu_core).
float tecu_meas_last_degc();
// selfmeas_test_reset: as at process start (stored values not yet loaded).
void selfmeas_test_reset();
