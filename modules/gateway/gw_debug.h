// The gateway's state and counters of one unit, for the network diagnostics.
#pragma once

#include <cstdint>

#include "gw_config.h"

struct gw_debug_pid_t {
  uint16_t state;      // PID_* of the unit
  uint16_t requested;  // lists requested
  uint16_t running;    // lists running
  uint16_t lists;      // lists of the unit, all states
  uint32_t online, offline, no_data;  // slots delivered online and offline, no-data reports
  uint16_t list_states[GW_ML_STATES]; // lists per list state, as counted at the last monitor tick
};

// gw_debugoutPID: the record of pid (zeros for a PID beyond the network's).
void gw_debugoutPID(uint16_t pid, gw_debug_pid_t* out);
