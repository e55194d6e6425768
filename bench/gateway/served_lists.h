// Benchmark support: a unit in real time whose own measurement server serves online lists on the 1 ms raster.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "appman.h"
#include "clock.h"
#include "comint.h"
#include "dynkomm.h"
#include "gateway_config.h"
#include "kernel.h"
#include "kfxcom_be.h"
#include "meas_man.h"
#include "routing.h"
#include "tsyn_model.h"

namespace benchlists {

constexpr int32_t SIG = 0x40000;  // a signal-page variable
inline std::atomic<int> g_served{0};

inline void count_reply(ci_msg_t* m, const ci_arrival_t*) {
  if (be_get32(m->bytes + MM_OFF_REPLY_FIFO) != 0) g_served.fetch_add(1);
}

// request_addresses: a list of n four-byte values at addrs on raster, every tick, online: its
// FIFO keeps the newest slots and never fills, so each pass writes a full slot as it does while a
// consumer keeps up.
inline void request_addresses(uint16_t own, uint16_t raster, const uint32_t* addrs, int n) {
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, own, own, MM_CMD_CREATE, 1, 2);
  const auto list_len = static_cast<uint16_t>(4 * (n + 3));
  ci_set_length(m, static_cast<uint16_t>(MM_REQUEST_FIELDS + list_len));
  be_put16(m.bytes + MM_OFF_RASTER, raster);
  be_put16(m.bytes + MM_OFF_DIVISOR, 1);
  be_put16(m.bytes + MM_OFF_SLOT_SIZE, static_cast<uint16_t>(4 + 4 * n));
  be_put16(m.bytes + MM_OFF_LIST_LEN, list_len);
  be_put16(m.bytes + MM_OFF_SLOT_COUNT, 8);
  be_put16(m.bytes + MM_OFF_TYPE, 0);
  uint8_t* w = m.bytes + MM_OFF_LIST;
  be_put32(w, static_cast<uint32_t>(-4));
  for (int i = 0; i < n; i++) be_put32(w + 4 * (i + 1), addrs[i]);
  while (comint_put_cmd(&m, 0) != 1) std::this_thread::yield();
}

// A list of `values` signal-page variables on the 1 ms raster.
inline void request_list(uint16_t own, int values) {
  uint32_t addrs[128];
  for (int i = 0; i < values && i < 128; i++) addrs[i] = static_cast<uint32_t>(SIG + 4 * i);
  request_addresses(own, R1ms, addrs, values < 128 ? values : 128);
}

// start_server → true once the unit own runs its command task and its own measurement server,
// which answers list requests. Call once per process.
inline bool start_server(uint16_t own) {
  plat_clock_start();
  if (tsyn_model_attach(kernel_irq_raise) != 0) return false;
  app_pid = own;
  routing_ini();
  if (dynkomm_ini() != 1) return false;
  comint_ini();
  meas_man_ini();
  if (ci_register_handler(MM_CMD_CREATE_REPLY, count_reply) != 1) return false;
  comint_status.store(true);
  return true;
}

// wait_served → true once `lists` requests have been answered with a FIFO (at most 5 s).
inline bool wait_served(int lists) {
  for (int spin = 0; g_served.load() < lists && spin < 5000; spin++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_served.load() == lists;
}

// serve_lists → true once the unit own serves `lists` such lists from its own server. Call once
// per process.
inline bool serve_lists(uint16_t own, int lists, int values) {
  if (!start_server(own)) return false;
  for (int i = 0; i < lists; i++) request_list(own, values);
  return wait_served(lists);
}

}  // namespace benchlists
