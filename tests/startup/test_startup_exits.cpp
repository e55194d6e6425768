// The logger's mandatory start-up steps: each failure ends the process with its own line and status 255.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "logger_child.h"

using namespace unit_test;

namespace {

struct ExitCase {
  const char* name;
  const char* conf;    // lines added to unit.conf ("" none)
  bool nv_dir;         // nv/nvram.bin is a folder: its stored bytes cannot be read
  const char* line;    // in log/syslog.log, or on stdout for the records store
  bool on_stdout;
};

const ExitCase kExits[] = {
    {"records store", "", true, "Failed to initialize NVRAM_DBS", true},
    {"parameters", "fault.fail_call = 43.1\n", false, "Failed to initialize Application Parameters for RTP 0", false},
    {"program identifier", "fault.fail_call = 42.12\n", false, "Forwarding EPK failed", false},
    {"step 0", "fault.fail_task = r_notifyRasterTask\n", false, "Failed to initialize STEP0", false},
    {"error manager", "fault.fail_call = 42.13\n", false, "Failed to initialize ERROR MGR", false},
    {"framework", "fault.fail_task = r_r1ms\n", false, "Failed to initialize Framework", false},
    {"step 1", "fault.fail_task = r_WATCHDOG\n", false, "Failed to initialize STEP1", false},
    {"XCP", "fault.fail_task = r_xcpEth0\n", false, "Failed to initialize XCP", false},
};

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(StartupExits, EachMandatoryStepEndsTheProcessWithItsLine) {
  std::vector<std::unique_ptr<UnitDir>> units;
  std::vector<std::unique_ptr<LoggerChild>> children;
  for (const ExitCase& c : kExits) {
    units.push_back(std::make_unique<UnitDir>(c.conf));
    if (c.nv_dir) {
      ASSERT_EQ(mkdir((units.back()->path + "/nv/nvram.bin").c_str(), 0755), 0);
    }
    children.push_back(std::make_unique<LoggerChild>(units.back()->path));
    close(children.back()->in);
    children.back()->in = -1;
  }
  for (size_t i = 0; i < children.size(); i++) {
    const ExitCase& c = kExits[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(children[i]->wait(), 255);
    std::string out = drain(children[i]->out), log = units[i]->read("log/syslog.log");
    EXPECT_NE((c.on_stdout ? out : log).find(c.line), std::string::npos) << out << log;
    EXPECT_EQ(log.find("Startup vkt: took"), std::string::npos) << log;
  }
}

// Stored records that cannot be read are not taken for bad ones: the cause is
// named and nothing is reset.
TEST(StartupExits, UnreadableRecordsAreNamedAndNothingIsReset) {
  UnitDir unit;
  ASSERT_EQ(mkdir((unit.path + "/nv/nvram.bin").c_str(), 0755), 0);
  LoggerChild child(unit.path);
  EXPECT_EQ(child.wait(), 255);
  std::string log = unit.read("log/syslog.log");
  EXPECT_NE(log.find("cannot be read: Is a directory"), std::string::npos) << log;
  EXPECT_NE(log.find("nothing was reset"), std::string::npos) << log;
  for (const char* never : {"CRC failed", "reset entries", "Failed to initialize ERROR MGR"})
    EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
  EXPECT_NE(unit.read("log/kernel.log").find("cannot open " + unit.path + "/nv/nvram.bin: Is a directory"),
            std::string::npos);
}

}  // namespace

namespace {
// A data set the unit cannot take: the kernel log says which case it was.
TEST(StartupExits, AnUnusableDataSetIsNamedByItsCase) {
  struct Case {
    const char* prepare; // shell command on the stored data set "$F"
    const char* record;
  } cases[] = {
      {"rm \"$F\"", "nv/dataset.bin missing"},
      {": > \"$F\"", "nv/dataset.bin is empty"},
      {"head -c 100 /dev/zero > \"$F\"", "nv/dataset.bin has the wrong size"},
      {"rm \"$F\" && mkdir \"$F\"", "nv/dataset.bin is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    UnitDir unit;
    std::string cmd = std::string("F='") + unit.path + "/nv/dataset.bin'; " + c.prepare;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    LoggerChild child(unit.path);
    EXPECT_EQ(child.wait(), 255);
    EXPECT_NE(unit.read("log/kernel.log").find(c.record), std::string::npos) << unit.read("log/kernel.log");
    std::string log = unit.read("log/syslog.log");
    size_t at = log.find("Failed to initialize SERAM");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at), "Failed to initialize SERAM\n"); // the last line, and no empty one after it
  }
}
}  // namespace
