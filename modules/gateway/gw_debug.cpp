// The gateway's per-unit record for the network diagnostics: read without the list lock, as counted at the last tick.
#include "gw_debug.h"

#include <algorithm>

#include "gw_internal.h"

void gw_debugoutPID(uint16_t pid, gw_debug_pid_t* out) {
  *out = {};
  if (pid >= PID_COUNT) return;
  const gw_pid_state_t& ps = pid_states[pid];
  out->state = ps.state;
  out->requested = ps.requested;
  out->running = ps.running;
  out->lists = ps.stats[GW_ML_STATES];
  out->online = gw_delivered_online[pid].load(std::memory_order_relaxed);
  out->offline = gw_delivered_offline[pid].load(std::memory_order_relaxed);
  out->no_data = gw_no_data_reports[pid].load(std::memory_order_relaxed);
  std::copy(ps.stats, ps.stats + GW_ML_STATES, out->list_states);
}
