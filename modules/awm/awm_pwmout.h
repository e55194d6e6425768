// The PWM output module type (0x09): a network value through a curve drives a low-side PWM output.
#pragma once

#include <cstdint>

#include "awm_config.h"
#include "awm_tab.h"

// ---- record layout (offsets from the record's start) ----------------------------------------
constexpr uint16_t PWMOUT_LEN = 216;
constexpr uint16_t PWMOUT_POINTS = 16;  // x[n] then y[n], 32 floats of room
constexpr uint32_t PWMOUT_OFF_SOURCE = 40, PWMOUT_OFF_N = 76, PWMOUT_OFF_X = 80, PWMOUT_OFF_FREQ = 208;
static_assert(PWMOUT_OFF_SOURCE + VC_SOURCE_SIZE == PWMOUT_OFF_N &&
              PWMOUT_OFF_X + 2 * PWMOUT_POINTS * 4 == PWMOUT_OFF_FREQ &&
              PWMOUT_OFF_FREQ + 4 + 2 + VC_CFG_FOOTER_SIZE == PWMOUT_LEN);

constexpr float PWMOUT_DEFAULT_HZ = 100.0f;
constexpr uint16_t PWMOUT_CLASS_BIT = 1u << 10;  // board code class 0x04: a PWM output
constexpr uint32_t PWMOUT_OUT_DUTY = 0, PWMOUT_OUT_INPUT = 1, PWMOUT_OUT_DIAG = 2;

extern const awm_entry_t entry_0x09_pwmout;

// awm_0x09_pwmout_output → the low-side output of a channel's board code: low byte − 1 for the
// PWM output class, else 0.
uint16_t awm_0x09_pwmout_output(uint16_t board_code);

// ---- test interface -------------------------------------------------------------
// The receive slot of an instance, nullptr for none.
struct vc_input_t;
vc_input_t* awm_0x09_test_slot(void* instance);
