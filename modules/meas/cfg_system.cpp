// Logging system configuration from ECU_TYPE, DEVICE_CONFIG and the master PIDs of the shared page.
#include "cfg_system.h"

#include <string>

#include "applcomm.h"
#include "appman.h"
#include "error_mgr.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {

constexpr int LOG_ERR = 147, LOG_DEBUG = 151;
// Both values are handed to error_mgr_set as path and type, so error tables that shrink below them
// stop the build.
static_assert(CFG_SYSTEM_ERR_PATH < ERROR_MGR_PATHS && CFG_SYSTEM_ERR_TYPE_LTM < ERROR_MGR_TYPES);

struct ecu_type_row_t {
  uint16_t ecu_type;
  const char* name;
  uint8_t time_slave, ext_master;
  int16_t ltm_pid, fcm_pid;
  uint16_t ecu_id;
};

// The four 0x05xx rows share id 5, which the byte swap used for types without a row would give
// only for 0x0500; 0x0501 would become 0x0105.
constexpr ecu_type_row_t ECU_TYPES[] = {
    {0x0000, "None", 1, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0},
    {0x0500, "JX2", 0, 1, 10, 10, 5},
    {0x0501, "JX2", 0, 1, 10, 10, 5},
    {0x0502, "JX2", 0, 1, 10, 10, 5},
    {0x0505, "JX2", 0, 1, 10, 10, 5},
    {0x0604, "JX3", 0, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0x0406},
    {0x0704, "JX4", 0, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0x0407},
    {0xFF01, "QPU", 0, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0x01FF},
    {0xFF02, "TNB", 0, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0x02FF},
};
constexpr const char* UNKNOWN_NAME = "UNKNOWN";
// Evaluated by the compiler, so a row with too long a name cannot break the length
// get_external_name promises.
constexpr bool names_fit() {
  for (const ecu_type_row_t& r : ECU_TYPES)
    if (std::char_traits<char>::length(r.name) > CFG_SYSTEM_EXT_NAME_MAX) return false;
  return std::char_traits<char>::length(UNKNOWN_NAME) <= CFG_SYSTEM_EXT_NAME_MAX;
}
static_assert(names_fit());

// Points only to string literals, so a pointer handed out earlier stays valid when the name
// changes.
const char* g_external_name = "None";

// A PID the configuration names: 0 is none; a value outside the PIDs a unit can have is none too,
// and says so.
int master_pid(unsigned value, const char* source, const char* master) {
  if (value == 0) return 0;
  if (value < CFG_SYSTEM_PID_MIN || value > CFG_SYSTEM_PID_MAX) {
    syslogx(LOG_ERR, "cfg_system_ini() %s names %s master PID 0x%02X, outside %d..%d: taken as none", source, master,
            value, CFG_SYSTEM_PID_MIN, CFG_SYSTEM_PID_MAX);
    return 0;
  }
  return static_cast<int>(value);
}

// CFG_SYSTEM_NO_PID is -1 and would print as FFFFFFFF after the conversion; the mask keeps it at
// FF.
unsigned pid_text(int16_t pid) { return static_cast<unsigned>(pid) & 0xFFu; }

} // namespace

cfg_system_t cfg_system = {1, 1, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0, 0};

const char* get_external_name() { return g_external_name; }

