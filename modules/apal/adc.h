// Analog input core: start and restart, channel voltages with hold and last values, the sensor pull-up image.
#pragma once

#include <cstdint>

#include "ipcore.h"

// adc_init → true when the core is the analog input core in a compatible version
// and has been restarted; false (logged) otherwise.
[[nodiscard]] bool adc_init();
// adc_enable: conversion on (non-zero) or off, in bit 0 of the control register.
void adc_enable(int on);
// adc_reInit → always true: conversion off, then on.
bool adc_reInit();
ipcore_id_t adc_getID();
ipcore_version_t adc_getVersion();

// The getters → volts of channel 0..31 (0.0 for any other channel, which is logged
// and reads nothing). While the supply is not good, or a hold is set, each gives
// the value it read last (0.0 before its first reading); the bypass getter ignores
// the hold.
float adc_getVoltageTS(uint16_t channel);            // filtered
float adc_getVoltageUnfilTS(uint16_t channel);       // unfiltered
float adc_getVoltageBypassUnfilTS(uint16_t channel); // unfiltered, ignores the hold
// adc_setHold: non-zero holds the filtered and unfiltered getters at their last values.
void adc_setHold(uint8_t flag);

// adc_pullup_set: records the pull-up of port 0..15 of bank 1..2 as on or off and
// switches it; a bank or port out of range is logged and changes nothing.
void adc_pullup_set(uint32_t bank, uint32_t port, uint32_t on);
// adc_pullup_reInit → always true: after the supply returned, configures the expanders again (up to
// expander_attempts attempts each) and switches all 32 pull-ups as the image says.
bool adc_pullup_reInit(uint32_t expander_attempts = 1);
// adc_pullup_init → always true: every pull-up recorded off and switched off.
bool adc_pullup_init();
// adc_pullup_image → the image word of bank 1..2 (bit p: port p's pull-up on); 0 for another bank.
uint32_t adc_pullup_image(uint32_t bank);
