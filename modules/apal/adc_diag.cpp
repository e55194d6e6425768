// Wiring diagnosis of the analog inputs (pull-up switched against its configured state) and their range monitor.
#include "adc_diag.h"

#include <atomic>
#include <cmath>

#include "adc.h"
#include "adc_fifo.h"
#include "awm_man.h"
#include "clock.h"
#include "error_mgr.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

adc_diagnostic_row_t Adc_diagnostic[ADC_SUPERVISED_ROWS] = {};
adc_rangemon_row_t Adc_RangeMon[ADC_SUPERVISED_ROWS] = {};

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_ERROR19 = 155, PRIO_INFO19 = 158;

std::atomic<bool> g_running{false};
std::atomic<uint8_t> g_rangemon_active{0};
uint8_t g_last_request = 0;  // ADC_DIAGNOSTIC as the previous 100 ms step saw it
adc_range_masks_t g_masks = {};

bool type_diagnosable(uint16_t t) {
  return t == ADC_TYPE_ANALOG || t == ADC_TYPE_DIFF || t == ADC_TYPE_LVDT || t == ADC_TYPE_HSA;
}
bool type_ranged(uint16_t t) { return type_diagnosable(t) || t == ADC_TYPE_0x800; }

int ticks_at_least_1(int divisor) {
  const int t = sysClkRateGet() / divisor;
  return t < 1 ? 1 : t;
}

// Mean of the readings in mV, one every 10 ms, read past the hold.
float mean_mv(uint16_t channel) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < ADC_DIAG_READINGS; i++) {
    sum += adc_getVoltageBypassUnfilTS(channel) * 1000.0f;
    (void)taskDelay(ticks_at_least_1(100));
  }
  return sum / static_cast<float>(ADC_DIAG_READINGS);
}

bool near_0(float mv) { return mv >= -ADC_DIAG_NEAR_0_MV && mv <= ADC_DIAG_NEAR_0_MV; }
bool near_5v(float mv) { return mv >= ADC_DIAG_5V_LOW_MV && mv <= ADC_DIAG_5V_HIGH_MV; }

long diag_task_entry(long, long, long, long, long, long, long, long, long, long) {
  adc_diagnostic_task();
  return 0;
}

// A mV value as the monitor compares it: truncated, limited to the 32-bit range.
int32_t whole_mv(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// One input against its limits; bits is the width of its class's masks (a channel beyond it
// has no bit, so its error is raised but never cleared here).
void range_check(const adc_rangemon_row_t& r, int32_t x, uint32_t bits, uint32_t path, uint32_t& below,
                 uint32_t& above) {
  const uint32_t m = r.channel < bits ? 1u << r.channel : 0u;
  if (x < r.lower) {
    below |= m;
    above &= ~m;
    (void)error_mgr_set(path, ADC_ERR_BELOW, 0);
  } else if (x <= r.upper) {
    if ((below | above) & m) {
      below &= ~m;
      above &= ~m;
      (void)error_mgr_clear(path);
    }
  } else {
    above |= m;
    below &= ~m;
    (void)error_mgr_set(path, ADC_ERR_ABOVE, 0);
  }
}

void range_check_small(const adc_rangemon_row_t& r, uint32_t path, uint8_t& below8, uint8_t& above8) {
  uint32_t below = below8, above = above8;
  range_check(r, 0, ADC_RANGE_SMALL_BITS, path, below, above);  // no such inputs on this board: 0 mV
  below8 = static_cast<uint8_t>(below);
  above8 = static_cast<uint8_t>(above);
}
}  // namespace

uint32_t adc_diagnostic_verdict(float w_mv, float o_mv) {
  if (near_0(w_mv)) return ADC_ERR_SHORT_GND;
  if (near_5v(o_mv)) return ADC_ERR_SHORT_BAT;
  if (near_0(o_mv) && near_5v(w_mv)) return ADC_ERR_OPEN;
  return 0;
}

void adc_diagnostic_ini(uint32_t index, uint16_t type, uint16_t channel, uint32_t pullup) {
  if (index >= ADC_SUPERVISED_ROWS) {
    syslogx(PRIO_ERROR, "adc_diagnostic_ini: no such row %u (>= %u), ignored", index, ADC_SUPERVISED_ROWS);
    return;
  }
  adc_diagnostic_state = 0;
  if (!type_diagnosable(type)) {
    syslogx(PRIO_ERROR, "adc_diagnostic_ini: unsupported type 0x%04x", type);
    return;
  }
  Adc_diagnostic[index] = {type, channel, pullup};
}

