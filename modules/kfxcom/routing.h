// Route table of the device network: how each PID is reached.
#pragma once

#include <atomic>
#include <cstdint>

#include "kfxcom_config.h"

struct route_entry_t {
  uint32_t type;    // ROUTE_TYPE_*; any other value is unreachable
  uint32_t address; // IPv4 address of the peer for ROUTE_TYPE_ETHERNET, else 0
};

// routing_ini: every PID unreachable, the own PID local.
void routing_ini();
// routing_set_table_entries → 1, or 0 when a PID is 64 or more or last is below first.
int routing_set_table_entries(route_entry_t route, uint16_t first_pid, uint16_t last_pid);
// routing_set_table_destination_local → 1, or 0 for a PID of 64 or more.
int routing_set_table_destination_local(uint16_t pid);
// routing_get_next → the route of the PID; the unreachable entry {0, 0} for a PID of 64 or more.
route_entry_t routing_get_next(uint16_t pid);
