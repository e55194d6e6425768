// The board control socket: lines of the analog stimulus, refusals naming the line, the table and the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "board_sock.h"
#include "madc_model.h"

namespace {

class BoardSock : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(madc_model_attach(), 0);
    madc_model_reset();
  }
};

// Every refusal quotes the line and says why, and leaves the input as it was.
TEST_F(BoardSock, AnalogLinesAreAppliedOrRefusedWithTheLine) {
  EXPECT_EQ(board_sock_exec("ana 3 2.5"), "ok");
  EXPECT_EQ(board_sock_exec("ana 3"), "2.5");
  EXPECT_EQ(board_sock_exec("  ana\t0x1f   -1.25\r"), "ok");
  EXPECT_EQ(board_sock_exec("ana 31"), "-1.25");
  EXPECT_EQ(board_sock_exec("ana 7 39.99"), "ok");
  EXPECT_EQ(board_sock_exec("ana 7"), "39.9902"); // what the core converts: whole counts
  struct Case {
    std::string line, reply;
  } refused[] = {
      {"ana 32 1", "error: \"ana 32 1\": channel is not one of 0..31"},
      {"ana -1 1", "error: \"ana -1 1\": channel is not one of 0..31"},
      {"ana 3x 1", "error: \"ana 3x 1\": channel is not one of 0..31"},
      {"ana 3 x", "error: \"ana 3 x\": volts are not a number from -40 to 39.9988"},
      {"ana 3 nan", "error: \"ana 3 nan\": volts are not a number from -40 to 39.9988"},
      {"ana 3 inf", "error: \"ana 3 inf\": volts are not a number from -40 to 39.9988"},
      {"ana 3 41", "error: \"ana 3 41\": volts are not a number from -40 to 39.9988"},
      {"ana 3 1 2", "error: \"ana 3 1 2\": usage: ana CHANNEL [VOLTS]"},
      {"ana", "error: \"ana\": usage: ana CHANNEL [VOLTS]"},
      {"anA 3 1", "error: \"anA 3 1\": unknown command \"anA\" (help lists them)"},
      {"", "error: \"\": empty line"},
      {"a b c d e f g h i", "error: \"a b c d e f g h i\": more than 8 words"},
      {"ana 3 \x01", "error: \"ana 3 ?\": volts are not a number from -40 to 39.9988"},
      {std::string(300, 'x'), "error: \"" + std::string(64, 'x') + "...\": longer than 256 characters"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(board_sock_exec(c.line.c_str()), c.reply);
    EXPECT_EQ(board_sock_exec("ana 3"), "2.5");
  }
  EXPECT_NE(board_sock_exec("help").find("ana CHANNEL [VOLTS]: reads or sets a steady analog input"), std::string::npos);
}

bool echo_command(int argc, const char* const* argv, std::string* out) {
  *out = argc > 1 ? argv[1] : "";
  return argc > 1;
}

TEST_F(BoardSock, TheTableTakesEachVerbOnceAndOnlyWords) {
  EXPECT_EQ(board_sock_add_command("echo1", echo_command, "echo1 WORD"), 0);
  EXPECT_EQ(board_sock_exec("echo1 hi"), "hi");
  EXPECT_EQ(board_sock_exec("echo1"), "error: \"echo1\": refused");
  EXPECT_EQ(board_sock_add_command("echo1", echo_command, "again"), -1);
  for (const char* bad : {"", "help", "Echo", "ec ho", "a-b", "abcdefghijklmnop"})
    EXPECT_EQ(board_sock_add_command(bad, echo_command, "x"), -1) << bad;
  EXPECT_EQ(board_sock_add_command("echo2", nullptr, "x"), -1);
}

// The server over a real socket: replies line by line, a long line refused
// once whatever its length, a last line without its end still answered.
TEST_F(BoardSock, TheSocketAnswersEveryLineAndOnlyItsOwner) {
  char dir[] = "/tmp/board_sock_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/board.sock";
  ASSERT_EQ(board_sock_start(path, nullptr), 0);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string sent = "ana 4 1.25\nana 4\r\nbogus\n" + std::string(5000, 'y') + "\nana 4\nana 4 0.625";
  ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[512];
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(got, "ok\n1.25\nerror: \"bogus\": unknown command \"bogus\" (help lists them)\nerror: \"" +
                     std::string(64, 'y') + "...\": longer than 256 characters\n1.25\nok\n");
  EXPECT_EQ(board_sock_exec("ana 4"), "0.625");

  // A second start on a path taken by something else is refused, and that file kept.
  std::string plain = std::string(dir) + "/plain";
  fclose(fopen(plain.c_str(), "w"));
  EXPECT_EQ(board_sock_start(plain, nullptr), -1);
  EXPECT_EQ(access(plain.c_str(), F_OK), 0);
  unlink(plain.c_str());
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
