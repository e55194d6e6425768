// Recording drives in a stepped unit: the USB debounce, drives taken away and given back through
// board.sock, waiting for the drives at start-up with the directory-size check and its format
// request served by the kernel side, the file counts, and copies to the USB drive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../frame/unit_env.h"
#include "board_sock.h"
#include "kernel.h"
#include "meas_drives.h"
#include "record_env.h"
#include "seram_layout.h"

namespace {

using namespace recordtest;

// "meas:" has room for 1019 files, "meas2:" is missing.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit(
    "pid = 5\nip = 127.0.0.5\ndrive.meas.dir_size = 1019\ndrive.meas2.absent = 1\n"));

// Reads the file afresh on each call and returns all of it, so counts taken from it also include
// what earlier steps and tests logged. A file that cannot be opened gives an empty string.
std::string kernel_log() {
  std::ifstream f(kernel_unit_dir() + "/log/kernel.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The search goes on one character after each hit, so overlapping hits count separately: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& in) {
  int n = 0;
  for (size_t p = in.find(text); p != std::string::npos; p = in.find(text, p + 1)) n++;
  return n;
}

// Gives the host path behind a unit path such as "meas:/", or an empty string when the mapping
// fails. Callers append "/" and the file name themselves; a doubled slash does not matter to the
// host.
std::string host(const char* unit_path) {
  char out[FS_PATH_MAX];
  return fs_map_path(unit_path, out, sizeof out) == 0 ? out : "";
}

// The tests share one unit, so files, log lines and drive states carry over from one to the next.
// SetUp therefore puts the stick back, which several tests leave absent.
struct RecordingDrives : ::testing::Test {
  void SetUp() override {
    // The result is dropped because from the second test on the folders exist already and mkdir
    // fails.
    for (const char* f : {"meas", "usb_meas"}) (void)mkdir((kernel_unit_dir() + "/" + f).c_str(), 0777);
    ASSERT_EQ(board_sock_exec("drive usb_meas: present"), "ok");
  }
};

TEST_F(RecordingDrives, AStickThatAppearsSettlesForThreeSecondsAndIsGoneAtOnce) {
  ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
  EXPECT_EQ(meas_app_driveAvDebounce("usb_meas:"), MEAS_DRIVE_ABSENT);
  EXPECT_EQ(meas_app_DisksReady(), -1);
  ASSERT_EQ(board_sock_exec("drive usb_meas: present"), "ok");
  // Counted from the moment the stick appears: 3000 ms are left at once, 2000 after a step of
  // 1000, and 0 after 2000 more. The values can be compared exactly because time is moved by the
  // test's own steps.
  EXPECT_EQ(meas_app_driveAvDebounce("usb_meas:"), 3000u);
  step_ms(1000);
  EXPECT_EQ(meas_app_driveAvDebounce("usb_meas:"), 2000u);
  step_ms(2000);
  EXPECT_EQ(meas_app_driveAvDebounce("usb_meas:"), 0u);
  EXPECT_EQ(meas_app_driveAvDebounce("meas:"), 0u) << "the flash drive has no debounce";
  ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
  EXPECT_EQ(meas_app_driveAvDebounce("usb_meas:"), MEAS_DRIVE_ABSENT);
  EXPECT_EQ(meas_app_driveAvDebounce("nodrive:"), MEAS_DRIVE_ABSENT);
  // Setting the state word does not bring the stick back: the query in the next line still answers
  // "absent", followed by the word.
  EXPECT_EQ(board_sock_exec("drive usb_meas: state 0x10000"), "ok");
  EXPECT_EQ(board_sock_exec("drive usb_meas:"), "absent state 0x10000");
  // The socket answers an unknown drive with an error text, whereas the debounce call above
  // reports an unknown name as just absent.
  EXPECT_NE(board_sock_exec("drive floppy: absent").find("error"), std::string::npos);
  (void)meas_app_driveAvDebounce("usb_meas:");
  EXPECT_EQ(meas_app_driveStateWord(1), 0x10000u);
}

TEST_F(RecordingDrives, ADifferingDirectorySizeIsReformattedOnceAndAMissingDriveTimesOut) {
  EXPECT_EQ(meas_app_formatSizeCode(679), 2);
  EXPECT_EQ(meas_app_formatSizeCode(0xFFFFFFF0u), 255) << "clamped to its byte";
  // With target 0 the missing "meas2:" is not waited for, so the first two calls can succeed.
  // Target 1 further down brings in the wait that runs out.
  cfg_meas_setLogging2Target(0);
  // Starts at a value that is neither 0 nor -1, so a call that did not run cannot pass for a
  // result.
  int rc = 1;
  while_stepping([&] { rc = meas_app_BootPrepareDisks(1, 2 * sysClkRateGet()); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(log_count("meas_app_BootPrepareDisks_checkDir(meas:) should be reformated NOW: directory size 1019 -> 679"), 1);
  EXPECT_EQ(count_of("format request: drive 'meas:' size code 2: 679 directory entries", kernel_log()), 1);
  EXPECT_EQ(meas_maxFileCnt_part1, 1019u) << "the channel holds what the drive had";
  uint32_t used = 0, maximum = 0;
  // Asking the drive again shows the new size of 679, while the channel above still holds the 1019
  // read before the format.
  ASSERT_EQ(cfg_meas_getBfsFileCounts("meas:", &used, &maximum), 0);
  EXPECT_EQ(maximum, 679u);
  // The second run finds 679 wanted and 679 present. The kernel log still holds the first request,
  // so the count has to stay at 1 rather than be 0.
  while_stepping([&] { rc = meas_app_BootPrepareDisks(1, 2 * sysClkRateGet()); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count_of("format request", kernel_log()), 1) << "equal counts send none";

  cfg_meas_setLogging2Target(1);
  uint64_t took = 0;
  while_stepping([&] {
    // The time is taken inside the stepped function, so only the call's own wait is measured and
    // not the stepping around it.
    const uint64_t t0 = tickGet();
    rc = meas_app_BootPrepareDisks(1, 2 * sysClkRateGet());
    took = tickGet() - t0;
  });
  EXPECT_EQ(rc, -1);
  // The limit passed is two seconds in ticks, and these bounds take a tick as 1 ms: at least the
  // full 2000, with up to 100 more for the polling.
  EXPECT_GE(took, 2000u);
  EXPECT_LE(took, 2100u);
  EXPECT_EQ(log_count("meas_app_BootPrepareDisks() timeout checking mask '0x04'"), 1);
  // The target is a setting of the whole unit, so it is put back for the tests that follow.
  cfg_meas_setLogging2Target(0);
}

TEST_F(RecordingDrives, FileCountsAndTheOnceASecondChannels) {
  // The count below must be exactly 3, so "meas:" has to be empty here. The tests that store
  // measurement files on it come later for that reason.
  for (const char* n : {"a", "b", "c"}) std::ofstream(host("meas:/") + "/" + n) << n;
  uint32_t used = 0, maximum = 0;
  ASSERT_EQ(cfg_meas_getBfsFileCounts("meas:", &used, &maximum), 0);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(cfg_meas_getBfsFileCounts("meas2:", &used, &maximum), -1) << "an unreadable drive";
  EXPECT_EQ(maximum, MEAS_FILECNT_NONE);
  cfg_meas_formatInfos_1s();
  step_ms(10);
  EXPECT_EQ(meas_fileCnt_part1, 3u);
  // The fourth file shows that the second call really counted again: the flash count goes from 3
  // to 4 while the stick's maximum stands still.
  std::ofstream(host("meas:/") + "/d") << "d";
  ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
  const uint32_t usb_before = meas_maxFileCnt_usb;
  cfg_meas_formatInfos_1s();
  step_ms(10);
  EXPECT_EQ(meas_fileCnt_part1, 4u);
  EXPECT_EQ(meas_maxFileCnt_usb, usb_before) << "an absent stick keeps its last counts";
}

TEST_F(RecordingDrives, ACopyIsWholeAndReadOnlyOrNotThereAndReplacesACutOne) {
  const std::string content(5000, 'q');
  std::ofstream(host("meas:/") + "/C0001001.301", std::ios::binary) << content;
  std::ofstream(host("usb_meas:/") + "/C0001001.301", std::ios::binary) << content.substr(0, 100);  // cut
  // The fixture has just made the stick present, so its 3000 ms debounce may still be running;
  // 4000 ms leave room for it.
  ASSERT_TRUE(step_until([] { return meas_app_driveAvDebounce("usb_meas:") == 0; }, 4000));
  int rc = 1;
  while_stepping([&] { rc = meas_app_copyFile("meas:/C0001001.301", "usb_meas:"); });
  EXPECT_EQ(rc, 0);
  const std::string copy = host("usb_meas:/") + "/C0001001.301";
  EXPECT_EQ(slurp(copy), content);
  EXPECT_TRUE(read_only(copy));
  // The temporary name must be gone, otherwise an unfinished copy would stay on the stick beside
  // the whole one.
  EXPECT_FALSE(exists(copy + ".part"));

  ASSERT_EQ(board_sock_exec("drive usb_meas: absent"), "ok");
  while_stepping([&] { rc = meas_app_copyFile("meas:/C0001001.301", "usb_meas:"); });
  EXPECT_EQ(rc, -1);
  EXPECT_GE(log_count("usb not available"), 1);
  // The stick is still absent here, yet the missing source is reported by name, so the one failure
  // does not hide the other.
  while_stepping([&] { rc = meas_app_copyFile("meas:/NOSUCH.301", "usb_meas:"); });
  EXPECT_EQ(rc, -1);
  EXPECT_GE(log_count("does not exist meas:/NOSUCH.301"), 1);
}

// The copy task finds its source by the recording position's file name on the measurement's drive.
TEST_F(RecordingDrives, TheCopyTaskCopiesTheFileOfItsRecordingPosition) {
  // Without its dot, the name below reads A 01 02 0123 01, the same numbers that are passed to the
  // task.
  const std::string content(3000, 'p');
  // outing 1, lap 2, absolute lap 0x123, fragment 1 of the first logging
  std::ofstream(host("meas:/") + "/A0102012.301", std::ios::binary) << content;
  ASSERT_TRUE(step_until([] { return meas_app_driveAvDebounce("usb_meas:") == 0; }, 4000));
  // The drive name travels as a plain long in a task argument. The array is static so that its
  // address stays valid however long the task function uses it.
  static char usb[] = "usb_meas:";
  const long drive = reinterpret_cast<long>(usb);
  while_stepping([&] { (void)meas_app_copyFileTask(1, 2, 0x123, 1, 0, drive, 0, 0, 0, 0); });
  const std::string copy = host("usb_meas:/") + "/A0102012.301";
  EXPECT_EQ(slurp(copy), content);
  EXPECT_TRUE(read_only(copy));

  // The telemetry has no files: nothing is looked for.
  const int before = log_count("failed, does not exist");
  while_stepping([&] { (void)meas_app_copyFileTask(1, 2, 0x123, 1, 1, drive, 0, 0, 0, 0); });
  // Earlier tests may have logged the same text, so the check is for exactly one line more than
  // before the call.
  EXPECT_EQ(log_count("failed, does not exist"), before + 1);
}

}  // namespace
