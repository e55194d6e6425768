// The LED and shift-light module type (0x0B): colours of up to 10 LEDs from conditions and a shift-light table.
#pragma once

#include <cstdint>

#include "awm_net.h"
#include "awm_tab.h"

extern const awm_entry_t entry_0x0B_led;

// Output numbers of a 0x0B channel.
constexpr uint32_t LED_OUT_COND = 1, LED_OUT_LIT = 2, LED_OUT_RGB = 3, LED_OUT_CODE0 = 4, LED_OUT_SHIFT = 24;

// awm_0x0B_led_adjust_brightness and awm_0x0B_led_overwrite: no LED here has a brightness or an
// overriding driver, so both do nothing.
void awm_0x0B_led_adjust_brightness(void* instance, uint32_t value);
void awm_0x0B_led_overwrite(void* instance, uint32_t value);

// ---- test interface -------------------------------------------------------------
// The receive slots of an instance: k 0..31 the conditions, 32 the speed, 33 the gear; nullptr
// for none or k out of range.
vc_input_t* awm_0x0B_test_slot(void* instance, uint32_t k);
