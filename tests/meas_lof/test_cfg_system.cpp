// Logging system configuration: the ECU_TYPE table, DEVICE_CONFIG flags and master PIDs, PIDs that name no
// unit, and the missing lap-trigger master raised as an error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "applcomm.h"
#include "appman.h"
#include "rtos.h"
#include "cfg_system.h"
#include "lof_env.h"
#include "seram_layout.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LofUnit);

// The PID this unit takes in all cases; a lap-trigger master with another PID counts as external.
constexpr uint16_t OWN = 5;

// Both constants are indices into the tables, so a shifted table would raise the wrong error. Code
// 0x2100 is also what ltm_error_active() searches for.
TEST(CfgSystem, ErrorTablesHoldThePathAndTypeRaised) {
  EXPECT_EQ(error_mgr_path_event[CFG_SYSTEM_ERR_PATH].code, 0x2100u);
  EXPECT_STREQ(error_mgr_path_event[CFG_SYSTEM_ERR_PATH].text, "SYSTEM");
  EXPECT_STREQ(error_mgr_type_event[CFG_SYSTEM_ERR_TYPE_LTM].text, "laptrigger master");
}

// In DEVICE_CONFIG bit 0 turns logging on, bit 1 makes the unit time master, bits 8 to 15 name the
// lap-trigger master and bits 16 to 23 the fuel master. So 0x00140A03 is logging, time master,
// 0x0A and 0x14. All ones or zero leave the values of the type in force.
TEST(CfgSystem, TableOfTypesAndDeviceConfigurations) {
  // A PID of -1 means no master. The error needs a data set in use, logging on, no lap-trigger
  // master and OUTINGCTR_MODE 0; the rows with 0xFFFFFFFF have no master either, yet raise
  // nothing. The ecuId is mostly the type with its bytes swapped, 0x1234 to 0x3412, but JX2 gives
  // 5 and 0xFFFF gives 0.
  const struct Case {
    uint16_t ecuType;
    uint32_t deviceConfig;
    uint8_t outingMode;
    const char* name;
    uint8_t logging, slave, ext;
    int16_t ltm, fcm;
    uint16_t ecuId;
    bool ltmError;
  } cases[] = {
      {0x0000, 0xFFFFFFFF, 0, "None", 1, 1, 0, -1, -1, 0, false},
      {0x0502, 0xFFFFFFFF, 0, "JX2", 1, 0, 1, 10, 10, 5, false},
      {0x0604, 0x00000000, 0, "JX3", 1, 0, 0, -1, -1, 0x0406, false},
      {0x0704, 0xFFFFFFFF, 0, "JX4", 1, 0, 0, -1, -1, 0x0407, false},
      {0xFF01, 0xFFFFFFFF, 0, "QPU", 1, 0, 0, -1, -1, 0x01FF, false},
      {0xFF02, 0xFFFFFFFF, 0, "TNB", 1, 0, 0, -1, -1, 0x02FF, false},
      {0x1234, 0xFFFFFFFF, 0, "UNKNOWN", 1, 0, 0, -1, -1, 0x3412, false},
      {0xFFFF, 0xFFFFFFFF, 0, "UNKNOWN", 1, 0, 0, -1, -1, 0, false},
      // logging active, no master PID: an error unless the unit keeps its own counters
      {0x0000, 0x00000001, 0, "None", 1, 1, 0, -1, -1, 0, true},
      {0x0000, 0x00000001, 1, "None", 1, 1, 0, -1, -1, 0, false},
      {0x0000, 0x00000003, 0, "None", 1, 0, 0, -1, -1, 0, true},
      // lap-trigger master 0x0A (another unit), fuel master 0x14, time master
      {0x0000, 0x00140A03, 0, "None", 1, 0, 1, 0x0A, 0x14, 0, false},
      // this unit is the lap-trigger master; logging off, so no error either way
      {0x0000, 0x00000502, 0, "None", 0, 0, 0, OWN, -1, 0, false},
      {0x0000, 0x00000002, 0, "None", 0, 0, 0, -1, -1, 0, false},
      // the data set overrides what the type gives
      {0x0500, 0x00000601, 0, "JX2", 1, 1, 1, 6, 10, 5, false},
      // PIDs no unit can have count as none
      {0x0000, 0x00004001, 0, "None", 1, 1, 0, -1, -1, 0, true},
      {0x0000, 0x00FF0A01, 0, "None", 1, 1, 1, 0x0A, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "ECU_TYPE 0x" << c.ecuType << " DEVICE_CONFIG 0x" << c.deviceConfig
                                    << " OUTINGCTR_MODE " << int(c.outingMode));
    // cfg_system_ini() works from these globals, so they have to be set before the call.
    app_pid = OWN;
    ECU_TYPE = c.ecuType;
    DEVICE_CONFIG = c.deviceConfig;
    OUTINGCTR_MODE = c.outingMode;
    // An error left from the case before would otherwise be taken for this one's.
    ASSERT_EQ(error_mgr_clear_all(), 0);
    cfg_system_ini();
    EXPECT_STREQ(get_external_name(), c.name);
    EXPECT_EQ(cfg_system.logging_active, c.logging);
    EXPECT_EQ(cfg_system.time_slave, c.slave);
    EXPECT_EQ(cfg_system.ext_laptrigger_master, c.ext);
    EXPECT_EQ(cfg_system.laptrigger_pid, c.ltm);
    EXPECT_EQ(cfg_system.fuelcons_pid, c.fcm);
    EXPECT_EQ(cfg_system.ecu_id, c.ecuId);
    EXPECT_EQ(cfg_system.reserved, 0);
    EXPECT_EQ(ltm_error_active(), c.ltmError);
    (void)error_mgr_clear(CFG_SYSTEM_ERR_PATH);
  }
}

