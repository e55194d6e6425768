// unit.conf as an operator writes it: refused values are reported with key, value and the value used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "logger_child.h"

using namespace unit_test;

namespace {

// Each refused value is reported on stderr and in log/kernel.log; the unit runs
// on the value named, and the watchdog never runs on a refused time-out. The
// watchdog records instead of killing: a loaded host may hold a unit past the
// default second in earnest, and each expiry names the time-out it ran on.
TEST(UnitConf, RefusedValuesAreReportedAndTheirDefaultsUsed) {
  struct Case {
    std::string line;
    const char* report;
  } cases[] = {
      {"watchdog_timeout_ms = 0", "watchdog_timeout_ms = \"0\" refused (not a number from 10 to 600000); using 1000"},
      {"watchdog_timeout_ms = -5", "watchdog_timeout_ms = \"-5\" refused"},
      {"watchdog_timeout_ms = 99999999999999999999", "watchdog_timeout_ms = \"99999999999999999999\" refused"},
      {"watchdog_timeout_ms = 9223372036854", "watchdog_timeout_ms = \"9223372036854\" refused"},
      {"watchdog_timeout_ms = 1000ms", "watchdog_timeout_ms = \"1000ms\" refused"},
      {"pid = 257", "pid = \"257\" refused (not a number from 0 to 255); using 1"},
      {"ip = 999.1.1.1", "ip = \"999.1.1.1\" refused (not an IPv4 address); using 127.0.0.1"},
      {"xcp_port = 70000", "xcp_port = \"70000\" refused (not a number from 0 to 65535); using 5555"},
      {"watchdog_action = kil", "watchdog_action = \"kil\" refused (not one of: kill record); using kill"},
      {"home_dir = c:/" + std::string(130, 'x'), "refused (longer than 127 characters); using c:"},
  };
  // All at once: every unit runs for a second and a half after its start-up
  // (a loaded host can take longer than that to start one), past the default
  // time-out of a watchdog that a refused value could have armed wrongly.
  std::vector<std::unique_ptr<UnitDir>> units;
  std::vector<std::unique_ptr<LoggerChild>> children;
  std::vector<std::string> expiry;
  for (const Case& c : cases) {
    // The refused action falls back to killing: that unit gets a time-out no run here reaches.
    const bool action = c.line.rfind("watchdog_action", 0) == 0;
    units.push_back(std::make_unique<UnitDir>(c.line + "\n" +
                                              (action ? "watchdog_timeout_ms = 600000\n" : "watchdog_action = record\n")));
    expiry.push_back(std::string("watchdog expired: no feed for more than ") + (action ? "600000" : "1000") + " ms");
    children.push_back(std::make_unique<LoggerChild>(units.back()->path));
  }
  for (size_t i = 0; i < children.size(); i++)
    EXPECT_TRUE(children[i]->wait_started(60000)) << cases[i].line << children[i]->stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (size_t i = 0; i < children.size(); i++) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_TRUE(children[i]->alive());
    EXPECT_EQ(children[i]->stop(), 0) << units[i]->read("log/syslog.log") << children[i]->stderr_text();
    EXPECT_NE(children[i]->stderr_text().find(cases[i].report), std::string::npos) << children[i]->stderr_text();
    const std::string klog = units[i]->read("log/kernel.log");
    EXPECT_NE(klog.find(cases[i].report), std::string::npos);
    size_t expired = 0, named = 0;
    for (size_t at = klog.find("watchdog expired"); at != std::string::npos; at = klog.find("watchdog expired", at + 1))
      expired++, named += klog.compare(at, expiry[i].size(), expiry[i]) == 0;
    EXPECT_EQ(expired, named) << "a watchdog on another time-out than the one named\n" << klog;
    EXPECT_NE(units[i]->read("log/syslog.log").find("Main: Shutdown ended, exiting smoothly"), std::string::npos);
  }
}

// A long comment is one comment, whatever its length; a line past the limit is
// refused as a whole and said so, and sets nothing.
TEST(UnitConf, LongLinesNeverSetAKeyWithTheirTail) {
  std::string comment = "# " + std::string(600, 'c') + " watchdog_timeout_ms = 5\n";
  std::string overlong = "port_offset = " + std::string(1100, '1') + " pid = 3\n";
  UnitDir unit(comment + overlong + "watchdog_action = record\n");
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  EXPECT_EQ(child.stop(), 0);
  std::string klog = unit.read("log/kernel.log");
  EXPECT_NE(klog.find("is longer than 1024 characters and is ignored"), std::string::npos) << klog;
  EXPECT_EQ(klog.find("watchdog expired"), std::string::npos) << klog;
  EXPECT_NE(unit.read("log/syslog.log").find("Application PID 1,"), std::string::npos);
}

// Something other than a readable file in place of unit.conf stops the start
// with a message (a FIFO is not waited on); none at all starts on defaults.
TEST(UnitConf, AConfThatIsNoFileIsRefusedAndAMissingOneIsSaid) {
  UnitDir as_dir("", false), as_fifo("", false), missing("", false);
  ASSERT_EQ(mkdir((as_dir.path + "/unit.conf").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((as_fifo.path + "/unit.conf").c_str(), 0644), 0);
  LoggerChild a(as_dir.path), b(as_fifo.path), c(missing.path);
  EXPECT_EQ(a.wait(), 2);
  EXPECT_EQ(b.wait(), 2);
  for (LoggerChild* x : {&a, &b}) {
    EXPECT_NE(x->stderr_text().find("unit.conf is not a regular file"), std::string::npos) << x->stderr_text();
    EXPECT_NE(slurp(x->dir + "/log/kernel.log").find("unit.conf is not a regular file"), std::string::npos);
  }
  ASSERT_TRUE(c.wait_started()) << c.stderr_text();
  EXPECT_EQ(c.stop(), 0);
  EXPECT_NE(c.stderr_text().find("unit.conf not found; every setting takes its default"), std::string::npos);
}

}  // namespace

namespace {
// Set-up failures name the path and the error: a unit directory that is a
// file stops the start; a shell socket that cannot be made and a log that
// cannot be moved aside are said, and the unit runs on without losing the old log.
TEST(UnitConf, SetUpFailuresNameThePathAndTheError) {
  UnitDir holder("", false);
  std::string file = holder.path + "/plain";
  std::ofstream(file) << "x";
  LoggerChild on_file(file);
  EXPECT_EQ(on_file.wait(), 2);
  EXPECT_NE(on_file.stderr_text().find("cannot open the unit directory " + file + ": Not a directory"),
            std::string::npos)
      << on_file.stderr_text();

  UnitDir unit;
  ASSERT_EQ(std::system(("mkdir -p '" + unit.path + "/shell.sock/x' '" + unit.path + "/log/syslog.log.1/x' && " +
                         "echo 'previous run' > '" + unit.path + "/log/syslog.log'").c_str()),
            0);
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  EXPECT_EQ(child.stop(), 0);
  std::string err = child.stderr_text();
  EXPECT_NE(err.find("shell socket: cannot listen on " + unit.path + "/shell.sock: "), std::string::npos) << err;
  EXPECT_NE(err.find("cannot move " + unit.path + "/log/syslog.log aside"), std::string::npos) << err;
  std::string log = unit.read("log/syslog.log");
  EXPECT_EQ(log.rfind("previous run\n", 0), 0u) << log; // appended to, not truncated
  EXPECT_NE(log.find("Main: Shutdown ended, exiting smoothly"), std::string::npos);
}
}  // namespace
