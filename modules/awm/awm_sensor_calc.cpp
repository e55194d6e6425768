// The sensor modules' arithmetic: curve and multiplexer look-ups, rounding, saturating output writes, source conversion.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "awm_sensor.h"
#include "awm_upn.h"
#include "syslog.h"

// Does the arithmetic behind the sensor measurements and keeps no values between calls. The search
// reports where x lies through lo and hi, and both look-ups branch on that: hi 0 is the lower end,
// lo n - 1 the upper end, otherwise the two are neighbours. The point count must be at least 1 and
// the x values ascending. The remaining functions turn a computed double into an output type, or a
// received network value into a physical one.
void awm_0x02_binarysearch(const float* xs, uint16_t n, float x, uint16_t* lo, uint16_t* hi) {
  const uint16_t m = static_cast<uint16_t>(n - 1);
  *lo = 0;
  *hi = m;
  if (x <= xs[0]) {
    *hi = 0;
  } else if (x >= xs[m]) {
    *lo = m;
  } else {
    // Holds xs[lo] <= x < xs[hi] until the two are neighbours. For points 0, 10, 20, 30 and x =
    // 12, lo becomes 1, then hi becomes 2.
    while (*hi - *lo > 1) {
      const uint16_t mid = static_cast<uint16_t>((*lo + *hi) / 2);
      if (x < xs[mid]) *hi = mid;
      else *lo = mid;
    }
  }
}

float awm_0x02_lookup(const float* xs, const float* ys, uint16_t n, float x) {
  const uint16_t m = static_cast<uint16_t>(n - 1);
  // A single point has no slope, and the end cases below would read a second one.
  if (m == 0) return ys[0];
  uint16_t lo, hi;
  awm_0x02_binarysearch(xs, n, x, &lo, &hi);
  // With these defaults the result is ys[lo] if no branch sets a slope.
  float dy = 0.0f, dx = 1.0f;
  if (xs[hi] > xs[lo]) {
    dy = ys[hi] - ys[lo];
    dx = xs[hi] - xs[lo];
  } else if (hi == 0) {
    dy = ys[1] - ys[0];
    dx = xs[1] - xs[0];
  } else if (lo == m) {
    dy = ys[m] - ys[m - 1];
    dx = xs[m] - xs[m - 1];
  } else {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x02_lookup() invalid code path");
  }
  // Points (0, 0) and (10, 50) with x = 12 give lo = 1 and slope 5, so 50 + 5 * 2 = 60.
  return ys[lo] + dy / dx * (x - xs[lo]);
}

float awm_0x03_lookup(const float* xs, const float* ys, uint16_t n, float x) {
  const uint16_t m = static_cast<uint16_t>(n - 1);
  if (m == 0) return ys[0];
  uint16_t lo, hi;
  awm_0x02_binarysearch(xs, n, x, &lo, &hi);
  if (hi == 0) {
    // Written as a negated comparison so that a NaN set point also ends here, before the division.
    if (!(xs[1] > xs[0])) return ys[0];
    // Measured downwards from the first point: set points 10 and 20, y 1 and 3, x = 5 give t = 0.5
    // and the result 0.
    const float t = (xs[0] - x) / (xs[1] - xs[0]);
    return ys[0] - t * (ys[1] - ys[0]);
  }
  if (lo == m) {
    if (!(xs[m] > xs[m - 1])) return ys[m];
    const float t = (x - xs[m]) / (xs[m] - xs[m - 1]);
    return ys[m] + t * (ys[m] - ys[m - 1]);
  }
  if (!(xs[hi] > xs[lo])) return ys[lo];
  const float t = (x - xs[lo]) / (xs[hi] - xs[lo]);
  return ys[lo] + t * (ys[hi] - ys[lo]);
}

// 70000 gives 65535 and -3 gives 0.
uint16_t sens_round_u16(double x) { return static_cast<uint16_t>(awm_upn_sat(x, 0, UINT16_MAX)); }
int16_t sens_round_i16(double x) { return static_cast<int16_t>(awm_upn_sat(x, INT16_MIN, INT16_MAX)); }

void sens_write_raw(uint16_t out_type, double raw, double v, void* out) {
  // Each case copies just the width of its type; the other bytes of out keep their content.
  switch (out_type) {
    case VC_DT_INT8: { const auto o = static_cast<int8_t>(awm_upn_sat(raw, INT8_MIN, INT8_MAX)); memcpy(out, &o, 1); break; }
    case VC_DT_UINT8: { const auto o = static_cast<uint8_t>(awm_upn_sat(raw, 0, UINT8_MAX)); memcpy(out, &o, 1); break; }
    case VC_DT_INT16: { const auto o = sens_round_i16(raw); memcpy(out, &o, 2); break; }
    case VC_DT_UINT16: { const auto o = sens_round_u16(raw); memcpy(out, &o, 2); break; }
    case VC_DT_INT32: { const auto o = static_cast<int32_t>(awm_upn_sat(raw, INT32_MIN, INT32_MAX)); memcpy(out, &o, 4); break; }
    case VC_DT_UINT32: { const auto o = static_cast<uint32_t>(awm_upn_sat(raw, 0, UINT32_MAX)); memcpy(out, &o, 4); break; }
    case VC_DT_FLOAT32: {
      // The range is checked before the cast, because converting a double outside the float range
      // is undefined.
      float f = std::isnan(v) ? 0.0f : v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : static_cast<float>(v);
      memcpy(out, &f, 4);
      break;
    }
    default: break;  // bool: the output stays 0
  }
}

double sens_velocity_limit(uint16_t out_type, double raw) {
  double lo = -2147483648.0, hi = 2147483648.0;
  switch (out_type) {
    case VC_DT_INT8: lo = -128; hi = 127; break;
    case VC_DT_UINT8: lo = 0; hi = 255; break;
    case VC_DT_INT16: lo = -32768; hi = 32767; break;
    case VC_DT_UINT16: lo = 0; hi = 65535; break;
    case VC_DT_UINT32: lo = 0; hi = 4294967296.0; break;
    // Other types, int32 among them, keep the signed 32-bit range set above.
    default: break;
  }
  if (raw > hi) return hi;
  if (raw < lo) return lo;
  return raw;
}

float sens_source_value(const vc_input_t* slot, const float c[6]) {
  // The -1.0 is returned as it is, not passed through the conversion.
  if (!slot->valid) return -1.0f;
  const double x = slot->received;
  // With c[1] = 0.5, c[2] = -40, c[5] = 1 and the rest 0, a received 200 gives 60.
  return static_cast<float>((c[0] * x * x + c[1] * x + c[2]) / (c[3] * x * x + c[4] * x + c[5]));
}