// An unused DEVICE_CONFIG gives the short line without the lap-trigger master and flags, even
// where the type supplies a master. A missing PID is printed as 0xFF.
TEST(CfgSystem, LogLinesNameWhatWasTaken) {
  app_pid = OWN;
  const struct {
    uint16_t ecuType;
    uint32_t deviceConfig;
    const char* line;
  } cases[] = {
      {0x1234, 0xFFFFFFFF, "ECU_TYPE: 0x1234, DEVICE_CONFIG: 0xffffffff, fcm_pid: 0xFF, extName: UNKNOWN"},
      {0x0502, 0x00000000, "ECU_TYPE: 0x0502, DEVICE_CONFIG: 0x00000000, fcm_pid: 0x0A, extName: JX2"},
      {0x0000, 0x00140A03,
       "ECU_TYPE: 0x0000, DEVICE_CONFIG: 0x00140A03 ltm_pid: 0x0A, timemaster, logging active, fcm_pid: 0x14, "
       "extName: None"},
      {0x0000, 0x00000001,
       "ECU_TYPE: 0x0000, DEVICE_CONFIG: 0x00000001 ltm_pid: 0xFF, timeslave, logging active, fcm_pid: 0xFF, "
       "extName: None"},
      {0x0000, 0x00000000 | 0x4002,
       "ECU_TYPE: 0x0000, DEVICE_CONFIG: 0x00004002 ltm_pid: 0xFF, timemaster, logging INACTIVE, fcm_pid: 0xFF, "
       "extName: None"},
  };
  for (const auto& c : cases) {
    ECU_TYPE = c.ecuType;
    DEVICE_CONFIG = c.deviceConfig;
    OUTINGCTR_MODE = 0;
    cfg_system_ini();
    // Exactly one match requires a log without lines from other tests, since the table above uses
    // some of the same inputs.
    EXPECT_EQ(log_count(c.line), 1) << c.line << "\n" << unit_log();
  }
  // Only 0x00000001 counts here: 0x00004002 ends up without a master too, but its logging is off.
  // Its PID 0x40 is 64, one past the highest allowed.
  EXPECT_EQ(log_count("cfg_system_ini() no laptrigger master defined in config"), 1);
  EXPECT_EQ(log_count("cfg_system_ini() DEVICE_CONFIG names lap-trigger master PID 0x40, outside 1..63: taken as none"),
            1);
  EXPECT_EQ(log_count("PID override"), 0) << "the shared page hands over no PID";
}

