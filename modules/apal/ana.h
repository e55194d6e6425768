// The analog input voltages as measurable variables, published every 100 ms.
#pragma once

#include "apal_config.h"
#include "seram_layout.h"

// Unfiltered volts of the board's analog inputs 1..26 (channels 0..25), one 32-bit
// float each from 0x40010 of the signal page on. ana01 is the signal page's own;
// the others are defined here until the signal page holds them.
extern float ana02, ana03, ana04, ana05, ana06, ana07, ana08, ana09, ana10, ana11, ana12, ana13, ana14,
    ana15, ana16, ana17, ana18, ana19, ana20, ana21, ana22, ana23, ana24, ana25, ana26;

// ana_100ms: the 100 ms step; each ana variable takes its channel's unfiltered voltage.
void ana_100ms();
