// Recording position: stored counters and their fallbacks, every change and its channels, file names against an
// independent generator, the free-name search over planted files, the shell commands, the external-master wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appman.h"
#include "cfg_system.h"
#include "clock.h"
#include "kernel.h"
#include "lapoutfra.h"
#include "lof_env.h"
#include "seram_layout.h"
#include "task.h"

namespace {

// The field order matters because tests also build this struct by position: {2, 1, 0x123, 1, 0}
// means lap 2, outing 1, absolute lap 0x123, fragment 1, not valid.
struct Pos {
  uint16_t lap, outing, abslap, fragment;
  uint8_t valid;
};

// Returns a snapshot by value, so a test has to call it again after each trigger to see the new
// position.
Pos pos() {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  return {s.lap, s.outing, s.abslap, s.fragment, s.valid};
}

// The generator takes outing before lap, the reverse of the order in Pos. Its return value is
// dropped here, so the length and refusal cases are tested on the generator directly.
std::string name_of(int measType, const Pos& p) {
  char n[LOF_FILENAME_SIZE];
  (void)LapOutFra_genFilenameAbsLap(n, sizeof n, measType, p.outing, p.lap, p.fragment, p.abslap);
  return n;
}

// Plants an empty file under name on drive folder ("meas" or "meas2") of the unit.
void plant(const char* folder, const std::string& name) {
  std::ofstream(kernel_unit_dir() + "/" + folder + "/" + name) << "";
}

// A failed or short read gives an empty vector, so a comparison with expected bytes fails instead
// of matching zeros left in the buffer.
std::vector<uint8_t> record(int32_t id, uint32_t len) {
  std::vector<uint8_t> b(len);
  if (nvram_dbs_read(id, 0, b.data(), len) != int(len)) b.clear();
  return b;
}

// Flips a data byte of both copies of record 0 of element id: neither copy reads back.
void spoil(int32_t id, uint32_t size) {
  // A negative offset must be caught before the cast to unsigned below. A failed ASSERT leaves
  // only this helper, and the calling test runs on.
  const long base = nvram_dbs_elem_offset(id);
  ASSERT_GE(base, 0);
  // The two copies lie one behind the other, each a slot with a head before its data. The 6-byte
  // position record has 12-byte slots with a 4-byte head, so the flips hit base + 4 and base + 16.
  for (uint32_t copy = 0; copy < 2; copy++)
    ASSERT_EQ(kernel_nv_flip(uint32_t(base) + copy * nvram_slot_bytes(size) + NVRAM_SLOT_HEAD), 0);
}

// A restart of the process as far as the position and its records go.
void restart() {
  // Both modules forget their RAM state while the stored records stay. The record store has to be
  // up again before LapOutFra_init(), which reads the counters from it.
  LapOutFra_test_reset();
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);
  ASSERT_EQ(LapOutFra_init(), 0);
}

// The arguments are taken by value because commands expect writable strings that live until they
// return. Every command must return 0, even when it rejects its input.
std::string shell(int (*cmd)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd(int(argv.size()), argv.data()), 0);
  return testing::internal::GetCapturedStdout();
}

// Each test begins with the position module reset but not initialised. Tests call LapOutFra_init()
// or LapOutFra_startup() themselves, and the test of the missing lock depends on neither having
// run.
class Lof : public ::testing::Test {
protected:
  void SetUp() override {
    app_pid = 5;
    LapOutFra_test_reset();
    // The default is a unit without an external lap-trigger master. Tests that need one set
    // ext_laptrigger_master and laptrigger_pid before start-up, which reads them.
    cfg_system = {1, 1, 0, CFG_SYSTEM_NO_PID, CFG_SYSTEM_NO_PID, 0, 0};
    OUTINGCTR_MODE = 0;
  }
};