bool adc_diagnostic_claim() {
  bool idle = false;
  return g_running.compare_exchange_strong(idle, true);
}

bool adc_diagnostic_running() { return g_running.load(); }

void adc_diagnostic_100ms() {
  const uint8_t request = seram_active(ADC_DIAGNOSTIC);
  // The flag is claimed here, not in the task: a quick 1 → 0 → 1 before the first task ran
  // would otherwise start two diagnoses switching the same pull-ups.
  if (request == 1 && g_last_request == 0 && adc_diagnostic_claim()) {
    syslogx(PRIO_INFO19, "adc_diagnostic: start diagnostic investigations");
    if (taskSpawn("r_adcDiagTask", ADC_DIAG_TASK_PRIORITY, VX_FP_TASK, ADC_DIAG_TASK_STACK, diag_task_entry) ==
        TASK_ID_ERROR) {
      syslogx(PRIO_ERROR19, "adc_diagnostic: start of adcDiagTask task failed!");
      g_running.store(false);
    }
  }
  g_last_request = request;
}

void adc_diagnostic_task() {
  if (!g_running.load()) return;  // nobody claimed a run
  const uint64_t start = tickGet();
  adc_diagnostic_state = 1;
  adc_setHold(1);  // the sampling task and the other readers keep their last values
  for (const adc_diagnostic_row_t& row : Adc_diagnostic) {
    if (row.type != ADC_TYPE_ANALOG) continue;
    const bool configured_on = adc_pullup_desc_on(row.pullup);
    const float a = mean_mv(row.channel);
    adc_pullup_set(adc_pullup_desc_bank(row.pullup), adc_pullup_desc_port(row.pullup), configured_on ? 0 : 1);
    (void)taskDelay(ticks_at_least_1(20));
    const float b = mean_mv(row.channel);
    const uint32_t type = configured_on ? adc_diagnostic_verdict(a, b) : adc_diagnostic_verdict(b, a);
    const uint32_t path = ADC_ERR_PATH_ANA + row.channel;
    if (type != 0) (void)error_mgr_set(path, type, 0);
    else (void)error_mgr_clear(path);
  }
  awm_man_hwt_ini();  // configured pull-ups back, inputs registered again
  adc_setHold(0);
  adc_diagnostic_state = 0;
  const uint64_t ms = (tickGet() - start) * 1000u / static_cast<uint64_t>(sysClkRateGet());
  syslogx(PRIO_INFO19, "adc_diagnostic: end diagnostic investigations after %d ms", static_cast<int>(ms));
  g_running.store(false);
}

void adc_diagnostic_wait4PullUp(int ticks) {
  // In stepped time a caller outside the task set is the test stepping the clock: nobody else
  // would move time on, and the simulated pull-ups switch at once.
  if (plat_clock_is_stepped() && !task_self_is_task()) return;
  (void)taskDelay(ticks);
}

void adc_rangemon_ini(uint32_t index, uint16_t type, uint16_t channel, int32_t upper, int32_t lower) {
  if (index >= ADC_SUPERVISED_ROWS) {
    syslogx(PRIO_ERROR, "adc_rangemon_ini: no such row %u (>= %u), ignored", index, ADC_SUPERVISED_ROWS);
    return;
  }
  if (!type_ranged(type)) {
    syslogx(PRIO_ERROR, "adc_rangemon_ini: unsupported type 0x%4x", type);
    return;
  }
  Adc_RangeMon[index] = {upper, lower, type, channel};
}

void adc_rangemon_enable() { g_rangemon_active.store(1); }
void adc_rangemon_disable() { g_rangemon_active.store(0); }

adc_range_masks_t adc_rangemon_masks() { return g_masks; }

void adc_rangemon_100ms() {
  if (!g_rangemon_active.load()) return;
  for (const adc_rangemon_row_t& r : Adc_RangeMon) {
    switch (r.type) {
      case ADC_TYPE_ANALOG:
        range_check(r, whole_mv(adc_get_adc_unfil_newest(r.channel)), ADC_RANGE_ANA_BITS,
                    ADC_ERR_PATH_ANA + r.channel, g_masks.ana_below, g_masks.ana_above);
        break;
      case ADC_TYPE_DIFF:
        range_check_small(r, ADC_ERR_PATH_DIFF + r.channel, g_masks.diff_below, g_masks.diff_above);
        break;
      case ADC_TYPE_LVDT:
        range_check_small(r, ADC_ERR_PATH_LVDT + r.channel, g_masks.lvdt_below, g_masks.lvdt_above);
        break;
      default: break;
    }
  }
}
