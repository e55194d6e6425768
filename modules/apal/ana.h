// The analog input voltages as measurable variables, published every 100 ms.
#pragma once

#include "apal_config.h"
#include "seram_layout.h"

// Unfiltered volts of the board's analog inputs 1..26 (channels 0..25): ana01..ana26,
// one 32-bit float each from 0x40010 of the signal page on.

// ana_100ms: the 100 ms step; each ana variable takes its channel's unfiltered voltage.
void ana_100ms();
