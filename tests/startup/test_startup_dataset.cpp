// The logger executable with the stored data set that its unit holds: it starts only on one that matches.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct LoggerRun {
  int status = -1;
  std::string log;
};

std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// writer_args: how dataset_writer makes the unit's data set ("" = none stored). The run asks
// for the shutdown after a second, as a user's Ctrl-C would.
LoggerRun run_logger(const std::string& writer_args) {
  LoggerRun r;
  char tmpl[] = "/tmp/logger_ds_XXXXXX";
  if (!mkdtemp(tmpl)) return r;
  std::string dir = tmpl;
  std::ofstream(dir + "/unit.conf") << "watchdog_action = record\n";
  if (!writer_args.empty()) {
    std::string w = "mkdir -p '" + dir + "/nv' && '" LOGGER_BINARY_DIR "/tools/dataset_writer/dataset_writer' --out '" +
                    dir + "/nv/dataset.bin' " + writer_args;
    if (std::system(w.c_str()) != 0) return r;
  }
  std::string cmd = "LOGGER_UNIT_DIR='" + dir + "' timeout --preserve-status -s TERM 1 '" LOGGER_BINARY_DIR "/app/logger' 0 </dev/null >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.log = slurp(dir + "/log/syslog.log");
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return r;
}

TEST(StartupDataSet, OnlyAMatchingStoredDataSetLetsTheUnitStart) {
  struct Case {
    const char* writer_args;
    int status;
    bool starts;
  } cases[] = {
      {"", 255, false},                       // nothing stored
      {"--epk Q47_BASE_0999", 255, false},    // another program identifier
      {"--bad-crc", 255, false},              // the CRC does not match
      {"--epk Q47_BASE_0637", 0, true},       // the program's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer_args);
    LoggerRun r = run_logger(c.writer_args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.log.find("Failed to initialize SERAM") == std::string::npos, c.starts) << r.log;
    EXPECT_EQ(r.log.find("Startup vkt: took") != std::string::npos, c.starts) << r.log;
    EXPECT_EQ(r.log.find("Main: Shutdown ended, exiting smoothly") != std::string::npos, c.starts) << r.log;
  }
}

}  // namespace
