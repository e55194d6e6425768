// File and path helpers: drive-mapped file access, path splitting, bounded copies, rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filehelp.h"
#include "fs.h"
#include "syslog_capture.h"
#include "temp_drive.h"

namespace {

// Checks the file and path helpers. The file tests create files through drive_, call fexist(),
// fsize() and fload() with the "cfg:" name, and look in log_ for the resulting lines by priority
// and text. The path, string and rounding tests need no drive and mostly run tables of inputs;
// where a bound matters, the output is prefilled with 'Z' to reveal a write beyond it.
constexpr int ERR = 147;
constexpr int DEBUG = 151;

class FileHelp : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(drive_.ok()); }
  void write(const char* name, const std::string& content) { ASSERT_TRUE(drive_.write(name, content)); }
  TempDrive drive_;
  SyslogCapture log_;
};

TEST_F(FileHelp, LoadsAWholeFileThroughTheDriveName) {
  // The explicit length keeps the NUL in: 9 characters of markup, the NUL and "tail" make 14,
  // where a string built from the bare literal would stop at 9.
  const std::string content("<a x=\"1\">\0tail", 14); // an embedded NUL must not shorten the load
  write("m01.xml", content);
  EXPECT_TRUE(fexist("cfg:/m01.xml"));
  EXPECT_TRUE(fexist("cfg:m01.xml"));
  EXPECT_EQ(fsize("cfg:/m01.xml"), 14u);
  EXPECT_TRUE(log_.has(DEBUG, "fsize() found 14 Bytes for file 'cfg:/m01.xml'"));
  uint32_t len = 99;
  char* buf = fload("cfg:/m01.xml", &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(std::string(buf, len), content);
  // The buffer has one byte beyond len for this terminator, which len does not count; the caller
  // releases the buffer with free().
  EXPECT_EQ(buf[len], '\0');
  std::free(buf);
}

// The drive is asked for the size first, the stream is the fallback; a normal
// load is no flood however often it happens.
TEST_F(FileHelp, SizeComesFromTheDriveFirstAndEveryLoadIsLogged) {
  write("m02.xml", "0123456789");
  fs_fail_ioctl(FIO_SIZE_GET, 1);
  EXPECT_EQ(fsize("cfg:/m02.xml"), 10u); // the request failed: the stream gave the size
  int fd = fs_open("cfg:/m02.xml", O_RDONLY);
  ASSERT_GE(fd, 0);
  uint64_t size = 0;
  // If fsize() had never asked the drive, the injected failure would still be waiting and would
  // hit this request.
  EXPECT_EQ(fs_ioctl(fd, FIO_SIZE_GET, reinterpret_cast<intptr_t>(&size)), 0); // the injected failure was used
  close(fd);
  for (int i = 0; i < 30; i++) EXPECT_EQ(fsize("cfg:/m02.xml"), 10u);
  EXPECT_FALSE(log_.has(ERR, "Flooding suspicion!"));
  // More than 30 calls have passed, so a call limited to 13 messages would be silent by now. The
  // new file name also changes the text, so repeat suppression cannot swallow the line.
  write("m03.xml", "012");
  EXPECT_EQ(fsize("cfg:/m03.xml"), 3u);
  EXPECT_TRUE(log_.has(DEBUG, "fsize() found 3 Bytes for file 'cfg:/m03.xml'"));
}

TEST_F(FileHelp, MissingEmptyAndUnreachableFilesGiveNothing) {
  write("empty.xml", "");
  uint32_t len = 99;
  EXPECT_EQ(fload("cfg:/empty.xml", &len), nullptr);
  // len starts at 99, so the 0 shows that fload() sets it even when it returns null.
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(log_.has(DEBUG, "fload() fsize failed, cold not read file 'cfg:/empty.xml'"));

  EXPECT_FALSE(fexist("cfg:/none.xml"));
  EXPECT_EQ(fsize("cfg:/none.xml"), 0u);
  EXPECT_TRUE(log_.has(ERR, "fsize() file 'cfg:/none.xml' does not exist"));

  EXPECT_EQ(fsize(nullptr), 0u);
  EXPECT_FALSE(fexist(nullptr));
  EXPECT_TRUE(log_.take().empty()); // an absent path is not worth a message

  ASSERT_EQ(mkdir(drive_.host("sub").c_str(), 0777), 0);
  EXPECT_EQ(fsize("cfg:/sub"), 0u); // a folder has no size to read
  EXPECT_TRUE(log_.has(ERR, "fsize() fseek and ioctl for file 'cfg:/sub' failed"));

  write("here.xml", "x");
  ASSERT_EQ(fs_set_drive_present("cfg:", false), 0);
  EXPECT_FALSE(fexist("cfg:/here.xml"));
  EXPECT_EQ(fload("cfg:/here.xml", &len), nullptr);
  ASSERT_EQ(fs_set_drive_present("cfg:", true), 0);
  EXPECT_TRUE(fexist("cfg:/here.xml"));
}

TEST_F(FileHelp, UnreadableFileLogsTheOpenFailure) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root opens any file";
  write("locked.xml", "abc");
  ASSERT_EQ(chmod(drive_.host("locked.xml").c_str(), 0), 0);
  EXPECT_FALSE(fexist("cfg:/locked.xml"));
  // fexist() gives false for a locked file as for a missing one; fsize() tells them apart by
  // logging "open failed" instead of "does not exist".
  EXPECT_EQ(fsize("cfg:/locked.xml"), 0u);
  EXPECT_TRUE(log_.has(ERR, "fsize() file 'cfg:/locked.xml' open failed"));
}

