// A running unit's board.sock through the shipped client: inputs from unit.conf, set and read back, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "logger_child.h"

using namespace unit_test;

namespace {

// → the client's standard output; *status its exit status.
std::string board_ctl(const std::string& unit_dir, const std::string& lines, int* status) {
  // The shell splits this command line, so the caller quotes each request: 'ana 3 2.5' reaches the
  // client as one argument, while unquoted it would be three. Only standard output is captured.
  std::string cmd = "/usr/bin/python3 " LOGGER_SOURCE_DIR "/tools/board_ctl.py '" + unit_dir + "' " + lines;
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed popen leaves *status as the caller set it, hence the -1 the test starts with.
  if (!p) return out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(BoardSocket, TheClientSetsAndReadsInputsAndBadLinesChangeNothing) {
  // The second line is refused at start-up, so input 6 reads back as 0 below.
  UnitDir unit("board.ana.5 = 1.25\nboard.ana.6 = lots\n");
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  struct stat st{};
  ASSERT_EQ(stat((unit.path + "/board.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(child.stderr_text().find("board.ana.6 = 'lots' ignored: error: \"ana 6 lots\": volts are not a number"),
            std::string::npos)
      << child.stderr_text();

  int status = -1;
  EXPECT_EQ(board_ctl(unit.path, "'ana 5' 'ana 6' 'ana 3 2.5' 'ana 3'", &status), "1.25\n0\nok\n2.5\n");
  EXPECT_EQ(status, 0);
  // Each call is a new client process, so the 2.5 read here was kept by the unit, and the refused
  // "ana 3 -" did not disturb it. One refused line is enough for exit status 1, even when the last
  // one succeeds.
  EXPECT_EQ(board_ctl(unit.path, "'ana 3 -' 'frob 78 1' 'ana 3'", &status),
            "error: \"ana 3 -\": volts are not a number from -40 to 39.9988\n"
            "error: \"frob 78 1\": unknown command \"frob\" (help lists them)\n2.5\n");
  EXPECT_EQ(status, 1);
  EXPECT_NE(unit.read("log/kernel.log").find("board.sock: error: \"frob 78 1\": unknown command"), std::string::npos);
  EXPECT_TRUE(child.alive());
  EXPECT_EQ(child.stop(), 0) << child.stderr_text();
}

}  // namespace
