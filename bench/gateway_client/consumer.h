// Benchmark support: the own unit's gateway set up, and a consumer with the benchmark's own data callback that counts the lists that came up.
#pragma once

#include <atomic>

#include "appman.h"
#include "comint.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "routing.h"

namespace benchgw {

inline std::atomic<int> g_running{0};

inline int on_start(uint32_t code, const void*, void*) {
  if (code == 0) g_running.fetch_add(1);
  return 0;
}

constexpr gw_callbacks_t callbacks(gw_callback_fn on_data) {
  return {{{nullptr, 0}, {on_data, 100}, {nullptr, 0}, {on_start, 100}, {nullptr, 0}, {nullptr, 0}}};
}

// own_gateway_ini → true once the unit `own` has its command interface, measurement server and
// gateway, and its command task serves.
inline bool own_gateway_ini(uint16_t own) {
  app_pid = own;
  routing_ini();
  comint_ini();
  meas_man_ini();
  meas_man_virtChan_registered();
  meas_man_CanIO_initialized();
  gw_meas_ini();
  meas_man_state2_ini();
  if (dynkomm_ini() != 1) return false;
  comint_status.store(true);
  return true;
}

}  // namespace benchgw
