// The kernel side around a whole process: shutdown on SIGTERM, every queued record written, main's result kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Starts a probe program as a child with its own unit directory, waits for its ready line, sends
// SIGTERM and checks the exit status and both logs. The logs are read only after waitpid, when the
// child can write no more.
std::string read_file(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(KernelProcess, SigtermEndsInOrderWithMainsResultAndTheWholeLog) {
  char tmpl[] = "/tmp/unitprocXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    setenv("LOGGER_UNIT_DIR", dir.c_str(), 1);
    execl(EXIT_PROBE_PATH, EXIT_PROBE_PATH, "0", static_cast<char*>(nullptr));
    // Reached only when execl fails; 99 then differs from the expected 7, and _exit skips the exit
    // handlers inherited from the test process.
    _exit(99);
  }
  // With this write end open, fgets would never see end of file if the child died early.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "probe ready\n");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(f);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::string log = read_file(dir + "/log/syslog.log");
  for (const char* want : {"probe record 0", "probe record 499", "late record 0", "late record 499"})
    EXPECT_NE(log.find(want), std::string::npos) << want;
  EXPECT_NE(read_file(dir + "/log/kernel.log").find("shutdown requested"), std::string::npos);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
