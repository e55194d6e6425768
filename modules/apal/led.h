// The measurement status LED: the recording's status word and the blink pattern chosen from it every 100 ms.
#pragma once

#include <atomic>
#include <cstdint>

#include "apal_config.h"

// The status word: bits set and cleared by the recording components (apal_config.h names them).
extern std::atomic<uint32_t> meas_led_status;

// led_init: the word as at start (LED_STATUS_AT_START).
void led_init();
// meas_led_set_status → the new word, with bits set; meas_led_clr_status: bits cleared. Each is
// one atomic operation, so setters in several tasks never lose each other's bits.
uint32_t meas_led_set_status(uint32_t bits);
void meas_led_clr_status(uint32_t bits);
uint32_t stateCtrl_getState();
// stateCtrl_getStateBit → 1 when bit is set in word.
uint8_t stateCtrl_getStateBit(uint32_t word, uint32_t bit);
// led_display: the 100 ms step: nothing while direct control is on, else led_display_measapp.
void led_display();
// led_display_measapp: for a word that changed since the last evaluation, statectrl_ok and
// statectrl_err and the word's pattern handed to the platform (none while drives are not ready).
void led_display_measapp();
// led_display_direct: direct control of the LED while on (pattern 6 for a and b, else 3 for a,
// 9 for b, 12 for c, else 0); switching it off hands over pattern 0.
void led_display_direct(uint8_t on, uint8_t a, uint8_t b, uint8_t c);
// led_pattern → the pattern a word asks for, or -1 for none (drives not ready).
int led_pattern(uint32_t word);
