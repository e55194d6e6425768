// Unit temperature and life time, once a second from the 1000 ms raster (their only caller). Stored values are
// loaded before anything is written back, so a store that cannot be read is never overwritten with a fresh count.
#include "selfmeas.h"

#include "adc.h"
#include "nvramst.h"
#include "saturate.h"
#include "seram_layout.h"
#include "syslog.h"

// The sensor voltage becomes a temperature by interpolation in this table, then an 8-bit value
// with an offset, the form in which the maximum is compared. Both steps retry loading their stored
// value on each call until it succeeds; meanwhile the temperature is still measured, but the life
// time does not advance. The loaded flags and the second count are plain variables without a lock,
// so the steps must not run concurrently.
const ptc_table_t INT_PTC_TABLE = {
    PTC_POINTS,
    {0.133f, 0.16f, 0.194f, 0.238f, 0.294f, 0.366f, 0.464f, 0.582f, 0.739f, 0.938f, 1.196f, 1.514f, 1.899f, 2.339f,
     2.819f, 3.309f, 3.766f, 4.148f, 4.438f, 4.645f},
    {150.0f, 140.0f, 130.0f, 120.0f, 110.0f, 100.0f, 90.0f, 80.0f, 70.0f, 60.0f, 50.0f, 40.0f, 30.0f, 20.0f, 10.0f, 0.0f,
     -10.0f, -20.0f, -30.0f, -40.0f},
};

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;

bool g_max_loaded = false, g_life_loaded = false;
uint32_t g_life_s = 0;
float g_last_degc = 0.0f;
}  // namespace

// n is the index of the last point, not the number of points: a table of 20 points is searched
// with n = 19.
void utils_binarysearch(float x, const float* xtab, uint16_t n, uint16_t* lo, uint16_t* hi) {
  uint16_t l = 0, h = n;
  if (x <= xtab[0]) {
    h = 0;
  } else if (x >= xtab[n]) {
    l = n;
  } else {
    // Throughout the loop xtab[l] <= x < xtab[h]. For 0.75 V in INT_PTC_TABLE, h drops to 9, then
    // l climbs through 4, 6 and 7 to 8, leaving neighbours 8 and 9.
    while (h - l > 1) {
      const uint16_t mid = static_cast<uint16_t>((l + h) / 2);
      if (x < xtab[mid]) h = mid;
      else l = mid;
    }
  }
  *lo = l;
  *hi = h;
}

bool utils_lookup(float* result, const float* ytab, float x, const float* xtab, uint16_t n) {
  uint16_t lo = 0, hi = 0;
  utils_binarysearch(x, xtab, n, &lo, &hi);
  float slope = 0.0f;
  // A single-point table yields its only value; this test comes first because later branches would
  // read xtab[1].
  if (n == 0) {
    slope = 0.0f;
  } else if (lo != hi && xtab[hi] > xtab[lo]) {
    // For 0.75 V the slope is (60 - 70) / (0.938 - 0.739), about -50.3 °C per volt, giving about
    // 69.4 °C.
    slope = (ytab[hi] - ytab[lo]) / (xtab[hi] - xtab[lo]);
  } else if (lo == 0 && hi == 0 && xtab[1] > xtab[0]) {
    slope = (ytab[1] - ytab[0]) / (xtab[1] - xtab[0]);
  } else if (lo == n && hi == n && xtab[n] > xtab[n - 1]) {
    slope = (ytab[n] - ytab[n - 1]) / (xtab[n] - xtab[n - 1]);
  } else {
    SYSLOGX_LIMITED(PRIO_ERROR, "utils_lookup() invalid code path");
    *result = ytab[lo];
    return false;
  }
  *result = ytab[lo] + slope * (x - xtab[lo]);
  return true;
}

void tecu_meas_1s() {
  if (!g_max_loaded) {
    float stored = 0.0f;
    if (nvramst_get_maxTECU(&stored) == 0) {
      g_max_loaded = true;
      lttecu_max = saturate<uint8_t>(stored + TECU_OFFSET, 255);
    } else {
      SYSLOGX_LIMITED(PRIO_ERROR, "tecu_meas_1s: stored maximum temperature not readable, not updated");
    }
  }
  const float v = adc_getVoltageTS(POWER_CH_PTC);
  // Negating the range test makes a NaN voltage a fault too; t then keeps the substitute
  // temperature.
  const bool fault = !(v >= TECU_SENSOR_MIN_V && v <= TECU_SENSOR_MAX_V);
  float t = TECU_FAULT_DEGC;
  if (!fault)
    (void)utils_lookup(&t, INT_PTC_TABLE.degc, v, INT_PTC_TABLE.volts, static_cast<uint16_t>(INT_PTC_TABLE.count - 1));
  g_last_degc = t;
  utecu_core = saturate<uint16_t>(v * 1000.0f, 65535);
  tecu_core = saturate<uint8_t>(t + TECU_OFFSET, 255);
  // A reading below -40 °C shows 0 and so never counts as a new maximum.
  if (!fault && g_max_loaded && lttecu_max < tecu_core) {
    lttecu_max = tecu_core;
    // Taken back from the 8-bit variable, so the stored maximum matches what was published.
    float degc = static_cast<float>(tecu_core) - TECU_OFFSET;
    (void)nvramst_set_maxTECU(&degc);
  }
}

void ltecu_meas_1s() {
  if (!g_life_loaded) {
    uint32_t s = 0;
    if (nvramst_get_lifeTime(&s) != 0) {
      SYSLOGX_LIMITED(PRIO_ERROR, "ltecu_meas_1s: stored life time not readable, not counted");
      return;
    }
    g_life_loaded = true;
    g_life_s = s;
  }
  // The count stops at its largest value, as wrapping would restart the life time at 0.
  if (g_life_s != UINT32_MAX) g_life_s++;
  // At 360 s per unit, 3600 s show as 10; the display stops at 65535 while the seconds keep
  // counting.
  const uint32_t units = g_life_s / LTECU_S_PER_UNIT;
  ltecu = static_cast<uint16_t>(units > 65535 ? 65535 : units);
  (void)nvramst_set_lifeTime(&g_life_s);
}

float tecu_meas_last_degc() { return g_last_degc; }

void selfmeas_test_reset() {
  g_max_loaded = g_life_loaded = false;
  g_life_s = 0;
}
