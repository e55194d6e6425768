// Supply supervision. The 1 ms step is the only writer of the flag and the counter; the re-application of the pull-ups
// after a supply return takes about a hundred SPI transfers, so a task of its own does it and the raster only asks.
#include "power.h"

#include <atomic>
#include <cstdio>

#include "adc.h"
#include "apal_config.h"
#include "dio.h"
#include "drive.h"
#include "max7301.h"
#include "rtos.h"
#include "saturate.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_DEBUG = 151;

std::atomic<uint8_t> g_pwr_good{1};
uint32_t g_on_cnt = 0; // 1 ms raster only
std::atomic<uint32_t> g_restores{0};
char g_restorer[32] = ""; // the task of the last re-application (tests ask)

void restore(uint32_t expander_attempts) {
  (void)adc_pullup_reInit(expander_attempts);
  const char* who = taskName(0);
  snprintf(g_restorer, sizeof g_restorer, "%s", who ? who : "?");
  g_restores.fetch_add(1);
}
uint8_t g_usb_last[2] = {POWER_USB_UNKNOWN, POWER_USB_UNKNOWN}; // 10 ms raster only

// The restore task: waits for a supply return, then configures the expanders and switches the
// pull-ups again.
std::atomic<SEM_ID> g_restore_sem{nullptr};
long restore_task(long, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    SEM_ID s = g_restore_sem.load();
    if (!s || semTake(s, WAIT_FOREVER) != OK) return 0;
    restore(MAX7301_INIT_ATTEMPTS); // a transfer lost on a busy bus must not shut the pull-ups off
  }
}

// The task is made at the first supply return; should that fail the pull-ups are re-applied in
// the raster itself, late rather than never.
void request_restore() {
  SEM_ID s = g_restore_sem.load();
  if (!s) {
    s = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    if (s && taskSpawn(POWER_RESTORE_TASK, POWER_RESTORE_PRIORITY, VX_FP_TASK, POWER_RESTORE_STACK, restore_task, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0) != TASK_ID_ERROR) {
      g_restore_sem.store(s);
    } else {
      if (s) (void)semDelete(s);
      s = nullptr;
      SYSLOGX_LIMITED(PRIO_ERROR, "power_vkt_1ms: no task \"%s\" for the pull-ups, re-applied in the raster",
                      POWER_RESTORE_TASK);
    }
  }
  if (s) (void)semGive(s);
  else restore(1);
}
}  // namespace

void power_vkt_1ms() {
  if (digital_ioIn(DIO_IN_SUPPLY_ON_2)) {
    if (g_on_cnt != 0) {
      g_on_cnt--;
      if (g_on_cnt == POWER_REINIT_AT) {
        (void)adc_reInit();
        request_restore();
      }
    } else {
      g_pwr_good.store(1);
      b_pwr_good = 1;
    }
    return;
  }
  g_pwr_good.store(0);
  b_pwr_good = 0;
  if (g_on_cnt == 0)
    syslogx(PRIO_DEBUG, "power_vkt_1ms: power false detected (ON >= %dms), reset on_cnt to %d",
            static_cast<int>(POWER_ON_DEBOUNCE_MS), static_cast<int>(POWER_ON_DEBOUNCE_MS));
  else if (g_on_cnt != POWER_ON_DEBOUNCE_MS)
    syslogx(PRIO_DEBUG, "power_vkt_1ms: power false (re-)detected (ON for %dms), set on_cnt from %d to %d",
            static_cast<int>(POWER_ON_DEBOUNCE_MS - g_on_cnt), static_cast<int>(g_on_cnt),
            static_cast<int>(POWER_ON_DEBOUNCE_MS));
  g_on_cnt = POWER_ON_DEBOUNCE_MS;
}

uint8_t power_getPwrGood() { return g_pwr_good.load(std::memory_order_relaxed); }

void uecu_meas_1ms() { ub = saturate<uint8_t>(adc_getVoltageTS(POWER_CH_BATTERY) * POWER_BATTERY_DIVIDER * 10.0f, 255); }

void iecu_meas_10ms() {
  iecu_unit = saturate<uint16_t>(adc_getVoltageTS(POWER_CH_CURRENT) * 2.0f * 100.0f, 65535);
}

void iusb_meas_10ms() {}

void sensor_pwr_10ms() {
  const uint8_t* const enables[POWER_SENSOR_SUPPLIES] = {&SENS_5V_1_ENABLE, &SENS_5V_2_ENABLE, &SENS_5V_3_ENABLE,
                                                         &SENS_5V_4_ENABLE, &SENS_10V_ENABLE,  &SENS_12V_ENABLE};
  for (uint32_t i = 0; i < POWER_SENSOR_SUPPLIES; i++)
    digital_ioOut(DIO_OUT_SENS_5V_1_EN + i, seram_active(*enables[i]) != 0 ? 1 : 0);
  const uint8_t usb[2] = {seram_active(USB_RESET), seram_active(USB_REG_RESET)};
  for (int k = 0; k < 2; k++)
    if (usb[k] != g_usb_last[k]) {
      g_usb_last[k] = usb[k];
      (void)usbMon_resetRequest(k + 1, usb[k]);
    }
  uint8_t* const status[POWER_SENSOR_SUPPLIES] = {&sens_5V_1_curr, &sens_5V_2_curr, &sens_5V_3_curr,
                                                  &sens_5V_4_curr, &sens_10V_curr,  &sens_12V_curr};
  for (uint32_t i = 0; i + 1 < POWER_SENSOR_SUPPLIES; i++) *status[i] = digital_ioIn(DIO_IN_SENS_5V_1_OK + i);
  *status[POWER_SENSOR_SUPPLIES - 1] = digital_ioIn(DIO_IN_SENS_12V_OK) ? 0 : 1; // this status line is active low
}

uint32_t power_on_count() { return g_on_cnt; }
uint32_t power_restores_done() { return g_restores.load(); }
const char* power_restore_task() { return g_restorer; }

void power_test_reset() {
  g_pwr_good.store(1);
  b_pwr_good = 1;
  g_on_cnt = 0;
  g_usb_last[0] = g_usb_last[1] = POWER_USB_UNKNOWN;
}
