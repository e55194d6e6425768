// Error manager: activation, type change, clear and re-raise counts, the full memory, raw paths, exports and publication.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../frame/unit_env.h"
#include "board_ps.h"
#include "clock.h"
#include "dio.h"
#include "error_mgr_fixture.h"
#include "gpio_model.h"
#include "nvram_dbs.h"
#include "power.h"
#include "raster.h"
#include "seram_layout.h"

namespace {
// Both are set once in UnitEnv::SetUp, before any test body runs. The fixture reads g_restarted to
// skip its tests, and errmgr_restart builds the second process's directory below g_dir.
std::string g_dir;
bool g_restarted = false;

// Starts the unit once per process, so all tests here share one kernel, log and power state; only
// the error manager is started again for each test.
struct UnitEnv : ::testing::Environment {
  void SetUp() override {
    // A restarted process takes over the directory it is given, and with it the memory file;
    // otherwise a new, empty directory is made.
    if (const char* d = std::getenv(ERRMGR_RESTART_ENV)) {
      g_dir = d;
      g_restarted = true;
    } else {
      // mkdtemp replaces the X characters in place, so this must be a writable array and not a
      // pointer to a literal.
      char tmpl[] = "/tmp/errmgr_unit_XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      g_dir = tmpl;
    }
    // The program's own identifier, as another build of the program would carry it.
    if (const char* epk = std::getenv(ERRMGR_EPK_ENV)) strncpy(EPK, epk, sizeof EPK - 1);
    KernelOptions o;
    o.unit_dir = g_dir;
    o.app_index = 1;
    o.stepped = true;
    o.exit_handler = true; // ends as the logger does: no task runs into static destructors
    // Each ASSERT leaves SetUp at the first failure, so no later step runs on a half-started unit.
    // Success is 0 for the kernel, board and syslog calls, but 1 for the NVRAM and raster calls.
    ASSERT_EQ(kernel_start(o), 0);
    ASSERT_EQ(board_ps_attach(), 0);
    (void)syslog_queue_init();
    ASSERT_EQ(syslog_init(), 0);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(raster_initializeStep0(), 1);
  }
  void TearDown() override {
    // A restarted process leaves its directory alone: it lies inside the first process's directory
    // and is removed with that one.
    if (!g_restarted) (void)std::system(("rm -rf '" + g_dir + "'").c_str());
  }
};
// Registered during static initialization, before the tests run. GoogleTest owns and deletes the
// object; the variable exists only so that the call can stand at namespace scope.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UnitEnv);

// Table indexes, not stored codes. The two happen to be equal for these small values (1 gives
// 0x0001, 6 gives 0x0006) but not in general: index 422 has code 0x023F.
constexpr uint32_t ANA01 = 1, ANA02 = 2;
constexpr uint32_t SHORT_BAT = 5, SHORT_GND = 6;

class ErrorMgr : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipping comes before error_mgr_init, so in a restarted process these tests neither start
    // the manager nor change the memory it took over.
    if (g_restarted) GTEST_SKIP() << "runs in the first process only";
    ASSERT_EQ(error_mgr_init(), 1);
  }
  // Calls the 100 ms step directly without waiting, so 15 ticks count as 1.5 s of error duration.
  static void ticks(int n) {
    for (int i = 0; i < n; i++) error_mgr_100ms(0);
  }
};

