// Input hardware set-up for the configured channels, and the board input readers of the modules.
#include "adc.h"
#include "adc_diag.h"
#include "adc_fifo.h"
#include "pin_config.h"
#include "awm_man.h"
#include "clock.h"
#include "dio.h"
#include "error_mgr.h"
#include "rotspeed.h"

namespace {
// Prepares the analog and speed inputs that the pin configuration enables, and reads board inputs
// by a 16-bit code. Set-up runs with range monitoring off, records an error for an input that is
// used but disabled, and waits for the pull-ups to settle before monitoring starts. The readers
// split the code that board_code builds and call the matching driver. first_call limits the
// clearing of old input errors to the first run.
uint8_t first_call = 1;

// The low byte is the one-based input number: class 2, input 3 gives 0x0203.
uint16_t board_code(uint16_t cls, uint32_t input) { return static_cast<uint16_t>(cls << 8 | input); }
}  // namespace

void awm_man_hwt_ini() {
  adc_rangemon_disable();
  uint32_t bank = 1, port = 0;
  for (uint32_t j = 1; j <= ADC_ANA_INPUTS; j++) {
    if (port >= PULLUP_PORTS) {
      bank++;
      port = 0;
    }
    const bool used = awm_man_typechan_used(board_code(BOARD_CLASS_ANALOG, j));
    if (!pinConfig_getAnaEnabled(j - 1)) {
      if (used) (void)error_mgr_set(AWM_ERR_PATH_ANA1 + j - 1, AWM_ERR_TYPE_NOT_CONFIGURED, 0);
      continue;
    }
    if (first_call) (void)error_mgr_clear(AWM_ERR_PATH_ANA1 + j - 1);
    adc_pullup_set(bank, port, CfgMat_HWTindex[j - 1] & 1u);
    if (used) {
      const uint16_t ch = static_cast<uint16_t>(j - 1);
      adc_rangemon_ini(j - 1, ADC_TYPE_ANALOG, ch, CfgMat_HWTRangeMonUpper[j - 1], CfgMat_HWTRangeMonLower[j - 1]);
      adc_diagnostic_ini(j - 1, ADC_TYPE_ANALOG, ch, adc_pullup_desc(bank, port, CfgMat_HWTindex[j - 1] & 1u));
    }
    // Disabled inputs skip this step, so enabled ones take consecutive ports.
    port++;
  }
  for (uint32_t k = 0; k < ADC_SPEED_INPUTS; k++) {
    if (!pinConfig_getRevEnabled(k)) {
      if (awm_man_typechan_used(board_code(BOARD_CLASS_FREQ, k + 1)))
        (void)error_mgr_set(AWM_ERR_PATH_REV1 + k, AWM_ERR_TYPE_NOT_CONFIGURED, 0);
      continue;
    }
    if (first_call) (void)error_mgr_clear(AWM_ERR_PATH_REV1 + k);
    RotationalSpeed_InitChan(k, REV_ZMIN, REV_TMAX_S, REV_TMIN_S, REV_FILTER_TH, REV_FILTER_HY, REV_EDGE);
    const uint16_t hwt = CfgMat_HWTindex[AWM_HWT_SPEED_FIRST + k];
    // Bit 0 wins over bit 1: values 1 and 3 give type 2, value 2 gives type 1.
    RotationalSpeed_SetChanType(k, (hwt & 1u) ? 2 : (hwt & 2u) ? 1 : 0);
  }
  // About a tenth of a second in ticks, at least 2. The division truncates first: a rate of 1000
  // gives 100, 50 gives 4.
  const int settle = 2 * (sysClkRateGet() / 20);
  adc_diagnostic_wait4PullUp(settle < 2 ? 2 : settle);
  adc_rangemon_enable();
  first_call = 0;
}

float awm_get_channel(uint16_t code) {
  const uint16_t input = static_cast<uint16_t>((code & 0xFF) - 1);
  switch (code >> 8) {
    case BOARD_CLASS_ANALOG: return adc_get_adc_unfil_sync(input);
    case BOARD_CLASS_FREQ:
    case BOARD_CLASS_SPEED: return adc_get_frqchannel_sync(input);
    case BOARD_CLASS_DIGITAL: return (code & 0xFF) != 0 && digital_ioIn(input) ? 1.0f : 0.0f;
    default: return 0.0f;
  }
}

float awm_get_filt_channel(uint16_t code) {
  if (code >> 8 == BOARD_CLASS_ANALOG) return adc_get_adcchannel_sync(static_cast<uint16_t>((code & 0xFF) - 1));
  return awm_get_channel(code);
}

float awm_man_adc_get_raw(uint16_t chan) {
  const uint16_t code = awm_man_get_adc_chan(chan);
  // Code 0 means no board input and is also what a channel number outside the table gets.
  return code == 0 ? 0.0f : awm_get_channel(code);
}
float awm_man_rev_get_raw(uint16_t chan) { return awm_man_adc_get_raw(chan); }