struct SplitCase {
  const char* path;
  size_t max;
  const char* dir;
  const char* file;
};

// A slash at the split is dropped, except for the root in "/x", while a drive's ':' stays with the
// directory. Both kinds of slash count, and the last one wins.
TEST(PathSplit, SplitsAtTheLastSeparatorOrTheDrive) {
  const SplitCase cases[] = {
      {"cfg:/m01.xml", 32, "cfg:", "m01.xml"},
      {"meas:run_0001.dat", 32, "meas:", "run_0001.dat"},
      {"/x", 32, "/", "x"},
      {"c:/wmtx/upload/scrutineering.xml", 32, "c:/wmtx/upload", "scrutineering.xml"},
      {"a\\b/c\\d.txt", 32, "a\\b/c", "d.txt"},
      {"usb_meas:/dir/", 32, "usb_meas:/dir", ""},
      {"cfg:/m01.xml", 3, "cfg:", "m01"},                     // the name is cut to max
      {"meas:abcdefghij", 8, "", "meas:abc"},                 // ':' is looked for only within max
      {"", 8, "", ""},
  };
  for (const SplitCase& c : cases) {
    char dir[64];
    char file[64];
    std::memset(dir, 'Z', sizeof dir);
    std::memset(file, 'Z', sizeof file);
    measPathSplitn(c.path, dir, sizeof dir, file, c.max);
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(file, c.file) << c.path;
    // With max 3, "m01" and its NUL fill indexes 0 to 3, so index 4 must still be 'Z'.
    EXPECT_EQ(file[c.max + 1], 'Z') << c.path << ": wrote past max + 1 bytes";
  }
}

TEST(PathSplit, NoSeparatorLogsAndKeepsTheWholeName) {
  SyslogCapture log;
  char dir[8] = "old";
  char file[16];
  measPathSplitn("plainname", dir, sizeof dir, file, 15);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(file, "plainname");
  EXPECT_TRUE(log.has(ERR, "measPathSplitn() could not determine any seperator for drive/directory or "
                           "filename 'plainname', cpy all to filename"));
  measPathSplitn(nullptr, dir, sizeof dir, file, 15);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(file, "");
}

// Regression: the directory used to be copied without a bound, overrunning short buffers.
TEST(PathSplit, DirectoryIsBoundedByItsBuffer) {
  SyslogCapture log;
  // Two guard bytes follow the 6 passed below: five characters and the NUL end at index 5, so
  // index 6 must stay 'Z'.
  char dir[6 + 2];
  char file[16];
  std::memset(dir, 'Z', sizeof dir);
  measPathSplitn("meas:/long/folder/f.dat", dir, 6, file, 15);
  EXPECT_STREQ(dir, "meas:");
  EXPECT_EQ(dir[6], 'Z');
  EXPECT_STREQ(file, "f.dat");
  EXPECT_TRUE(log.has(ERR, "measPathSplitn() directory of 'meas:/long/folder/f.dat' cut to 5 characters"));
}

TEST(StringHelpers, SearchAndTailCopy) {
  EXPECT_EQ(pathSlashRindex(nullptr), nullptr);
  EXPECT_EQ(pathSlashRindex("abc"), nullptr);
  const char* mixed = "a/b\\c";
  EXPECT_EQ(pathSlashRindex(mixed), mixed + 3);
  const char* fwd = "a\\b/c";
  EXPECT_EQ(pathSlashRindex(fwd), fwd + 3);

  const char* t = "a:b:c";
  // The limit must take in the NUL at index 5 of "a:b:c": 6 finds the last ':' at index 3, while 5
  // gives null although both colons lie within it.
  EXPECT_EQ(strnrchr(t, ':', 6), t + 3);
  EXPECT_EQ(strnrchr(t, ':', 5), nullptr); // NUL not within the first 5 characters
  EXPECT_EQ(strnrchr(t, 'x', 6), nullptr);
  EXPECT_EQ(strnrchr(t, ':', 0), nullptr);

  struct TailCase {
    const char* text;
    size_t size;
    const char* want;
  };
  // The last size - 1 characters are kept: 20 letters into 8 bytes leave 7, "nopqrst", and size 1
  // leaves just the NUL.
  const TailCase cases[] = {
      {"abcdefghijklmnopqrst", 8, "nopqrst"},
      {"abcdefg", 8, "abcdefg"},
      {"abcdefgh", 8, "bcdefgh"},
      {"abc", 1, ""},
  };
  for (const TailCase& c : cases) {
    char dst[32];
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(strncpy_tail(dst, c.text, c.size), dst);
    EXPECT_STREQ(dst, c.want) << c.text << " into " << c.size;
    EXPECT_EQ(dst[c.size], 'Z');
  }
}

TEST(Rounding, HalfAwayFromZeroThroughThirtyTwoBits) {
  struct Case {
    double in;
    double want;
  };
  // The accepted range joins the signed minimum, -2147483648, to the unsigned maximum, 4294967295;
  // values beyond either end stick to it, and NaN becomes 0.
  const Case cases[] = {
      {2.5, 3.0},
      {-2.5, -3.0},
      {-0.4, 0.0},
      {0.49999999999999994, 0.0}, // adding 0.5 first would give 1
      {1.5, 2.0},
      {-1.49, -1.0},
      {4294967294.6, 4294967295.0},
      {1e12, 4294967295.0}, // saturates instead of wrapping
      {-1e12, -2147483648.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kfx_round(c.in), c.want) << c.in;
  // -0.0 compares equal to 0.0, so the table cannot notice a negative zero; the sign bit needs its
  // own check.
  EXPECT_FALSE(std::signbit(kfx_round(-0.4)));
}

} // namespace