TEST_F(Lof, FirstStartFallsBackEachStartRaisesTheAbsoluteLapAndSpoiledRecordsFallBackAgain) {
  ASSERT_EQ(LapOutFra_init(), 0);
  EXPECT_EQ(log_count("intLapOutFra_init() calling nvram_dbs_read failed "), 1);
  EXPECT_EQ(log_count("intLapOutFra_init() calling nvram_dbs_read LapOutFraAbsLapCnt failed "), 1);
  Pos p = pos();
  // Initialisation alone leaves the position invalid; it becomes valid with
  // LapOutFra_initLapOutCnt() below.
  EXPECT_EQ((std::vector<int>{p.lap, p.outing, p.fragment, p.abslap, p.valid}), (std::vector<int>{1, 1, 1, 0, 0}));
  EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{0, 0}));
  LapOutFra_initLapOutCnt(p.lap, p.outing);
  EXPECT_EQ(LapOutFra_isValid(), 1);
  EXPECT_EQ(log_count("LapOutFra_initLapOutCnt(): Starting with file: A0101000.001"), 1);
  LapOutFra_setLapOutCnt(300, 2, 777);  // lap 300, outing 2, absolute lap 1
  // The record holds fragment, outing and lap as 16-bit little-endian values: lap 300 is 0x012C,
  // stored as 0x2C, 1.
  EXPECT_EQ(record(nvram_LapOutFra_Elem, 6), (std::vector<uint8_t>{1, 0, 2, 0, 0x2C, 1}));
  EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{1, 0}));

  // Absolute lap 1 is stored, so the second start reads it and goes to 2, and the third goes to 3.
  // Lap and outing are kept, while the timestamp starts at 0 again.
  for (int start = 2; start <= 3; start++) {
    restart();
    p = pos();
    EXPECT_EQ((std::vector<int>{p.lap, p.outing, p.fragment, p.abslap, p.valid}),
              (std::vector<int>{300, 2, 1, start, 0}));
    EXPECT_EQ(LapOutFra_getTimeStamp(), 0u);
    EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{uint8_t(start), 0}));
  }
  // The absolute lap has its own record, so losing the position record resets lap and outing but
  // the absolute lap still rises from 3 to 4.
  spoil(nvram_LapOutFra_Elem, 6);
  restart();
  p = pos();
  EXPECT_EQ((std::vector<int>{p.lap, p.outing, p.fragment, p.abslap}), (std::vector<int>{1, 1, 1, 4}));
  // Without a readable record the absolute lap falls back to 0 and is not raised. It may then
  // repeat names already used, which the search for a free name has to resolve.
  spoil(nvram_LapOutFra_AbsLapCnt, 2);
  restart();
  EXPECT_EQ(pos().abslap, 0);
  EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{0, 0}));
  // Start-up writes the position back only at its first change: element 0 still falls back.
  EXPECT_EQ(log_count("intLapOutFra_init() calling nvram_dbs_read failed "), 3);
  // Every start writes the absolute lap back, so only the very first start and the one after
  // spoiling fail to read it.
  EXPECT_EQ(log_count("intLapOutFra_init() calling nvram_dbs_read LapOutFraAbsLapCnt failed "), 2);
}

TEST_F(Lof, EveryChangeMovesThePositionAndItsChannels) {
  ASSERT_EQ(LapOutFra_init(), 0);  // 1/1/1, absolute lap 0
  LapOutFra_initLapOutCnt(1, 1);
  // Four triggers take the fragment from 1 to 5, and the timestamp is that of the last one, 103.
  for (int i = 0; i < 4; i++) LapOutFra_setFragmentTrig(100 + i);
  EXPECT_EQ(LapOutFra_getTimeStamp(), 103u);
  LapOutFra_initLapOutCnt(1, 1);  // the same lap and outing: fragment and absolute lap stay
  Pos p = pos();
  EXPECT_EQ((std::vector<int>{p.fragment, p.abslap}), (std::vector<int>{5, 0}));
  LapOutFra_initLapOutCnt(1, 2);  // another outing: fragment 1 on the next absolute lap
  p = pos();
  EXPECT_EQ((std::vector<int>{p.lap, p.outing, p.fragment, p.abslap}), (std::vector<int>{1, 2, 1, 1}));
  LapOutFra_setLapOutCnt(0x1FF, 0x102, 5000);  // a lap trigger
  p = pos();
  EXPECT_EQ((std::vector<int>{p.lap, p.outing, p.fragment, p.abslap}), (std::vector<int>{0x1FF, 0x102, 1, 2}));
  EXPECT_EQ(LapOutFra_getTimeStamp(), 5000u);
  // The lap and outing channels carry only the low byte, so 0x1FF shows as 0xFF and 0x102 as 0x02,
  // while the position keeps the full values.
  EXPECT_EQ((std::vector<int>{lapctr, outctr, fractr, abslap}), (std::vector<int>{0xFF, 0x02, 1, 2}));
  // Starting at fragment 1, one trigger fewer than the maximum ends exactly on 255, the last
  // fragment before the wrap.
  for (int i = 1; i < LOF_FRAGMENT_MAX; i++) LapOutFra_setFragmentTrig(6000);
  EXPECT_EQ(pos().fragment, 255);
  EXPECT_EQ(fractr, 255);
  LapOutFra_setFragmentTrig(7000);  // after 255: fragment 1 on the next absolute lap
  p = pos();
  EXPECT_EQ((std::vector<int>{p.fragment, p.abslap}), (std::vector<int>{1, 3}));
  EXPECT_EQ((std::vector<int>{fractr, abslap}), (std::vector<int>{1, 3}));
  EXPECT_EQ(record(nvram_LapOutFra_Elem, 6), (std::vector<uint8_t>{1, 0, 2, 1, 0xFF, 1}));
  EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{3, 0}));
}

