// Route table: written by discovery and the command task, read by every sender without a lock.
#include "routing.h"

#include "appman.h"
#include "kfxcom_config.h"
#include "syslog.h"

namespace {
// Two words per entry, each read and written whole; a reader may see a changing route's new
// type beside its old address, never a torn word.
struct route_slot_t {
  std::atomic<uint32_t> type{ROUTE_TYPE_UNREACHABLE};
  std::atomic<uint32_t> address{0};
};
route_slot_t local_routing_tab[PID_COUNT];

void put(uint16_t pid, route_entry_t r) {
  local_routing_tab[pid].type.store(r.type, std::memory_order_relaxed);
  local_routing_tab[pid].address.store(r.address, std::memory_order_relaxed);
}
} // namespace

void routing_ini() {
  for (uint16_t pid = 0; pid < PID_COUNT; pid++) put(pid, {ROUTE_TYPE_UNREACHABLE, 0});
  (void)routing_set_table_destination_local(app_pid);
}

int routing_set_table_entries(route_entry_t route, uint16_t first, uint16_t last) {
  if (first >= PID_COUNT || last >= PID_COUNT || last < first) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "DoroDod2|routing_set_table_entries(): PID not plausible");
    return 0;
  }
  for (uint32_t pid = first; pid <= last; pid++) put(static_cast<uint16_t>(pid), route);
  return 1;
}

int routing_set_table_destination_local(uint16_t pid) {
  if (pid >= PID_COUNT) return 0;
  put(pid, {ROUTE_TYPE_LOCAL, 0});
  return 1;
}

route_entry_t routing_get_next(uint16_t pid) {
  if (pid >= PID_COUNT) return {ROUTE_TYPE_UNREACHABLE, 0};
  return {local_routing_tab[pid].type.load(std::memory_order_relaxed),
          local_routing_tab[pid].address.load(std::memory_order_relaxed)};
}