// The shared page as the platform process writes it: its master PID bytes.
void page_pids(uint8_t ltm, uint8_t fcm) {
  char path[512];
  ASSERT_EQ(plat_shm_path("/shm/ApplComm", path, sizeof path), 0);
  // Opened without O_CREAT, so the page has to exist already; the test calls applComm_ini() first.
  const int fd = open(path, O_RDWR);
  ASSERT_GE(fd, 0) << path;
  const uint8_t pids[2] = {ltm, fcm};
  // One write covers both bytes, which relies on the fuel PID directly following the lap-trigger
  // PID in the page.
  EXPECT_EQ(pwrite(fd, pids, 2, offsetof(applComm_page_t, laptrig_master_pid)), 2);
  close(fd);
}

// A valid PID in the page wins over the data set and the type; 0 means the page names none. Below
// it the two masters differ: with a data set in use, a zero lap-trigger byte means no master
// although the type has 10, while a zero fuel byte falls back to the type's 10. Rows three and
// four show this.
TEST(CfgSystem, MasterPidsOfTheSharedPageTakePrecedence) {
  ASSERT_EQ(applComm_ini(), 1);
  app_pid = OWN;
  ECU_TYPE = 0x0502;  // masters 10 and 10
  OUTINGCTR_MODE = 0;
  const struct Case {
    uint8_t pageLtm, pageFcm;
    uint32_t deviceConfig;
    uint8_t ext;
    int16_t ltm, fcm;
    bool ltmError;
    const char* override;  // the override line, "" none
  } cases[] = {
      {0x0C, 0x0D, 0xFFFFFFFF, 1, 0x0C, 0x0D, false, "PID override: ltm_pid: 0x0C, fcm_pid: 0x0D"},
      {OWN, 0, 0x00140A01, 0, OWN, 0x14, false, "PID override: ltm_pid: 0x05, fcm_pid: 0x14"},
      {0, 0x0D, 0x00000001, 0, -1, 0x0D, true, "PID override: ltm_pid: 0xFF, fcm_pid: 0x0D"},
      {0x0C, 0, 0x00000001, 1, 0x0C, 10, false, "PID override: ltm_pid: 0x0C, fcm_pid: 0x0A"},
      {0x50, 0xC0, 0xFFFFFFFF, 1, 10, 10, false, ""},  // no unit has these PIDs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << int(c.pageLtm) << "/" << int(c.pageFcm) << " DEVICE_CONFIG 0x"
                                    << std::hex << c.deviceConfig);
    page_pids(c.pageLtm, c.pageFcm);
    // The cyclic step takes in the bytes just written; it has to run before cfg_system_ini() for
    // the new PIDs to count.
    applComm_10ms();
    DEVICE_CONFIG = c.deviceConfig;
    ASSERT_EQ(error_mgr_clear_all(), 0);
    // Counted before the call, so the check looks for one new line whatever the log already holds.
    const int before = c.override[0] ? log_count(c.override) : 0;
    cfg_system_ini();
    EXPECT_EQ(cfg_system.ext_laptrigger_master, c.ext);
    EXPECT_EQ(cfg_system.laptrigger_pid, c.ltm);
    EXPECT_EQ(cfg_system.fuelcons_pid, c.fcm);
    EXPECT_EQ(ltm_error_active(), c.ltmError);
    if (c.override[0]) {
      EXPECT_EQ(log_count(c.override), before + 1) << unit_log();
    }
    (void)error_mgr_clear(CFG_SYSTEM_ERR_PATH);
  }
  // 0x50 is 80 and 0xC0 is 192, both above 63, so that case falls back to the type's masters and
  // logs one line for each PID.
  EXPECT_EQ(log_count("cfg_system_ini() the shared page names lap-trigger master PID 0x50, outside 1..63: taken as none"),
            1);
  EXPECT_EQ(log_count("cfg_system_ini() the shared page names fuel-consumption master PID 0xC0, outside 1..63"), 1);
  // One line for each of the first four cases; PIDs that are refused do not count as an override.
  EXPECT_EQ(log_count("PID override"), 4);
}

} // namespace
