// The logger executable as the unit starts it: argument count check, as a child process in its own unit folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logger_child.h"

namespace {

struct LoggerRun {
  int status = -1;
  std::string log;
};

// Runs the logger with args in a fresh unit folder → its exit status and decoded system log.
LoggerRun run_logger(const std::vector<std::string>& args) {
  LoggerRun r;
  char tmpl[] = "/tmp/logger_unit_XXXXXX";
  if (!mkdtemp(tmpl)) return r;
  std::string dir = tmpl;
  std::string cmd = "LOGGER_UNIT_DIR='" + dir + "' '" LOGGER_BINARY_DIR "/app/logger'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream f(dir + "/log/syslog.log");
  std::stringstream s;
  s << f.rdbuf();
  r.log = s.str();
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return r;
}

TEST(LoggerProcess, WrongArgumentCountLogsOnlyThatAndExitsWithMinusOne) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"1", "2"}}) {
    LoggerRun r = run_logger(args);
    EXPECT_EQ(r.status, 255) << args.size() << " arguments";
    std::istringstream lines(r.log);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    ASSERT_EQ(all.size(), 1u) << r.log;
    EXPECT_NE(all[0].find(" 147 "), std::string::npos) << all[0];
    EXPECT_NE(all[0].find("Wrong number of arguments for RTP"), std::string::npos) << all[0];
  }
}

}  // namespace

namespace {
// The kernel side and the process read the application index by one rule, so
// every call the process makes carries the index the kernel side expects.
TEST(LoggerProcess, KernelSideAndProcessAgreeOnTheIndex) {
  struct Case {
    const char* arg;
    int index;
  } cases[] = {{"1", 1}, {" 1", 0}, {"+1", 0}, {"007", 7}, {"2x", 2}, {"99999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    unit_test::UnitDir unit;
    unit_test::LoggerChild child(unit.path, {c.arg});
    ASSERT_TRUE(child.wait_started()) << unit.read("log/syslog.log");
    EXPECT_EQ(child.stop(), 0);
    EXPECT_NE(unit.read("log/kernel.log").find("application index " + std::to_string(c.index) + ","),
              std::string::npos);
    EXPECT_NE(unit.read("log/syslog.log").find("Start Application Number " + std::to_string(c.index) + ","),
              std::string::npos);
  }
}
}  // namespace
