// Remote control: which requests are refused while others are pending, the socket path of a desktop's events and the replies, the host watch.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../frame/unit_env.h"
#include "cfg_system.h"
#include "clock.h"
#include "meas_app_flags.h"
#include "meas_remote.h"
#include "ping.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));

constexpr uint32_t HOST = 0x7F000063; // 127.0.0.99, the desktop

// Resets the request flags only. Locks held inside the remote control survive it, which lets a
// test tell a refusal by lock from one by pending request.
void clear_requests() {
  meas_app_startreq = meas_app_stopreq = meas_app_faststopreq = meas_app_blkstopreq = 0;
  meas_app_reinitreq = meas_app_destroyreq = meas_app_running = meas_app_hstinitreq = 0;
}

// Multiplying first matters: at 1000 ticks a second, 10 ms gives 10000 / 1000 = 10 ticks, while 10
// / 1000 alone would be 0.
void step_ms(int ms) { ASSERT_EQ(plat_clock_step(ms * sysClkRateGet() / 1000), 0); }

// until → true once flag reads 1, stepping time while the kernel side's threads forward.
bool until(const uint8_t& flag, int ms) {
  for (int t = 0; t < ms && flag == 0; t += 10) {
    step_ms(10);
    // A real pause, because stepped time gives other threads no processor time. A wait of 500 ms
    // is at most 50 rounds, about 100 ms of real sleep.
    usleep(2000);
  }
  return flag != 0;
}

