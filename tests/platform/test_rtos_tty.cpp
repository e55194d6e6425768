// Serial lines as pseudo-terminals: a peer opens the named end and sees what the application wrote and set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tty.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class TtyLines : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/logger_tty_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tty_set_dir(dir_.c_str());
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// The lines live for the process: these cases run in order on the same pairs.
TEST_F(TtyLines, PeerReadsWritesAndSettingsAcrossReopens) {
  int fd = tty_open("/tyCo/0", O_WRONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  char peer[128];
  ASSERT_TRUE(tty_peer_path("/tyCo/0", peer, sizeof peer));
  EXPECT_EQ(read_file(dir_ + "/tyCo0.pty"), std::string("path ") + peer + "\nraw -1\nbaud 0\n");

  ASSERT_EQ(tty_ioctl(fd, FIOOPTIONS, OPT_RAW), 0);
  ASSERT_EQ(tty_ioctl(fd, FIOBAUDRATE, 9600), 0);
  EXPECT_EQ(read_file(dir_ + "/tyCo0.pty"), std::string("path ") + peer + "\nraw 1\nbaud 9600\n");
  errno = 0;
  EXPECT_EQ(tty_ioctl(fd, FIOBAUDRATE, 12345), -1);
  EXPECT_EQ(errno, EINVAL);

  int p = open(peer, O_RDWR | O_NOCTTY);
  ASSERT_GE(p, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(p, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);  // raw: the peer's reads are not echoed back

  // Binary bytes pass unchanged (no newline translation, no line editing).
  const char frame[] = {'\x00', '\x0a', '\x0d', '\x7f', '\x03', '\x11'};
  ASSERT_EQ(tty_write(fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  char got[16];
  ssize_t n = 0;
  for (int i = 0; i < 100 && n < static_cast<ssize_t>(sizeof frame); i++) {
    ssize_t r = read(p, got + n, sizeof got - static_cast<size_t>(n));
    if (r > 0) n += r;
  }
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof frame));
  EXPECT_EQ(memcmp(got, frame, sizeof frame), 0);

  // A re-open keeps the peer's end; the peer closing its end hangs up nothing.
  ASSERT_EQ(tty_close(fd), 0);
  close(p);
  int fd2 = tty_open("/tyCo/0", O_WRONLY);
  ASSERT_GE(fd2, 0);
  char again[128];
  ASSERT_TRUE(tty_peer_path("/tyCo/0", again, sizeof again));
  EXPECT_STREQ(again, peer);
  EXPECT_EQ(tty_write(fd2, "x", 1), 1);

  // The other direction, as a receiver reads the line: time-out, then the peer's bytes.
  int g = tty_open("/tyCo/1", O_RDONLY);
  ASSERT_GE(g, 0);
  char gpeer[128];
  ASSERT_TRUE(tty_peer_path("/tyCo/1", gpeer, sizeof gpeer));
  EXPECT_STRNE(gpeer, peer);
  EXPECT_EQ(tty_read(g, got, sizeof got, 20), 0);
  int gp = open(gpeer, O_RDWR | O_NOCTTY);
  ASSERT_GE(gp, 0);
  ASSERT_EQ(write(gp, "$GP\r\n", 5), 5);
  n = tty_read(g, got, sizeof got, 2000);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(got, 5), "$GP\r\n");
  close(gp);
  EXPECT_EQ(tty_close(g), 0);
  EXPECT_EQ(tty_close(fd2), 0);
}

TEST_F(TtyLines, AFullLineDropsInsteadOfBlockingAndUnknownNamesAreRefused) {
  int fd = tty_open("/tyCo/0", O_WRONLY);
  ASSERT_GE(fd, 0);
  // Nobody reads: the line's buffer fills and further writes are refused, never waited for.
  static char block[4096];
  bool refused = false;
  for (int i = 0; i < 256 && !refused; i++) refused = tty_write(fd, block, sizeof block) < static_cast<ssize_t>(sizeof block);
  EXPECT_TRUE(refused);
  EXPECT_EQ(tty_close(fd), 0);

  errno = 0;
  EXPECT_EQ(tty_open("/tyCo/7", O_WRONLY), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(tty_open(nullptr, O_WRONLY), -1);
  EXPECT_EQ(tty_ioctl(12345, FIOBAUDRATE, 9600), -1);
  EXPECT_EQ(tty_close(12345), -1);
}

}  // namespace
