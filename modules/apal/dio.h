// The board's digital inputs and outputs as logical numbers over GPIO pins, their start-up configuration and the 100 ms copy of the binary inputs.
#pragma once

#include <cstdint>

#include "apal_config.h"
#include "seram_layout.h"
#include "xgpiops.h"

// Code of a board input in the data set: high byte its class, low byte the 1-based input number
// (a digital input 0x03nn is dio_in_t nn - 1).
using board_channel_t = uint16_t;

enum dio_in_t : uint32_t {
  DIO_IN_LAPTRIGGER, DIO_IN_SUPPLY_ON, DIO_IN_SUPPLY_ON_2, DIO_IN_TELE_STATUS,
  DIO_IN_SENS_5V_1_OK, DIO_IN_SENS_5V_2_OK, DIO_IN_SENS_5V_3_OK, DIO_IN_SENS_5V_4_OK,
  DIO_IN_SENS_10V_OK, DIO_IN_SENS_12V_OK, DIO_IN_BIN1, DIO_IN_BIN2, DIO_IN_BIN3, DIO_IN_BIN4,
};
static_assert(DIO_IN_BIN4 + 1 == DIO_INPUTS);

enum dio_out_t : uint32_t {
  DIO_OUT_0, DIO_OUT_1, DIO_OUT_2, DIO_OUT_3, DIO_OUT_NONE,
  DIO_OUT_SENS_5V_1_EN, DIO_OUT_SENS_5V_2_EN, DIO_OUT_SENS_5V_3_EN, DIO_OUT_SENS_5V_4_EN,
  DIO_OUT_SENS_10V_EN, DIO_OUT_SENS_12V_EN, DIO_OUT_11,
};
static_assert(DIO_OUT_11 + 1 == DIO_OUTPUTS);

// digital_ioIn → the level (0 or 1) on the pin of input 0..13; another number is logged and reads 0.
uint8_t digital_ioIn(uint32_t input);
// digital_ioOut: drives the pin of output 0..11 to level (bit 0); output 4 has no pin and does
// nothing; another number is logged and changes nothing.
void digital_ioOut(uint32_t output, uint32_t level);

// gpio_ini → true with the block's configuration and instance made, every output pin at 0 and
// driven, every input pin an input; false (logged) when either cannot be made, also on a
// second call.
[[nodiscard]] bool gpio_ini();
// gpioConfig_ini → the configuration, made once; nullptr (logged) when it already exists or
// cannot be allocated.
XGpioPs_Config* gpioConfig_ini(uint16_t device_id, uint64_t base);
// gpioConfigPtr_Get / gpioInstancePtr_Get → the configuration / the instance; nullptr (logged)
// while there is none.
XGpioPs_Config* gpioConfigPtr_Get();
XGpioPs* gpioInstancePtr_Get();

// rev_in_vkt_100ms: the 100 ms step; B_rev1..B_rev4 take the levels of inputs 10..13.
void rev_in_vkt_100ms();

// ---- test interface -------------------------------------------------------
// gpio_test_reset: forgets configuration and instance, so that a test can start the chain again.
void gpio_test_reset();