TEST_F(Lof, FileNamesFollowTheRuleOfAnIndependentGenerator) {
  struct Row {
    int measType;
    uint16_t outing, lap, fragment, abslap;
  };
  std::vector<Row> rows = {
      {0, 1, 2, 1, 0x123},   {2, 1, 2, 1, 0x123},      {0, 0, 0, 1, 0},         {0, 1, 300, 7, 0x0010},
      {0, 0x1AB, 0x2FE, 255, 0xFFFF}, {2, 0x10, 0x0F, 0x80, 0x0ABC}, {0, 255, 255, 255, 0x000F},
  };
  // And positions reached by the position itself: fragment 255, then a fragment trigger.
  ASSERT_EQ(LapOutFra_init(), 0);
  LapOutFra_setLapOutCnt(0x105, 3, 1);
  for (int i = 1; i < LOF_FRAGMENT_MAX; i++) LapOutFra_setFragmentTrig(2);
  // The first pass adds the position at fragment 255 for both measurement types, the second the
  // one after the wrap. The last four rows are therefore types 0 and 2 before it, then 0 and 2
  // after it.
  for (int k = 0; k < 2; k++) {
    const Pos p = pos();
    for (int t : {0, 2}) rows.push_back({t, p.outing, p.lap, p.fragment, p.abslap});
    LapOutFra_setFragmentTrig(3);
  }
  std::string in;
  for (const Row& r : rows)
    in += std::to_string(r.measType) + " " + std::to_string(r.outing) + " " + std::to_string(r.lap) + " " +
          std::to_string(r.fragment) + " " + std::to_string(r.abslap) + "\n";
  const std::string inFile = kernel_unit_dir() + "/positions.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // generator opens it.
  std::ofstream(inFile) << in;
  FILE* py = popen(("/usr/bin/python3 '" LOF_NAMES_PY "' < '" + inFile + "'").c_str(), "r");
  ASSERT_NE(py, nullptr);
  char line[64];
  for (const Row& r : rows) {
    ASSERT_NE(fgets(line, sizeof line, py), nullptr);
    std::string want(line);
    // Drops the newline that fgets() keeps.
    want.pop_back();
    char got[LOF_FILENAME_SIZE];
    // The length is 12 for every row, even for laps and outings above 255.
    EXPECT_EQ(LapOutFra_genFilenameAbsLap(got, sizeof got, r.measType, r.outing, r.lap, r.fragment, r.abslap), 12);
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(pclose(py), 0);
  // After the letter come two hex digits each of outing and lap, then the upper three digits of
  // the absolute lap. The extension is its lowest digit and the fragment: 0x0123 splits into 012
  // and 3, giving 012.301.
  EXPECT_EQ(name_of(0, {2, 1, 0x123, 1, 0}), "A0102012.301");
  EXPECT_EQ(rows[rows.size() - 1].fragment, 1);
  // Rows two apart have the same measurement type, so this compares the absolute lap after and
  // before the wrap.
  EXPECT_EQ(rows[rows.size() - 1].abslap, rows[rows.size() - 3].abslap + 1);
}

TEST_F(Lof, FileNameArgumentsOutsideTheRuleAreRefused) {
  // The buffer starts non-empty so that the empty string below proves the refused call cleared it.
  char n[LOF_FILENAME_SIZE] = "x";
  EXPECT_EQ(LapOutFra_genFilenameAbsLap(n, sizeof n, 1, 1, 2, 1, 3), -1);
  EXPECT_STREQ(n, "") << "telemetry has no file";
  EXPECT_EQ(LapOutFra_genFilenameAbsLap(nullptr, 13, 0, 1, 2, 1, 3), -1);
  EXPECT_EQ(LapOutFra_genFilenameAbsLap(n, 0, 0, 1, 2, 1, 3), -1);
  EXPECT_EQ(LapOutFra_genFilenameAbsLap(n, sizeof n, 3, 1, 2, 1, 3), -1);
  EXPECT_EQ(log_count("LapOutFra_genFilename() illegal argument: buffer 0, size 13, idx 0"), 1);
  EXPECT_EQ(log_count("LapOutFra_genFilename() illegal argument: buffer 1, size 13, idx 3"), 1);
  // Six bytes hold five characters and the terminator. A truncated name returns its shortened
  // length, not -1, so a caller that checks only for -1 would miss it.
  char small[6];
  EXPECT_EQ(LapOutFra_genFilenameAbsLap(small, sizeof small, 0, 1, 2, 1, 0x123), 5);
  EXPECT_STREQ(small, "A0102");
  EXPECT_EQ(log_count("LapOutFra_genFilename() insufficient space in filename output buffer - filename corrupt"), 1);
}

TEST_F(Lof, PlantedFilesMoveTheSearchOnOnBothDrives) {
  ASSERT_EQ(LapOutFra_init(), 0);  // 1/1/1, absolute lap 0
  // The start's own name and the next one on "meas:", the one after under its B name on "meas2:".
  plant("meas", "A0101000.001");
  plant("meas", "A0101000.002");
  plant("meas2", "B0101000.003");
  // The second logging may still be switched to "meas:": its B name is taken there as well.
  plant("meas", "B0101000.004");
  LapOutFra_initLapOutCnt(1, 1);
  // Fragments 1 to 4 are each taken under an A or B name on one of the drives, so the search stops
  // at 5 without raising the absolute lap.
  Pos p = pos();
  EXPECT_EQ((std::vector<int>{p.fragment, p.abslap}), (std::vector<int>{5, 0}));
  EXPECT_EQ(log_count("LapOutFra_initLapOutCnt(): Starting with file: A0101000.005"), 1);
  // A lap trigger and a fragment trigger whose names exist move on as well (an old recording,
  // e.g. from before the absolute lap was lost, would be overwritten).
  plant("meas", "A0102000.101");
  // The new lap raises the absolute lap to 1 and begins at fragment 1, whose name ends in .101 and
  // is taken, so fragment 2 is used.
  LapOutFra_setLapOutCnt(2, 1, 10);
  EXPECT_EQ(name_of(0, pos()), "A0102000.102");
  plant("meas2", "B0102000.103");
  // The trigger leads to fragment 3, which the B name on the second drive blocks, so the position
  // ends on 4.
  LapOutFra_setFragmentTrig(20);
  EXPECT_EQ(name_of(0, pos()), "A0102000.104");
  // Fragments 254 and 255 taken: fragment 1 of the next absolute lap.
  for (int f = 4; f < 253; f++) LapOutFra_setFragmentTrig(30);
  plant("meas", "A0102000.1fe");
  plant("meas", "A0102000.1ff");
  LapOutFra_setFragmentTrig(40);
  p = pos();
  EXPECT_EQ((std::vector<int>{p.fragment, p.abslap}), (std::vector<int>{1, 2}));
  EXPECT_EQ(record(nvram_LapOutFra_AbsLapCnt, 2), (std::vector<uint8_t>{2, 0}));
}

TEST_F(Lof, WithoutItsLockThePositionIsNeitherChangedNorValid) {
  LapOutFra_setLapOutCnt(5, 5, 5);
  EXPECT_EQ(log_count("LapOutFra_setLapOutCnt() semTake error: semID invalid (comint before init?)"), 1);
  LapOutFra_initLapOutCnt(5, 5);
  EXPECT_EQ(log_count("LapOutFra_initLapOutCnt() semTake errors errno 0x"), 1);
  LapOutFra_setFragmentTrig(5);
  EXPECT_EQ(log_count("LapOutFra_setFragmentTrig() semTake failed errno 0x"), 1);
  // All fields are preset to 1, so a valid flag of 0 can only have been written by
  // LapOutFra_getState().
  LapOutFraState_t s{1, 1, 1, 1, 1, 1};
  LapOutFra_getState(&s);
  EXPECT_EQ(s.valid, 0);
  EXPECT_EQ(LapOutFra_isValid(), 0);
}

TEST_F(Lof, ShellCommandsPrintThePositionAfterTheirChange) {
  ASSERT_EQ(LapOutFra_cmds_init(), 0);
  ASSERT_EQ(LapOutFra_init(), 0);
  LapOutFra_initLapOutCnt(1, 1);
  const std::string start = "Valid: \t\t\t1\nLap counter: \t\t1\nOuting counter: \t1\nFragment counter: \t1\n"
                            "Timestamp: \t\t0\nAbsolute lap counter: \t0 (0x0)\n";
  EXPECT_EQ(shell(LapOutFra_cmd_get, {"lof_get"}), start);
  EXPECT_EQ(shell(LapOutFra_cmd_set, {"lof_set", "7"}), "usage: lof_set lapcnt outcnt\n" + start);
  EXPECT_EQ(shell(LapOutFra_cmd_set, {"lof_set", "7", "3", "1"}), "usage: lof_set lapcnt outcnt\n" + start);
  // Covers text, a sign, a value above 65535, trailing characters and an empty string. The lap
  // argument 7 is good each time, and the unchanged output shows that it is not applied on its
  // own.
  for (const char* bad : {"x", "-1", "70000", "7a", ""})
    EXPECT_EQ(shell(LapOutFra_cmd_set, {"lof_set", "7", bad}),
              "lof_set: lapcnt and outcnt must be decimal numbers 0..65535, nothing changed\n" + start)
        << bad;
  EXPECT_NE(shell(LapOutFra_cmd_set, {"lof_set", "18", "3"}).find("Lap counter: \t\t18\nOuting counter: \t3\n"
                                                                   "Fragment counter: \t1\n"),
            std::string::npos);
  // Setting 18/3 raised the absolute lap to 1, this lap trigger makes it 2 and the outing trigger
  // 3. The fragment trigger at the end leaves it at 3.
  const std::string lap = shell(LapOutFra_cmd_laptrig, {"lof_laptrig"});
  EXPECT_NE(lap.find("Lap counter: \t\t19\nOuting counter: \t3\n"), std::string::npos) << lap;
  EXPECT_NE(lap.find("Absolute lap counter: \t2 (0x2)\n"), std::string::npos) << lap;
  const std::string out = shell(LapOutFra_cmd_outtrig, {"lof_outtrig"});
  EXPECT_NE(out.find("Lap counter: \t\t19\nOuting counter: \t4\nFragment counter: \t1\n"), std::string::npos) << out;
  const std::string fra = shell(LapOutFra_cmd_fratrig, {"lof_fratrig"});
  EXPECT_NE(fra.find("Fragment counter: \t2\n"), std::string::npos) << fra;
  EXPECT_NE(fra.find("Absolute lap counter: \t3 (0x3)\n"), std::string::npos) << fra;
}

TEST_F(Lof, StartUpTakesTheStoredCountersWithoutAnExternalMaster) {
  LapOutFra_startup();
  EXPECT_EQ(LapOutFra_isValid(), 1);
  // No task waiting for a master may exist when none is configured.
  EXPECT_EQ(taskNameToId(LOF_LTM_TASK_NAME), TASK_ID_ERROR);
}

TEST_F(Lof, AnExternalMasterThatNeverAnswersIsAnErrorAfterThirtySeconds) {
  cfg_system.ext_laptrigger_master = 1;
  cfg_system.laptrigger_pid = 10;
  LapOutFra_startup();
  EXPECT_EQ(LapOutFra_isValid(), 0) << "the master's answer sets the position";
  ASSERT_NE(taskNameToId(LOF_LTM_TASK_NAME), TASK_ID_ERROR);
  // Ten calls without a clock step raise no error, since the wait is measured in elapsed time.
  for (int i = 0; i < 10; i++) LapOutFra_checkExtLaptrgInit();
  // The clock stops 10 ms short of the limit and then passes it by 10 ms, which pins the error to
  // the limit itself.
  ASSERT_EQ(plat_clock_step(LOF_LTM_WAIT_S * 1000 - 10), 0);
  EXPECT_FALSE(ltm_error_active());
  ASSERT_EQ(plat_clock_step(20), 0);
  EXPECT_TRUE(ltm_error_active());
  EXPECT_EQ(log_count("LapOutFra_queryLapOutCntTask() no laptrigger master found via comint"), 1);
}

TEST_F(Lof, TestBenchModeKeepsItsOwnCountersBesideAnExternalMaster) {
  cfg_system.ext_laptrigger_master = 1;
  cfg_system.laptrigger_pid = 10;
  OUTINGCTR_MODE = 1;
  LapOutFra_startup();
  EXPECT_EQ(LapOutFra_isValid(), 1);
  // Going past the full wait shows that this mode raises no error later either, although a master
  // is configured and never answers.
  ASSERT_EQ(plat_clock_step(LOF_LTM_WAIT_S * 1000 + 10), 0);
  EXPECT_FALSE(ltm_error_active());
  EXPECT_EQ(log_count("no laptrigger master found"), 0);
}

} // namespace
