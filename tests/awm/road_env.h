// Test support of the road tests: the own unit's gateway set up, the raster bodies as far as a road goes, a consumer that keeps its slots.
#pragma once

#include <cstring>
#include <vector>

#include "../gateway/gw_own_unit.h"
#include "awm_env.h"
#include "gw_client.h"

namespace awmtest {

// The slots delivered to the consumer, their first `size` bytes each.
inline size_t g_slot_size = 0;
inline std::vector<std::vector<uint8_t>> g_slots;
inline int keep_slot(uint32_t code, const void* data, void*) {
  if (code == 0 && data != nullptr)
    g_slots.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + g_slot_size);
  return 1;
}
inline constexpr gw_callbacks_t KEEP_SLOTS = {
    {{nullptr, 0}, {keep_slot, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}};

inline void road_body1(int) {
  timeserv_MeasTime_1ms();
  adc_fifo_1ms();
  gw_raster(R1ms);
}
inline void road_body10(int) {
  gw_raster(R10ms);
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}

inline float be_float(const uint8_t* p) {
  const uint32_t u = be_get32(p);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

}  // namespace awmtest
