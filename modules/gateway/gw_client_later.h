// Values the gateway client takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in gw_*.cpp);
// the component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

#include "appman.h"
#include "gw_config.h"

// ---- network transport ------------------------------------------------------------------
// Without the transport no other unit is ever connected; the own PID always is, and speaks
// this system's own protocol version.
inline bool BC2_connected(uint16_t pid) { return pid == app_pid; }
// BC2_getRemoteCapabilty → 2 not connected, 0 the unit has the feature, 1 it has not.
inline int BC2_getRemoteCapabilty(uint16_t pid, int feature) {
  constexpr uint16_t FROM_VERSION[] = {0x0202, GW_STATE2_FROM_VERSION, 0x0204};
  if (!BC2_connected(pid)) return 2;
  if (feature < 0 || feature >= static_cast<int>(sizeof FROM_VERSION / sizeof FROM_VERSION[0])) return 1;
  return GW_OWN_PROTOCOL_VERSION >= FROM_VERSION[feature] ? 0 : 1;
}

// ---- lists by name --------------------------------------------------------------------------
// No consumer makes lists by name yet: no list is by name, so no stop 0x0512, speed 0x0514 or
// by-name reply is sent or awaited from here.