// A desktop's forwarding process: a client of rctrl.sock.
struct Client {
  int fd = -1;
  Client() {
    // SOCK_SEQPACKET keeps message boundaries, so recv returns one whole reply at a time.
    fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/rctrl.sock", kernel_unit_dir().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send(uint8_t cmd, uint32_t host = HOST) {
    // Highest byte first: 0x7F000063 goes out as 127, 0, 0, 99.
    const uint8_t m[5] = {cmd, uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
    ASSERT_EQ(::send(fd, m, 5, 0), 5);
  }
  // reply → the reply byte, or -1 when none came within ms of stepped time.
  int reply(int ms) {
    for (int t = 0; t < ms; t += 10) {
      uint8_t r[8];
      // Must not block: this loop is what advances the clock, and a reply that waits for stepped
      // time would never come.
      const ssize_t n = recv(fd, r, sizeof r, MSG_DONTWAIT);
      // A message of another length is dropped and the wait goes on. The buffer holds eight bytes
      // so that a longer one is not cut to five.
      if (n == 5) return r[0];
      step_ms(10);
      usleep(2000);
    }
    return -1;
  }
};

struct Rctrl : ::testing::Test {
  // Runs once for the suite, so locks and the host watch can carry over between tests; SetUp
  // resets just the flags and the logging switch.
  static void SetUpTestSuite() {
    cfg_system.logging_active = 1;
    meas_app_remote_ini();
    step_ms(10);
  }
  void SetUp() override {
    clear_requests();
    cfg_system.logging_active = 1;
  }
};

TEST_F(Rctrl, RequestsAreRefusedWhileAConflictingOneIsPending) {
  meas_app_stopreq = 1;
  EXPECT_EQ(meas_app_remotestart(), 0);
  EXPECT_EQ(meas_app_remotestop(HOST), 0);
  EXPECT_EQ(meas_app_remoteinit(), 0);
  EXPECT_EQ(meas_app_remotedestroy(HOST), 0);
  EXPECT_EQ(meas_app_remoteTransfer(), 0);
  clear_requests();

  // "meas destroy" from the shell locks the re-initialisation until a remote stop.
  EXPECT_EQ(meas_app_remotedestroy(0), 1);
  EXPECT_EQ(rctrl_flags() & 0x07u, 0x05u) << "stop and destroy requested";
  clear_requests();
  // Nothing is pending now, so the refusal comes from the lock.
  EXPECT_EQ(meas_app_remoteinit(), 0);
  EXPECT_EQ(meas_app_reinitreq, 0);
  EXPECT_EQ(meas_app_remotestop(0), 1);
  // The stop just accepted would itself refuse the initialisation below.
  clear_requests();
  EXPECT_EQ(meas_app_remoteinit(), 1);
  EXPECT_EQ(meas_app_reinitreq, 1);
  clear_requests();

  // With logging inactive nothing is requested, and every request but the transfer says done.
  cfg_system.logging_active = 0;
  EXPECT_EQ(meas_app_remotestop(HOST), 1);
  EXPECT_EQ(meas_app_stopreq, 0);
  cfg_system.logging_active = 1;

  meas_app_running = 1;
  EXPECT_EQ(rctrl_flags() & 0xFFu, 0x80u) << "running, nothing pending";
  meas_app_remotefaststop();
  EXPECT_EQ(rctrl_flags() & 0x20u, 0x20u);
}

TEST_F(Rctrl, TheSocketIsTheOwnUsersOnlyAndAnotherUsersClientIsRefused) {
  struct stat st{};
  ASSERT_EQ(stat((kernel_unit_dir() + "/rctrl.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (geteuid() != 0) GTEST_SKIP() << "another user's client needs root to make";
  // Let the other user reach the socket, so that only the peer check stands in its way.
  struct stat dir{};
  ASSERT_EQ(stat(kernel_unit_dir().c_str(), &dir), 0);
  // Connecting needs search permission on the directory and write permission on the socket. Both
  // modes are restored before the assertions, so a failure cannot leave them open.
  chmod(kernel_unit_dir().c_str(), 0711);
  chmod((kernel_unit_dir() + "/rctrl.sock").c_str(), 0666);
  const pid_t child = fork();
  if (child == 0) {
    // The exit codes tell the failing step: 3 the change of user, 4 the connection, 5 the missing
    // refusal. _exit skips the exit handlers inherited from the parent.
    if (setuid(65534) != 0) _exit(3);
    Client c;
    if (c.fd < 0) _exit(4);
    const uint8_t m[5] = {RCTRL_FLASH, 127, 0, 0, 99};
    (void)::send(c.fd, m, 5, 0);
    char r[64] = {};
    const ssize_t n = recv(c.fd, r, sizeof r - 1, 0);
    _exit(n > 0 && std::strstr(r, "refused") != nullptr ? 0 : 5);
  }
  int status = 0;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++) {
    step_ms(10);
    usleep(2000);
  }
  chmod((kernel_unit_dir() + "/rctrl.sock").c_str(), 0600);
  chmod(kernel_unit_dir().c_str(), dir.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(meas_app_destroyreq, 0) << "nothing of the refused client reached the process";
}

TEST_F(Rctrl, AStopIsAnsweredOnceCarriedOutAndARestartEndsTheWatch) {
  ping_set_answering(HOST, true);
  Client c;
  ASSERT_GE(c.fd, 0);
  meas_app_running = 1;
  c.send(RCTRL_ANALYSIS_CONNECTED);
  EXPECT_EQ(c.reply(200), -1) << "no answer while the stop is pending";
  EXPECT_EQ(meas_app_stopreq, 1);
  EXPECT_EQ(meas_app_get_remotestop_active(), 1);
  // The test plays the recording side: clearing the request is what releases the reply.
  meas_app_stopreq = 0; // the recording raster has stopped
  meas_app_running = 0;
  EXPECT_EQ(c.reply(200), RCTRL_REPLY_DONE);

  step_ms(3000);
  EXPECT_EQ(meas_app_startreq, 0) << "the desktop still answers";
  c.send(RCTRL_ANALYSIS_DISCONNECTED);
  EXPECT_TRUE(until(meas_app_startreq, 500));
  EXPECT_EQ(c.reply(100), -1) << "a disconnect gets no reply";
  step_ms(1000);
  EXPECT_EQ(meas_app_get_remotestop_active(), 0);

  c.send(RCTRL_LED_CLEAR);
  c.send(0x42);
  EXPECT_EQ(c.reply(100), -1);
}

TEST_F(Rctrl, ADesktopThatStopsAnsweringGetsRecordingBackAfterFourFailedPings) {
  const uint32_t host = HOST + 1;
  ping_set_answering(host, false);
  Client c;
  ASSERT_GE(c.fd, 0);
  c.send(RCTRL_ANALYSIS_CONNECTED, host);
  ASSERT_TRUE(until(meas_app_stopreq, 500));
  meas_app_stopreq = 0;
  EXPECT_EQ(c.reply(200), RCTRL_REPLY_DONE);
  step_ms(3500);
  EXPECT_EQ(meas_app_startreq, 0) << "three failures are not yet enough";
  // This brings the stepped time since the reply to 5100 ms, so the fourth failure must fall after
  // 3500 ms and by 5100 ms.
  step_ms(1600);
  EXPECT_EQ(meas_app_startreq, 1) << "the fourth failure gives recording back";
  EXPECT_EQ(meas_app_get_remotectrl_remotestart_lock(), 1);
  // With the start request cleared, only the lock can refuse the next start.
  meas_app_startreq = 0;
  EXPECT_EQ(meas_app_remotestart(), 0) << "further remote starts wait for the next remote stop";
  EXPECT_GE(ping_count(host), 4u);
}

TEST_F(Rctrl, AConfigurationToolsConnectionDestroysAndItsDisconnectRebuilds) {
  ping_set_answering(HOST, true);
  Client c;
  ASSERT_GE(c.fd, 0);
  c.send(RCTRL_CONFIG_CONNECTED);
  ASSERT_TRUE(until(meas_app_destroyreq, 500));
  EXPECT_EQ(c.reply(100), -1);
  meas_app_destroyreq = 0;
  // A destroy requests a stop as well, so the test clears both flags before it expects the reply.
  meas_app_stopreq = 0;
  EXPECT_EQ(c.reply(100), RCTRL_REPLY_DONE);
  c.send(RCTRL_CONFIG_DISCONNECTED);
  EXPECT_TRUE(until(meas_app_reinitreq, 500));
}
} // namespace
