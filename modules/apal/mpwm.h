// PWM core and the board's four low-side outputs: core check, duty and frequency to tick counts, write order, diagnosis times.
#pragma once

#include <cstdint>

#include "ipcore.h"

// mpwm_Init → true when the core is the PWM core in a compatible version: then disabled, and the
// period memory of every channel at its reset value; false (logged) otherwise.
[[nodiscard]] bool mpwm_Init();
// mpwm_Enable: switches the outputs on (bit 0 of the control register).
void mpwm_Enable();
ipcore_id_t mpwm_getID();
ipcore_version_t mpwm_getVersion();
// mpwm_PwmOutDirect: channel 0..63 of core 0 at duty % (0..100; NaN 0) and frequency Hz
// (|f| limited to what a period of 17..2^24 ticks carries; NaN the fastest with duty 0);
// invert non-zero makes the duty the low share.
void mpwm_PwmOutDirect(uint32_t core, uint32_t channel, uint32_t invert, float duty, float freq);
// mpwm_PwmOutWriteDutyFreq: mpwm_PwmOutDirect on core 0, inverted (the low-side outputs).
void mpwm_PwmOutWriteDutyFreq(uint32_t channel, float duty, float freq);
// mpwm_WritePwmChannel: the high time and period of a channel in ticks, written in the order that
// never leaves the core with a high time above its period; an invalid core or channel is logged.
void mpwm_WritePwmChannel(uint32_t core, uint32_t channel, uint32_t high, uint32_t period);
// mpwm_PwmOutSetTdiag → false (logged) for a channel above 63; else the diagnosis time register
// = seconds x 50 MHz, limited to 0..0xFFFF ticks (NaN 0).
bool mpwm_PwmOutSetTdiag(uint32_t channel, float seconds);
// TLvl and TPok: bit c = level at the diagnosis time / diagnosis-time flag of channel c.
uint32_t mpwm_PwmOutGetTLvl();
uint32_t mpwm_PwmOutGetTPok();
// The period last written to channel (its reset value after mpwm_Init; 0 for an invalid one).
uint32_t mpwm_period_memory(uint32_t channel);

// PwmOut_Init → true when the core passed its check: outputs 0..3 at 0 % and 1000 Hz, then the
// core enabled; false (logged) otherwise.
[[nodiscard]] bool PwmOut_Init();
// PwmOut_Set: low-side output 0..3 at duty % and frequency Hz; another output is logged.
void PwmOut_Set(uint32_t output, float duty, float freq);