TEST_F(ErrorMgr, StartsEmptyWithItsRastersRegistered) {
  EXPECT_EQ(ErrorMgr_State.used, 0u);
  EXPECT_GE(raster_slotOf("r_ErrorMgr_StateMachine"), 0);
  EXPECT_GE(raster_slotOf("r_ErrorMgr_Storage"), 0);
  // Preset to a value that is not expected, so the 0 below proves that the call wrote it.
  uint8_t state = 9;
  EXPECT_EQ(error_mgr_get_state(&state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(error_mgr_get_state(nullptr), 1);
  uint8_t version = 0;
  EXPECT_EQ(error_mgr_get_version(&version), 1);
  EXPECT_EQ(version, 1);
  // Samples spread over the tables reveal a missing or extra row, which would shift every later
  // index.
  EXPECT_STREQ(error_mgr_path_event[272].text, "QS1_DMY02");
  EXPECT_STREQ(error_mgr_path_event[358].text, "HS_ANA_6");
  EXPECT_EQ(error_mgr_path_event[422].code, 0x023Fu);
  EXPECT_STREQ(error_mgr_path_event[509].text, "RVNK_RADAR_OverTemp");
  EXPECT_EQ(error_mgr_type_event[46].code, 0x0170u);
}

TEST_F(ErrorMgr, ActivePathChangesOnlyItsTypeAndMil) {
  error_mgr_set(ANA01, SHORT_BAT, 0);
  const uint32_t wall = entry(0).wall_time;
  error_mgr_set(ANA01, SHORT_BAT, 0);  // the same again: nothing changes
  // The path is still active, so this is no new activation: type becomes 6 and MIL is added, while
  // count, time and type_index stay those of the first call.
  error_mgr_set(ANA01, SHORT_GND, 1);
  ASSERT_EQ(ErrorMgr_State.used, 1u);
  EXPECT_EQ(entry(0).path, 0x0001);
  EXPECT_EQ(entry(0).type, 0x0006);
  EXPECT_EQ(entry(0).count, 1);
  EXPECT_EQ(entry(0).type_index, SHORT_BAT);  // the activation's type stays for its clear event
  EXPECT_EQ(entry(0).wall_time, wall);
  EXPECT_EQ(entry(0).flags, ERROR_MGR_ACTIVE | ERROR_MGR_MIL);
}

TEST_F(ErrorMgr, NothingIsRecordedWhileThePowerIsNotGood) {
  // Static, so the pins are set up once per process even when the tests are repeated in it.
  static const bool pins = gpio_ini();
  ASSERT_TRUE(pins);
  gpio_model_set_input(60, 0); // the supply's ON line drops
  power_vkt_1ms();
  ASSERT_EQ(power_getPwrGood(), 0);
  error_mgr_set(ANA01, SHORT_BAT, 0);
  EXPECT_EQ(ErrorMgr_State.used, 0u);
  // The power state outlives this test, so it has to be brought back to good before the end or
  // later tests could record nothing.
  gpio_model_set_input(60, 1);
  // Tests both sides of the recovery delay: 80 steps after the line returns are too few, the 81st
  // makes the power good.
  for (int ms = 0; ms < 80; ms++) power_vkt_1ms();
  error_mgr_set(ANA01, SHORT_BAT, 0);
  EXPECT_EQ(ErrorMgr_State.used, 0u) << "not yet good on the 80th millisecond";
  power_vkt_1ms();
  ASSERT_EQ(power_getPwrGood(), 1);
  error_mgr_set(ANA01, SHORT_BAT, 0);
  EXPECT_EQ(ErrorMgr_State.used, 1u);
}

TEST_F(ErrorMgr, ClearAndRaiseAgainCountsActivationsAndKeepsTheDuration) {
  error_mgr_set(ANA01, SHORT_BAT, 1);
  ticks(5);
  EXPECT_EQ(error_mgr_clear(ANA01), 0);
  EXPECT_EQ(entry(0).flags, 0);  // MIL goes with the error unless it is kept
  // Time passes only for active errors: these 3 ticks add nothing to the 5, and the 2 after the
  // next activation give 7.
  ticks(3);
  EXPECT_EQ(entry(0).duration, 5);
  EXPECT_EQ(error_mgr_clear(ANA01), 0);  // already inactive: nothing
  EXPECT_EQ(error_mgr_clear(ANA02), 0);  // absent: nothing
  error_mgr_set(ANA01, SHORT_BAT, 0);
  ticks(2);
  EXPECT_EQ(entry(0).count, 2);
  EXPECT_EQ(entry(0).duration, 7);
  EXPECT_EQ(ErrorMgr_State.used, 1u);
}

// The activation count and the duration stop at their fields' ends instead of wrapping to 0.
TEST_F(ErrorMgr, CountAndDurationSaturate) {
  // The clear in each round is needed, because raising an active path does not count. 300
  // activations go well past the limit of 255.
  for (int i = 0; i < 300; i++) {
    error_mgr_set(ANA01, SHORT_BAT, 0);
    EXPECT_EQ(error_mgr_clear(ANA01), 0);
  }
  EXPECT_EQ(entry(0).count, 255);
  error_mgr_set(ANA01, SHORT_BAT, 0);
  // No tick ran in the loop, so the duration starts from 0 and these 65545 ticks pass the 16-bit
  // end by 10.
  ticks(65535 + 10);
  EXPECT_EQ(entry(0).count, 255);
  EXPECT_EQ(entry(0).duration, 65535);
}

TEST_F(ErrorMgr, TwentyFirstPathDropsTheOldestWhateverItsState) {
  // The memory holds 20 entries, so path 21 pushes out path 1.
  for (uint32_t p = 1; p <= 21; p++) error_mgr_set(p, SHORT_BAT, 0);
  EXPECT_EQ(error_mgr_clear(21), 0);
  // Path 2 goes although it is active, and the cleared path 21 stays: age alone decides. Paths 3
  // to 22 remain, oldest first.
  error_mgr_set(22, SHORT_BAT, 0);
  ASSERT_EQ(ErrorMgr_State.used, 20u);
  EXPECT_EQ(entry(0).path, 0x0003);
  EXPECT_EQ(entry(18).path, 0x0015);
  EXPECT_EQ(entry(19).path, 0x0016);
}

TEST_F(ErrorMgr, RawPathsAreStoredAsGivenAndUnstorableOnesRefused) {
  error_mgr_set(0x3000, 0x1234, 1);
  ASSERT_EQ(ErrorMgr_State.used, 1u);
  EXPECT_EQ(entry(0).path, 0x3000);
  EXPECT_EQ(entry(0).type, 0x1234);
  EXPECT_EQ(entry(0).count, 1);
  // Type 48 is one past the last index. The wide values test that nothing is cut to 16 bits first:
  // 0x1FFFF would become 0xFFFF, and type 0x10000 would become 0.
  struct refused_t {
    uint32_t path, type;
  } const refused[] = {{ANA01, ERROR_MGR_TYPES}, {ANA01, 0xFFFFFFFF}, {0xFFFF, 0}, {0x1FFFF, 0}, {0x3001, 0x10000}};
  for (const refused_t& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(error_mgr_set(r.path, r.type, 0), 1);
    EXPECT_EQ(ErrorMgr_State.used, 1u);
  }
  EXPECT_EQ(log_count("error_mgr_set(): type index out of range (48 >= 48)"), 1);
  EXPECT_EQ(log_count("error_mgr_set(): raw code out of range (path 0xffff, type 0x0)"), 1);
  EXPECT_EQ(error_mgr_clear(0x3000), 0);
  EXPECT_EQ(entry(0).flags, 0);
}

TEST_F(ErrorMgr, ExportGivesWholeRecordsOnly) {
  error_mgr_set(ANA01, SHORT_BAT, 0);
  error_mgr_set(ANA02, SHORT_GND, 0);
  error_mgr_set(0x3000, 7, 0);
  EXPECT_EQ(error_mgr_clear(ANA02), 0);
  // Room for two 12-byte records and 6 bytes over; the 0xEE fill shows whether any part of a third
  // was written.
  uint8_t buf[30];
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(error_mgr_get_data(buf, sizeof buf), 2);
  // Bytes 4 to 7 are taken from the buffer itself, which leaves them out of the comparison.
  const uint8_t first[12] = {0x01, 0x00, 0x05, 0x00, buf[4], buf[5], buf[6], buf[7], 0, 0, 1, 1};
  EXPECT_EQ(memcmp(buf, first, 12), 0);
  EXPECT_EQ(buf[12 + 2], 0x06);
  EXPECT_EQ(buf[12 + 11], 0);  // cleared
  EXPECT_EQ(buf[24], 0xEE);    // the third record does not fit
  // One byte less than a record, so nothing is exported.
  EXPECT_EQ(error_mgr_get_data(buf, 11), 0);
  uint8_t state = 0;
  EXPECT_EQ(error_mgr_get_state(&state), 0);
  EXPECT_EQ(state, 2);
}

TEST_F(ErrorMgr, ClearAllKeepsTheActiveEntriesRestarted) {
  error_mgr_set(ANA01, SHORT_BAT, 0);
  error_mgr_set(ANA02, SHORT_BAT, 0);
  error_mgr_set(3, SHORT_BAT, 0);
  EXPECT_EQ(error_mgr_clear(ANA01), 0);
  EXPECT_EQ(error_mgr_clear(ANA02), 0);
  error_mgr_set(ANA02, SHORT_BAT, 0);  // count 2
  ticks(4);
  EXPECT_EQ(error_mgr_clear_all(), 0);
  // The inactive path 1 is removed and the two active ones move up, keeping their order, with
  // count and duration begun afresh.
  ASSERT_EQ(ErrorMgr_State.used, 2u);
  EXPECT_EQ(entry(0).path, 0x0002);
  EXPECT_EQ(entry(0).count, 1);
  EXPECT_EQ(entry(0).duration, 0);
  EXPECT_EQ(entry(1).path, 0x0003);
  EXPECT_EQ(entry(2).path, ERROR_MGR_FREE);
  // No tick has run since the clear, so these are the values error_mgr_clear_all itself leaves:
  // state 0, although two active entries remain.
  EXPECT_EQ(error_location_rotate, 0xFFFF);
  EXPECT_EQ(error_state, 0);
  EXPECT_EQ(log_count("error_mgr_clear_all called"), 1);
}

TEST_F(ErrorMgr, PublicationEvery100msWithRotatingDisplays) {
  // Set before the first error is raised, because an entry takes its time at activation.
  plat_clock_set_wall_base(1772600767LL * 1000000000LL);  // 2026-03-04 05:06:07
  error_mgr_set(ANA01, SHORT_BAT, 1);
  error_mgr_set(ANA02, SHORT_GND, 0);
  error_mgr_set(3, SHORT_GND, 0);
  EXPECT_EQ(error_mgr_clear(ANA02), 0);
  ticks(1);
  EXPECT_EQ(error_state, 2);
  EXPECT_EQ(error_num_entries, 3);
  EXPECT_EQ(error_num_act, 2);
  EXPECT_EQ(error_location[1], 0x0002);
  EXPECT_EQ(error_type[1], 0x0006);
  EXPECT_EQ(error_active[1], 0);
  EXPECT_EQ(error_mil[0], 1);
  EXPECT_EQ(error_count[0], 1);
  EXPECT_EQ(error_duration[0], 1);
  EXPECT_EQ(error_timestamp_yyyymmdd[0], 20260304u);
  // Published as a plain number, so 05:06:07 loses its leading zero.
  EXPECT_EQ(error_timestamp_hhmmss[0], 50607u);
  // Unused places show 0xFFFF as location and 0 as count.
  EXPECT_EQ(error_location[3], 0xFFFF);
  EXPECT_EQ(error_count[3], 0);
  EXPECT_EQ(ErrorMgr_State.mil, 1);

  // Each entry shows for 11 ticks, in memory order; the active display skips ANA02.
  EXPECT_EQ(error_location_rotate, 0x0001);
  EXPECT_EQ(error_act_loc_rotate, 0x0001);
  // Path 1 shows on ticks 1 to 11, path 2 on 12 to 22, path 3 on 23 to 33, and tick 34 starts
  // over.
  ticks(10);
  EXPECT_EQ(error_location_rotate, 0x0001);
  EXPECT_EQ(error_act_loc_rotate, 0x0001);
  ticks(1);
  EXPECT_EQ(error_location_rotate, 0x0002);
  EXPECT_EQ(error_active_rotate, 0);
  EXPECT_EQ(error_act_loc_rotate, 0x0003);
  ticks(11);
  EXPECT_EQ(error_location_rotate, 0x0003);
  EXPECT_EQ(error_act_loc_rotate, 0x0001);
  ticks(11);
  EXPECT_EQ(error_location_rotate, 0x0001);

  EXPECT_EQ(error_mgr_clear(ANA01), 0);
  EXPECT_EQ(error_mgr_clear(3), 0);
  // A full display period, so the active display must reach its next change and find nothing left.
  // State 1 means entries exist but none is active.
  ticks(11);
  EXPECT_EQ(error_act_loc_rotate, 0xFFFF);
  EXPECT_EQ(error_act_type_rotate, 0xFFFF);
  EXPECT_EQ(error_state, 1);
}

TEST_F(ErrorMgr, ShellDumpListsTheEntries) {
  plat_clock_set_wall_base(1772600767LL * 1000000000LL);
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_mgr_vkt(0, nullptr), 0);
  const std::string empty = testing::internal::GetCapturedStdout();
  EXPECT_NE(empty.find("   no errors read\n\r"), std::string::npos);
  error_mgr_set(ANA01, SHORT_BAT, 0);
  ticks(15);
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_mgr_vkt(0, nullptr), 0);
  const std::string one = testing::internal::GetCapturedStdout();
  EXPECT_NE(one.find("   0x0001  0x0005        1.5      TRUE    2026.03.04 05:06:07    1   \n\r"), std::string::npos) << one;
  EXPECT_NE(one.find("    1 error(s) read\n\r"), std::string::npos);
  // 79 stars and two line-end characters make 81, so this checks that the closing line is the very
  // end of the output.
  EXPECT_EQ(one.rfind(std::string(79, '*') + "\n\r"), one.size() - 81);
}

