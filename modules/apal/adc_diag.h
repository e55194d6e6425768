// Supervision of the analog inputs: the wiring diagnosis on request and the 100 ms range monitor.
#pragma once

#include <cstdint>

#include "apal_config.h"

// Input classes of the tables (the class code of a board channel in the high byte).
constexpr uint16_t ADC_TYPE_ANALOG = 0x100, ADC_TYPE_DIFF = 0x500, ADC_TYPE_LVDT = 0x600, ADC_TYPE_0x800 = 0x800,
                   ADC_TYPE_HSA = 0xA00;

// Pull-up descriptor: bits 15..22 bank (1..2), bits 23..30 port (0..15), bit 31 configured on.
constexpr uint32_t adc_pullup_desc(uint32_t bank, uint32_t port, uint32_t on) {
  return (bank & 0xFFu) << 15 | (port & 0xFFu) << 23 | (on ? 1u << 31 : 0u);
}
constexpr uint32_t adc_pullup_desc_bank(uint32_t d) { return d >> 15 & 0xFFu; }
constexpr uint32_t adc_pullup_desc_port(uint32_t d) { return d >> 23 & 0xFFu; }
constexpr bool adc_pullup_desc_on(uint32_t d) { return (d >> 31) != 0; }

struct adc_diagnostic_row_t {
  uint16_t type;     // 0 until registered
  uint16_t channel;  // analog channel, 0-based
  uint32_t pullup;   // descriptor
};
struct adc_rangemon_row_t {
  int32_t upper, lower;  // mV, both in range
  uint16_t type;         // 0 until registered
  uint16_t channel;
};
extern adc_diagnostic_row_t Adc_diagnostic[ADC_SUPERVISED_ROWS];
extern adc_rangemon_row_t Adc_RangeMon[ADC_SUPERVISED_ROWS];

// Out-of-range bits, bit n for channel n.
struct adc_range_masks_t {
  uint32_t ana_below, ana_above;
  uint8_t diff_below, diff_above, lvdt_below, lvdt_above;
};
adc_range_masks_t adc_rangemon_masks();

// adc_diagnostic_ini: registers row index (an index from 34 on is ignored) and resets
// adc_diagnostic_state; a type other than analog, differential, LVDT or high-speed analog is
// logged and registers nothing.
void adc_diagnostic_ini(uint32_t index, uint16_t type, uint16_t channel, uint32_t pullup);
// adc_diagnostic_100ms: starts one diagnosis task when ADC_DIAGNOSTIC (active page) went 0 → 1
// and none runs.
void adc_diagnostic_100ms();
// adc_diagnostic_task: the diagnosis itself (body of r_adcDiagTask); ends at once unless the
// caller claimed the running flag through adc_diagnostic_claim.
void adc_diagnostic_task();
// adc_diagnostic_claim → true when no diagnosis ran and the caller now owns the running flag.
bool adc_diagnostic_claim();
// adc_diagnostic_running → true while a diagnosis is claimed or runs.
bool adc_diagnostic_running();
// adc_diagnostic_verdict → the error type of an input that reads w_mv with its pull-up on and
// o_mv with it off (6 short to ground, 5 short to battery, 7 open line), or 0 for a sound one.
uint32_t adc_diagnostic_verdict(float w_mv, float o_mv);
// adc_diagnostic_wait4PullUp: waits ticks base ticks for switched pull-ups to settle.
void adc_diagnostic_wait4PullUp(int ticks);

// adc_rangemon_ini: registers row index (from 34 on ignored); a type other than 0x100, 0x500,
// 0x600, 0x800 or 0xA00 is logged and registers nothing.
void adc_rangemon_ini(uint32_t index, uint16_t type, uint16_t channel, int32_t upper, int32_t lower);
void adc_rangemon_enable();
void adc_rangemon_disable();
// adc_rangemon_100ms: while enabled, raises or clears each registered input's range error.
void adc_rangemon_100ms();
