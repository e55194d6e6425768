// The board's start-up chain: every board driver started in a fixed order, with the result code of the first failing step.
#pragma once

#include "apal_config.h"

// Result codes of the chain (their names in apal_err_codes).
enum apal_result_t : int {
  APAL_INIT_OK, APAL_INIT_WRONG_VERSION, APAL_INIT_FST_ERROR, APAL_INIT_ADC_ERROR, APAL_INIT_ISR_ERROR,
  APAL_INIT_POWER_ERROR, APAL_INIT_GPIO_ERROR, APAL_INIT_FPGA_ERROR, APAL_INIT_FPGA_ADR_ERROR,
  APAL_INIT_PWMOUT_ERROR, APAL_INIT_SPI_ERROR, APAL_INIT_NR636_ERROR, APAL_INIT_TLE6232_ERROR,
  APAL_INIT_MAX7301_ERROR, APAL_INIT_NR527_ERROR, APAL_INIT_NR418_ERROR, APAL_INIT_ROTATIONALSPEED_ERROR,
  APAL_INIT_PSADC_ERROR, APAL_INIT_SCADC_ERROR, APAL_INIT_NS852_ERROR, APAL_INIT_NS741_ERROR,
  APAL_INIT_TSYN_ERROR, APAL_INIT_TSTP_ERROR, APAL_INIT_WDOG_ERROR, APAL_INIT_DIAGMUX_ERROR,
  APAL_INIT_NVRAMST_ERROR, APAL_INIT_PULLUP_ERROR, APAL_INIT_UART_ERROR, APAL_INIT_PWMIN_ERROR,
  APAL_INIT_PCYL_ERROR, APAL_INIT_LIN_ERROR, APAL_INIT_CRASHDUMP_ERROR, APAL_INIT_SYSCALL_ERROR,
  APAL_INIT_ONEWIRE_ERROR, APAL_INIT_APIX_ERROR, APAL_INIT_SLED_ERROR,
};
static_assert(APAL_INIT_SLED_ERROR + 1 == APAL_ERR_CODES);

// Names of the result codes, by code.
extern const char* const apal_err_codes[APAL_ERR_CODES];

// apalInitInt → APAL_INIT_OK, or the code of the first step that failed (no later step runs).
[[nodiscard]] int apalInitInt();
// apalInit → as apalInitInt; a failure is also printed and logged with the code's name.
[[nodiscard]] int apalInit();