// A plain TEST, so the fixture does not start the manager; the refusals are expected only where no
// earlier test in the process has started it.
TEST(ErrorMgrUnstarted, CallsBeforeTheStartAreRefusedNotFatal) {
  if (g_restarted) GTEST_SKIP();
  EXPECT_EQ(error_mgr_set(ANA01, SHORT_BAT, 0), 1);
  EXPECT_EQ(error_mgr_clear(ANA01), 1);
  EXPECT_EQ(error_mgr_clear_all(), 1);
  EXPECT_EQ(log_count("error_mgr_set_mdl(): semTake error"), 1);
}

}  // namespace

// The variables are in the unnamed namespace, so other test files reach them through these two
// functions.
bool errmgr_restarted() { return g_restarted; }
const std::string& errmgr_unit_dir() { return g_dir; }

// If preparation fails, the result is a short message and *status stays untouched. Otherwise
// *status holds what pclose gives, a wait status to be decoded with WIFEXITED and WEXITSTATUS.
std::string errmgr_restart(const std::string& filter, const std::string& epk, int* status) {
  char exe[4096];
  // readlink writes no terminator, so one byte is kept free for the 0 set below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "no /proc/self/exe";
  exe[n] = 0;
  // The second process runs on the same memory file in a unit directory of its own, so
  // that its start does not rotate the log files this process still writes.
  const std::string unit2 = g_dir + "/restart";
  (void)std::system(("rm -rf '" + unit2 + "' && mkdir -p '" + unit2 + "/nv'").c_str());
  // A hard link, not a copy: what the second process writes into the file is visible here too.
  // link fails on an existing name, hence the removal above.
  if (link((g_dir + "/nv/nvram.bin").c_str(), (unit2 + "/nv/nvram.bin").c_str()) != 0) return "link failed";
  // The assignments apply to the child only, so this process remains the first one. Its stderr is
  // joined in, so the caller sees failure messages too.
  const std::string cmd = std::string(ERRMGR_RESTART_ENV) + "='" + unit2 + "' " + ERRMGR_EPK_ENV + "='" + epk + "' '" +
                          exe + "' --gtest_filter=" + filter + " 2>&1";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  // The output is read to its end before pclose waits, since a child blocked on a full pipe would
  // never exit.
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  *status = pclose(f);
  return out;
}
