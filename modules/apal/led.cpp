// Measurement status LED: the word is changed by several tasks and evaluated by the 100 ms raster, which alone keeps
// the last evaluated word and hands the pattern to the platform process.
#include "led.h"

#include "applcomm.h"
#include "seram_layout.h"

std::atomic<uint32_t> meas_led_status{0};

namespace {
constexpr uint32_t PATTERN_OFF = 0;
uint32_t g_last = 0;                 // word at the last evaluation (100 ms raster only)
std::atomic<uint8_t> g_direct{0};    // direct control on
}  // namespace

void led_init() { meas_led_status.store(LED_STATUS_AT_START); }

uint32_t meas_led_set_status(uint32_t bits) { return meas_led_status.fetch_or(bits) | bits; }
void meas_led_clr_status(uint32_t bits) { meas_led_status.fetch_and(~bits); }
uint32_t stateCtrl_getState() { return meas_led_status.load(); }
uint8_t stateCtrl_getStateBit(uint32_t word, uint32_t bit) { return (word & bit) ? 1 : 0; }

int led_pattern(uint32_t w) {
  if (w & LED_REMOTE_FLASH) return (w & LED_REMOTE_PHASE2) ? 3 : (w & LED_REMOTE_PHASE1) ? 1 : 2;
  if (!(w & LED_DRIVES_READY)) return -1;
  if (!(w & LED_RUNNING)) return 6;
  const bool cond = w & LED_CONDITIONS;
  if ((w & LED_DATA) && (w & LED_LISTS)) return cond ? 7 : 8;
  return cond ? 4 : 5;
}

void led_display_measapp() {
  const uint32_t w = meas_led_status.load();
  if (w == g_last) return;
  g_last = w;
  const uint8_t ok = static_cast<uint8_t>(w >> LED_STATECTRL_SHIFT);
  statectrl_ok = ok;
  statectrl_err = static_cast<uint8_t>(ok ^ 0xFF);
  const int p = led_pattern(w);
  if (p >= 0) (void)applComm_setBlink(0, static_cast<uint32_t>(p));
}

void led_display() {
  if (g_direct.load() == 0) led_display_measapp();
}

void led_display_direct(uint8_t on, uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t was = g_direct.exchange(on ? 1 : 0);
  if (!on) {
    if (was) (void)applComm_setBlink(0, PATTERN_OFF);
    return;
  }
  const uint32_t p = (a && b) ? 6 : a ? 3 : b ? 9 : c ? 12 : PATTERN_OFF;
  (void)applComm_setBlink(0, p);
}
