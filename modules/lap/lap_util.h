// Helpers of the lap and fuel modules: float outputs as saturated integer fields, command levels on the active page.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "awm_man.h"
#include "awm_net.h"
#include "awm_tab.h"
#include "power.h"
#include "seram_layout.h"

// lap_sat → v rounded into T's range; NaN gives 0, values beyond the range its nearest end.
template <class T>
T lap_sat(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (r <= lo) return std::numeric_limits<T>::min();
  if (r >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// lap_active_level → the low byte of the uint16 command level at off of rec as the active page
// holds it: a page switch changes it at once.
inline uint8_t lap_active_level(const vc_cfg_t* rec, uint32_t off) {
  const auto* p = reinterpret_cast<const uint8_t*>(rec) + off + seramActiveOffset.load(std::memory_order_relaxed);
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return static_cast<uint8_t>(v);
}

// A two-level input of the lap and fuel modules: from the network, 1 while threshold < the converted
// value (kept while the slot is not valid, the inactive level before the first value); from the
// board input, the inactive level while the supply is not good, else 1 while it reads above 0.
struct lap_level_input_t {
  uint8_t last, seen;
};
inline uint8_t lap_level_input(const vc_source_t& src, vc_input_t& s, float threshold, uint16_t board_code,
                               lap_level_input_t* st, uint8_t inactive) {
  if (src.addr != 0) {
    if (s.valid) {
      const float v = static_cast<float>(awm_man_source_conv(src.conv, s.received));
      s.value = v;
      st->last = threshold < v ? 1 : 0;
      st->seen = 1;
    }
    return st->seen ? st->last : inactive;
  }
  if (!power_getPwrGood()) return inactive;
  return awm_get_channel(board_code) > 0.0f ? 1 : 0;
}
