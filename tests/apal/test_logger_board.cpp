// The logger executable on a board whose unit.conf selects a faulty core: it ends at the board start-up with that step's code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 unless the command was started and ended by a normal exit, so it cannot match a
// step's code.
struct LoggerRun {
  int status = -1;
  std::string log, out;
};

// A file that cannot be opened gives an empty string, so a missing log fails the text checks
// instead of stopping the helper.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The first line of log holding text, or "".
std::string line_with(const std::string& log, const std::string& text) {
  size_t p = log.find(text);
  if (p == std::string::npos) return "";
  // From the match, back to the previous line break and on to the next. Without one before it, the
  // line starts at 0; without one after it, the count is so large that substr runs to the end of
  // the log.
  size_t a = log.rfind('\n', p);
  a = a == std::string::npos ? 0 : a + 1;
  return log.substr(a, log.find('\n', p) - a);
}

// Runs "logger 0" in a fresh unit folder whose unit.conf is conf → exit status, system log, standard output.
LoggerRun run_logger(const std::string& conf) {
  LoggerRun r;
  char tmpl[] = "/tmp/logger_unit_XXXXXX";
  if (!mkdtemp(tmpl)) return r;
  std::string dir = tmpl;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the logger is started.
  std::ofstream(dir + "/unit.conf") << conf;
  // The unit carries the data set the build makes, so start-up gets as far as the board.
  (void)std::system(("mkdir -p '" + dir + "/nv' && cp '" LOGGER_BINARY_DIR "/units/default/nv/dataset.bin' '" + dir +
                     "/nv/'").c_str());
  std::string cmd = "LOGGER_UNIT_DIR='" + dir + "' '" LOGGER_BINARY_DIR "/app/logger' 0 </dev/null >'" + dir +
                    "/stdout' 2>/dev/null";
  // std::system returns a wait status, so the exit code has to be taken out of it. Both output
  // files must be read before the folder is removed.
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.log = slurp(dir + "/log/syslog.log");
  r.out = slurp(dir + "/stdout");
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  return r;
}

TEST(LoggerBoard, AFaultyCoreEndsTheProcessWithItsStepsCodeAndNamesTheCore) {
  struct Case {
    const char* conf;
    int status;
    const char* name;
    std::vector<std::string> logged;
  };
  // Each row upsets one setting, and the code of the failing step is the exit status. The ids are
  // four characters: 0x5453594D is T, S, Y, M, which is why the log reports 'TSYM'.
  const Case cases[] = {
      {"board.ident.version = 0x10100000\n", 1, "APAL_INIT_WRONG_VERSION",
       {"APAL: Module ID 'q32 ': Incompatible version, exp: 10000000, found: 10100000"}},
      {"board.tsyn.id = 0x5453594D\n", 21, "APAL_INIT_TSYN_ERROR",
       {"APAL Wrong MODULE ID, exp: 'TSYN', found 'TSYM'", "time_init: Wrong TIME module"}},
      {"board.ana.version = 0x10400000\n", 3, "APAL_INIT_ADC_ERROR",
       {"APAL: Module ID 'Madc': Incompatible version, exp: 1030D000, found: 10400000", "adc_init: Wrong MADC module"}},
      {"board.ana.id = 0x4D616464\n", 3, "APAL_INIT_ADC_ERROR",
       {"APAL Wrong MODULE ID, exp: 'Madc', found 'Madd'", "adc_init: Wrong MADC module"}},
      {"board.pwm.version = 0x10200000\n", 9, "APAL_INIT_PWMOUT_ERROR",
       {"APAL: Module ID 'mPWM': Incompatible version, exp: 10102000, found: 10200000", "mpwm_Init: Wrong MPWM module",
        "mpwm_Init(): Init failed"}},
      {"board.tle.fail = 1\n", 12, "APAL_INIT_TLE6232_ERROR",
       {"Did not receive the expected number of bytes"}},
      {"board.rev.id = 0x52657644\n", 16, "APAL_INIT_ROTATIONALSPEED_ERROR",
       {"APAL Wrong MODULE ID, exp: 'RevC', found 'RevD'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    LoggerRun r = run_logger(c.conf);
    EXPECT_EQ(r.status, c.status);
    for (const std::string& m : c.logged) EXPECT_NE(r.log.find(m), std::string::npos) << m << "\n" << r.log;
    // The level is looked for on the line that names the code, since another entry could hold it
    // too. If that line is missing, the empty string fails the check.
    std::string failed = line_with(r.log, std::string("apalInit() failed! (error code: ") + c.name + ")!");
    EXPECT_NE(failed.find(" 147 error "), std::string::npos) << r.log;
    EXPECT_NE(r.out.find(std::string("failed to initialize apal! Return Code: ") + c.name + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.log.find("apalInit() success!"), std::string::npos);
    EXPECT_EQ(r.log.find("Startup vkt"), std::string::npos);
  }
}

}  // namespace
