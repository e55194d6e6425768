// The unit outlives what its outside does: clients that leave early, a closed stdout, many clients, a second process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <dirent.h>
#include <poll.h>

#include <set>

#include "logger_child.h"

using namespace unit_test;

namespace {

constexpr const char* kSmoothEnd = "Main: Shutdown ended, exiting smoothly";

// The lowest descriptor number the child does not use now.
int lowest_free_fd(pid_t pid) {
  std::set<int> used;
  std::string d = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(d.c_str());
  if (!dir) return -1;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') used.insert(atoi(e->d_name));
  closedir(dir);
  int n = 0;
  while (used.count(n)) n++;
  return n;
}

TEST(UnitOutside, ClientsThatLeaveEarlyAndAClosedStdoutDoNotEndTheUnit) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  // ./run.sh | head: the reader of standard output is gone.
  close(child.out);
  child.out = -1;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(write(child.in, "version\n", 8) == 8);
  // Shell clients that close before their reply.
  for (int i = 0; i < 10; i++) {
    int fd = shell_connect(unit.path);
    ASSERT_GE(fd, 0);
    shell_send(fd, "version\nversion\n");
    close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(child.alive()) << child.stderr_text();
  int fd = shell_connect(unit.path);
  ASSERT_GE(fd, 0);
  shell_send(fd, "version\n");
  EXPECT_NE(shell_read(fd).find("\x04\n"), std::string::npos); // still served
  close(fd);
  EXPECT_EQ(child.stop(SIGTERM), 0);
  EXPECT_NE(unit.read("log/syslog.log").find(kSmoothEnd), std::string::npos);
}

TEST(UnitOutside, HangupAsksForTheOrderlyShutdown) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  EXPECT_EQ(child.stop(SIGHUP), 0);
  EXPECT_NE(unit.read("log/syslog.log").find(kSmoothEnd), std::string::npos);
}

