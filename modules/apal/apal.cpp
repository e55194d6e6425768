// The board's start-up chain and the names of its result codes.
#include "apal.h"

#include <cstdio>

#include "adc.h"
#include "dio.h"
#include "ecfv.h"
#include "max7301.h"
#include "mpwm.h"
#include "rotspeed.h"
#include "spi.h"
#include "syslog.h"
#include "tle6232.h"
#include "tsyn.h"

// Looked up by numeric code, so the order must match apal_result_t: code 3 gives
// "APAL_INIT_ADC_ERROR". The size is fixed in the header, so a name left out still compiles,
// shifting the later names and leaving a null last entry.
const char* const apal_err_codes[APAL_ERR_CODES] = {
    "APAL_INIT_OK", "APAL_INIT_WRONG_VERSION", "APAL_INIT_FST_ERROR", "APAL_INIT_ADC_ERROR",
    "APAL_INIT_ISR_ERROR", "APAL_INIT_POWER_ERROR", "APAL_INIT_GPIO_ERROR", "APAL_INIT_FPGA_ERROR",
    "APAL_INIT_FPGA_ADR_ERROR", "APAL_INIT_PWMOUT_ERROR", "APAL_INIT_SPI_ERROR", "APAL_INIT_NR636_ERROR",
    "APAL_INIT_TLE6232_ERROR", "APAL_INIT_MAX7301_ERROR", "APAL_INIT_NR527_ERROR", "APAL_INIT_NR418_ERROR",
    "APAL_INIT_ROTATIONALSPEED_ERROR", "APAL_INIT_PSADC_ERROR", "APAL_INIT_SCADC_ERROR", "APAL_INIT_NS852_ERROR",
    "APAL_INIT_NS741_ERROR", "APAL_INIT_TSYN_ERROR", "APAL_INIT_TSTP_ERROR", "APAL_INIT_WDOG_ERROR",
    "APAL_INIT_DIAGMUX_ERROR", "APAL_INIT_NVRAMST_ERROR", "APAL_INIT_PULLUP_ERROR", "APAL_INIT_UART_ERROR",
    "APAL_INIT_PWMIN_ERROR", "APAL_INIT_PCYL_ERROR", "APAL_INIT_LIN_ERROR", "APAL_INIT_CRASHDUMP_ERROR",
    "APAL_INIT_SYSCALL_ERROR", "APAL_INIT_ONEWIRE_ERROR", "APAL_INIT_APIX_ERROR", "APAL_INIT_SLED_ERROR",
};

// A failing step leaves the earlier ones started; nothing is rolled back here.
int apalInitInt() {
  if (!gpio_ini()) return APAL_INIT_GPIO_ERROR;
  if (!ecfv_init()) return APAL_INIT_WRONG_VERSION;
  if (!time_init()) return APAL_INIT_TSYN_ERROR;
  if (!adc_init()) return APAL_INIT_ADC_ERROR;
  // SPI has to be up before the chips driven over it: the MAX7301 expanders next and the TLE6232
  // further down.
  if (!spi_IOInit()) return APAL_INIT_SPI_ERROR;
  if (!max7301_Init()) return APAL_INIT_MAX7301_ERROR;
  // The pull-ups hang on expander ports, so switching them all off needs the expanders configured
  // first.
  if (!adc_pullup_init()) return APAL_INIT_PULLUP_ERROR;
  if (!PwmOut_Init()) return APAL_INIT_PWMOUT_ERROR;
  if (!tle6232_init()) return APAL_INIT_TLE6232_ERROR;
  if (!RotationalSpeed_Init()) return APAL_INIT_ROTATIONALSPEED_ERROR;
  return APAL_INIT_OK;
}

int apalInit() {
  int rc = apalInitInt();
  if (rc != APAL_INIT_OK) {
    // The bounds keep a code outside 1..35 from indexing the table; it is reported as "?", while
    // the caller still gets the number itself.
    const char* name = (rc > 0 && rc < APAL_ERR_CODES) ? apal_err_codes[rc] : "?";
    printf("failed to initialize apal! Return Code: %s\n", name);
    syslogx(147, "apalInit() failed! (error code: %s)!", name);
  }
  return rc;
}