// Three sources are merged, weakest first: the ECU type's row, DEVICE_CONFIG, the shared page. The
// page is still read before DEVICE_CONFIG, because a PID found there bars the matching byte of
// DEVICE_CONFIG and, for the lap trigger, the missing-master error too. The result grows in a
// local copy and reaches cfg_system in one assignment at the end.
void cfg_system_ini() {
  const uint16_t ecuType = ECU_TYPE;
  const uint32_t deviceConfig = DEVICE_CONFIG;
  cfg_system_t c{};
  c.logging_active = 1;
  g_external_name = UNKNOWN_NAME;
  // The zeros of the initialiser would not read as "none", which is -1 here.
  c.laptrigger_pid = c.fuelcons_pid = CFG_SYSTEM_NO_PID;
  // Stands for types without a row: the two bytes are swapped, 0x0604 giving 0x0406, and the cast
  // drops what the left shift pushes above bit 15.
  c.ecu_id = ecuType == 0xFFFF ? 0 : static_cast<uint16_t>(ecuType << 8 | ecuType >> 8);
  for (const ecu_type_row_t& r : ECU_TYPES) {
    if (r.ecu_type != ecuType) continue;
    g_external_name = r.name;
    c.time_slave = r.time_slave;
    c.ext_laptrigger_master = r.ext_master;
    c.laptrigger_pid = r.ltm_pid;
    c.fuelcons_pid = r.fcm_pid;
    c.ecu_id = r.ecu_id;
  }
  c.reserved = 0;

  const int pageLtm = master_pid(applComm_getLaptrigPID(), "the shared page", "lap-trigger");
  const int pageFcm = master_pid(applComm_getFuelconsPID(), "the shared page", "fuel-consumption");
  if (pageLtm != 0) {
    c.laptrigger_pid = static_cast<int16_t>(pageLtm);
    // A master PID equal to app_pid is this unit itself, whatever the ECU type's row says.
    c.ext_laptrigger_master = pageLtm != app_pid;
  }
  if (pageFcm != 0) c.fuelcons_pid = static_cast<int16_t>(pageFcm);

  // Both 0 and all ones count as not set; the row and the page then decide alone and logging stays
  // active.
  if (deviceConfig != 0 && deviceConfig != CFG_SYSTEM_DEVICE_CONFIG_UNSET) {
    const bool logging = deviceConfig & CFG_SYSTEM_DC_LOGGING;
    if (pageLtm == 0) {
      // For example, 0x00140A01 names PID 10 for the lap trigger and PID 20 for fuel consumption;
      // bit 0 turns logging on, and the clear bit 1 makes this unit a time slave.
      const int ltm = master_pid((deviceConfig >> CFG_SYSTEM_DC_LTM_SHIFT) & 0xFF, "DEVICE_CONFIG", "lap-trigger");
      if (ltm != 0) {
        c.laptrigger_pid = static_cast<int16_t>(ltm);
        c.ext_laptrigger_master = ltm != app_pid;
      } else {
        // A DEVICE_CONFIG that is set but names no lap-trigger master removes the row's one,
        // whereas a missing fuel-consumption PID below leaves the row's value standing.
        c.laptrigger_pid = CFG_SYSTEM_NO_PID;
        c.ext_laptrigger_master = 0;
        if (logging && OUTINGCTR_MODE == 0) {
          (void)error_mgr_set(CFG_SYSTEM_ERR_PATH, CFG_SYSTEM_ERR_TYPE_LTM, 1);
          syslogx(LOG_ERR, "cfg_system_ini() no laptrigger master defined in config");
        }
      }
    }
    if (pageFcm == 0) {
      const int fcm = master_pid((deviceConfig >> CFG_SYSTEM_DC_FCM_SHIFT) & 0xFF, "DEVICE_CONFIG", "fuel-consumption");
      if (fcm != 0) c.fuelcons_pid = static_cast<int16_t>(fcm);
    }
    c.time_slave = (deviceConfig & CFG_SYSTEM_DC_TIME_MASTER) ? 0 : 1;
    c.logging_active = logging ? 1 : 0;
    syslogx(LOG_DEBUG,
            "ECU_TYPE: 0x%.4X, DEVICE_CONFIG: 0x%.8X ltm_pid: 0x%02X, time%s, logging %s, fcm_pid: 0x%02X, extName: %s",
            ecuType, deviceConfig, pid_text(c.laptrigger_pid), c.time_slave ? "slave" : "master",
            c.logging_active ? "active" : "INACTIVE", pid_text(c.fuelcons_pid), g_external_name);
  } else {
    syslogx(LOG_DEBUG, "ECU_TYPE: 0x%.4x, DEVICE_CONFIG: 0x%.8x, fcm_pid: 0x%02X, extName: %s", ecuType, deviceConfig,
            pid_text(c.fuelcons_pid), g_external_name);
  }
  if (pageLtm != 0 || pageFcm != 0)
    syslogx(LOG_DEBUG, "PID override: ltm_pid: 0x%02X, fcm_pid: 0x%02X", pid_text(c.laptrigger_pid),
            pid_text(c.fuelcons_pid));
  cfg_system = c;
}