// A fixed number of clients is served; one more is told so and closed, and an
// idle client leaves its slot after the unit's time-out.
TEST(UnitOutside, ClientSlotsAreLimitedAndIdleClientsAreClosed) {
  UnitDir unit("shell_idle_timeout_s = 2\n");
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  std::vector<int> idle;
  for (int i = 0; i < 8; i++) {
    idle.push_back(shell_connect(unit.path));
    ASSERT_GE(idle.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int extra = shell_connect(unit.path);
  ASSERT_GE(extra, 0);
  EXPECT_EQ(shell_read(extra), "shell: all client slots are busy, try again later\n");
  close(extra);
  for (int fd : idle) EXPECT_EQ(shell_read(fd, 6000), "shell: idle for too long, closing\n");
  for (int fd : idle) close(fd);
  int fd = shell_connect(unit.path);
  ASSERT_GE(fd, 0);
  shell_send(fd, "version\n");
  std::string reply = shell_read(fd);
  EXPECT_NE(reply.find("\x04\n"), std::string::npos);
  EXPECT_EQ(reply.find("busy"), std::string::npos) << reply;
  close(fd);
  EXPECT_TRUE(child.alive());
  EXPECT_EQ(child.stop(), 0);
}

// Out of descriptors, accept fails for a while: the unit says so and accepts
// again once it can.
TEST(UnitOutside, ShellSocketAcceptsAgainAfterRunningOutOfDescriptors) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  std::vector<int> idle;
  for (int i = 0; i < 8; i++) idle.push_back(shell_connect(unit.path));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rlimit normal{}, starved{};
  ASSERT_EQ(prlimit(child.pid, RLIMIT_NOFILE, nullptr, &normal), 0);
  starved = normal;
  starved.rlim_cur = static_cast<rlim_t>(lowest_free_fd(child.pid));
  ASSERT_EQ(prlimit(child.pid, RLIMIT_NOFILE, &starved, nullptr), 0);
  // The accept waiting now holds its descriptor already: that client still gets in (and finds no slot).
  int first = shell_connect(unit.path);
  ASSERT_GE(first, 0);
  EXPECT_EQ(shell_read(first), "shell: all client slots are busy, try again later\n");
  close(first);
  int late = shell_connect(unit.path); // queued: the unit cannot take it yet
  ASSERT_GE(late, 0);
  EXPECT_TRUE(eventually([&] { return unit.read("log/kernel.log").find("accept failed") != std::string::npos; }))
      << unit.read("log/kernel.log");
  close(idle.back()); // a slot for the queued client
  idle.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(prlimit(child.pid, RLIMIT_NOFILE, &normal, nullptr), 0);
  shell_send(late, "version\n");
  std::string reply = shell_read(late, 8000);
  EXPECT_NE(reply.find("\x04\n"), std::string::npos) << reply << unit.read("log/kernel.log");
  for (int fd : idle) close(fd);
  close(late);
  EXPECT_EQ(child.stop(), 0);
}

// A second process on a unit directory in use is refused and touches nothing.
TEST(UnitOutside, ASecondProcessOnTheSameUnitIsRefused) {
  UnitDir unit;
  LoggerChild first(unit.path);
  ASSERT_TRUE(first.wait_started()) << first.stderr_text();
  // The first unit's own last write of its start: the board data puts its texts into the fresh store.
  ASSERT_TRUE(eventually(
      [&] { return unit.read("log/syslog.log").find("no valid CARID_VKT in nvram") != std::string::npos; }));
  // The first unit may still store what its start-up left (a loaded host runs it late): the
  // snapshot is taken once the store has stayed the same for a while.
  // The unit's fuel module writes its record (element 6, both copies at 0x121E0..0x121F7) every
  // 10 ms: the store is compared without it.
  auto store = [&] {
    std::string b = unit.read("nv/nvram.bin");
    constexpr size_t FUEL_FROM = 0x121E0, FUEL_TO = 0x121F8;
    if (b.size() >= FUEL_TO) std::fill(b.begin() + FUEL_FROM, b.begin() + FUEL_TO, '\0');
    return b;
  };
  std::string nv = store();
  for (int quiet = 0, tries = 0; quiet < 3 && tries < 50; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string now = store();
    quiet = now == nv ? quiet + 1 : 0;
    nv = now;
  }
  {
    LoggerChild second(unit.path);
    EXPECT_EQ(second.wait(), 2);
  }
  EXPECT_NE(first.stderr_text().find("is in use by another logger process"), std::string::npos)
      << first.stderr_text(); // both write to the one <unit>.stderr
  EXPECT_EQ(access((unit.path + "/log/kernel.log.1").c_str(), F_OK), -1) << "the log was rotated";
  EXPECT_EQ(access((unit.path + "/log/syslog.log.1").c_str(), F_OK), -1) << "the log was rotated";
  EXPECT_TRUE(store() == nv) << "the store changed outside the fuel record";
  int fd = shell_connect(unit.path); // the socket is still the first one's
  ASSERT_GE(fd, 0);
  shell_send(fd, "version\n");
  EXPECT_NE(shell_read(fd).find("\x04\n"), std::string::npos);
  close(fd);
  EXPECT_EQ(first.stop(), 0);
  EXPECT_NE(unit.read("log/syslog.log").find(kSmoothEnd), std::string::npos);
}

}  // namespace

namespace {
// A stdin line past the limit is refused whole: its tail never runs as a command.
TEST(UnitOutside, AnOverlongStdinLineIsRefusedWhole) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  std::string line = std::string(1100, 'x') + " tailcmd\nnextcmd\n";
  ASSERT_EQ(write(child.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::string out;
  ASSERT_TRUE(eventually([&] {
    char buf[4096];
    pollfd p{child.out, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
      ssize_t n = read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out.find("nextcmd") != std::string::npos;
  })) << out;
  EXPECT_NE(out.find("shell: line of 1024 characters or more refused (at most 1024)"), std::string::npos) << out;
  EXPECT_EQ(out.find("tailcmd"), std::string::npos) << out;
  EXPECT_EQ(child.stop(), 0);
}
}  // namespace

namespace {
// A log the disk (here: the file size limit) no longer takes: the unit goes on,
// ends in order and says on stderr how many lines were lost.
TEST(UnitOutside, LostLogLinesAreCountedAndReportedAtExit) {
  UnitDir unit;
  LoggerChild child(unit.path);
  ASSERT_TRUE(child.wait_started()) << child.stderr_text();
  rlimit full{};
  full.rlim_cur = full.rlim_max = static_cast<rlim_t>(unit.read("log/syslog.log").size());
  ASSERT_EQ(prlimit(child.pid, RLIMIT_FSIZE, &full, nullptr), 0);
  EXPECT_EQ(child.stop(), 0); // the shutdown's lines do not fit any more
  EXPECT_NE(child.stderr_text().find("lines of log/syslog.log were lost: File too large"), std::string::npos)
      << child.stderr_text();
}
}  // namespace
