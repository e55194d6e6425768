// Diagnosis of the four low-side outputs every 100 ms: core state flags and the switch's report merged per output, published as measurable variables.
#pragma once

#include <cstdint>

#include "apal_config.h"
#include "tle6232.h"

// The flags of outputs 0..3; one 16-bit word each, written by the 100 ms raster only.
extern ls_diag_flags_t pwm_LS_diagFlags[PWM_LS_OUTPUTS];

// pwmdiag_ini: diagnosis time of outputs 0..3 (240 us).
void pwmdiag_ini();
// pwmdiag_100ms: core flags copied, the switch's diagnosis merged, the fault bits published.
void pwmdiag_100ms();
// pwmdiag_LS_getDiag: the four fault bits of output 0..3 (each 0 or 1); another output is logged
// and gives all four 0.
void pwmdiag_LS_getDiag(uint32_t output, uint8_t* scb, uint8_t* scg, uint8_t* ol, uint8_t* ot);
