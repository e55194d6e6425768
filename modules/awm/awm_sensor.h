// The sensor module types (0x01, 0x02, 0x03, 0x05, 0x06, 0x12, 0x14): a board input or a network value scaled into a physical channel.
#pragma once

#include <cstdint>

#include "awm_adjust.h"
#include "awm_net.h"
#include "awm_tab.h"

// ---- record layouts (offsets from the record's start) -------------------------------------
constexpr uint16_t SENS_OFFS_LEN = 96, CURVE_LEN = 220, MPX_LEN = 116, VELO_LEN = 92, REV_LEN = 84, FREQ_LEN = 184,
                   ADJUST_LEN = 88;
constexpr uint32_t SENS_OFF_SOURCE = 40;
constexpr uint32_t SENS_OFFS_OFF_INPUT = 76, SENS_OFFS_OFF_DIVISOR = 80, SENS_OFFS_OFF_LOWER = 84,
                   SENS_OFFS_OFF_UPPER = 88;
constexpr uint32_t CURVE_OFF_N = 76, CURVE_OFF_X = 80, CURVE_OFF_LOWER = 208, CURVE_OFF_UPPER = 212;
constexpr uint32_t MPX_OFF_N = 76, MPX_OFF_Y = 80, MPX_OFF_LOWER = 104, MPX_OFF_UPPER = 108;
constexpr uint32_t VELO_OFF_P = 76, VELO_OFF_O = 80, VELO_OFF_F = 84;
constexpr uint32_t REV_OFF_DIVISOR = 76;
constexpr uint32_t FREQ_OFF_N = 40, FREQ_OFF_X = 44, FREQ_OFF_LOWER = 172, FREQ_OFF_UPPER = 176;
constexpr uint32_t ADJUST_OFF_LOWER = 76, ADJUST_OFF_UPPER = 80;
constexpr uint16_t CURVE_POINTS = 16;  // x[16] then y[16] at most
constexpr uint16_t MPX_POINTS = 6;
constexpr uint32_t SENS_OUTPUTS = 4;   // 0 filtered, 1 unfiltered physical; 2, 3 the inputs
constexpr uint32_t SENS_OUT_FILT = 0, SENS_OUT_UNFILT = 1, SENS_OUT_FILT_IN = 2, SENS_OUT_UNFILT_IN = 3;
constexpr uint16_t ADJ_REQ_OFFSET = 1, ADJ_REQ_SETPOINT1 = 17;
static_assert(CURVE_OFF_X + 2 * CURVE_POINTS * 4 == CURVE_OFF_LOWER && CURVE_OFF_UPPER + 4 + 2 + 2 == CURVE_LEN);
static_assert(FREQ_OFF_X + 2 * CURVE_POINTS * 4 == FREQ_OFF_LOWER && FREQ_OFF_UPPER + 4 + 2 + 2 == FREQ_LEN);
static_assert(MPX_OFF_Y + MPX_POINTS * 4 == MPX_OFF_LOWER && MPX_OFF_UPPER + 4 + 2 + 2 == MPX_LEN);
static_assert(SENS_OFFS_OFF_UPPER + 4 + 2 + 2 == SENS_OFFS_LEN && VELO_OFF_F + 4 + 2 + 2 == VELO_LEN &&
              REV_OFF_DIVISOR + 4 + 2 + 2 == REV_LEN && ADJUST_OFF_UPPER + 4 + 2 + 2 == ADJUST_LEN);
static_assert(ADJ_REQ_SETPOINT1 + MPX_POINTS - 1 == 22 && MPX_POINTS == sizeof(adjust_data_t::setpoint) / 4);

// The members' entries (entry_0x01_sens_offs ... entry_0x14_adjust) are declared in awm_tab.h.

// ---- the computations, shared with the modules that reuse them -------------------------------
// awm_0x02_binarysearch: the segment lo..hi of xs[0..n-1] that x falls in (n 1..16): hi 0 at or
// below the first point, lo n-1 at or above the last.
void awm_0x02_binarysearch(const float* xs, uint16_t n, float x, uint16_t* lo, uint16_t* hi);
// awm_0x02_lookup → the curve at x: linear inside, the first and last segment outside; y[0] for
// one point (n 1..16).
float awm_0x02_lookup(const float* xs, const float* ys, uint16_t n, float x);
// awm_0x03_lookup → the multiplexer curve at x in ratio form (n 1..6); y[lo] where the set
// points do not increase.
float awm_0x03_lookup(const float* xs, const float* ys, uint16_t n, float x);
// sens_round_u16 / sens_round_i16 → x rounded half away from zero, saturated (NaN gives 0).
uint16_t sens_round_u16(double x);
int16_t sens_round_i16(double x);
// sens_write_raw: raw rounded half away from zero and saturated into the integer out_type
// (NaN gives 0); v itself for float32 (NaN gives 0, infinities the largest float); nothing for
// bool or an unknown type.
void sens_write_raw(uint16_t out_type, double raw, double v, void* out);
// sens_velocity_limit → raw limited to the range the velocity type allows for out_type.
double sens_velocity_limit(uint16_t out_type, double raw);
// sens_source_value → the source conversion of the slot's received value, -1.0 while the slot
// is not valid.
float sens_source_value(const vc_input_t* slot, const float conv[6]);
// awm_0x14_adjust_get_raw → the converted network value of the channel's instance, 0.0 without.
float awm_0x14_adjust_get_raw(uint16_t chan);
