// The board control socket: lines of the analog stimulus, refusals naming the line, the table and the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "board_sock.h"
#include "madc_model.h"
#include "tsyn_model.h"

namespace {

// Drives the board's command lines, mostly by calling board_sock_exec directly and once over a
// real Unix socket, and compares the reply text. An ana line changes the converter model's inputs,
// and a sync line reads or moves the time-sync model's timestamp. Moving inputs depend on that
// timestamp, so the tests that use them freeze it and set it by hand. The models outlive a single
// test: the fixture attaches and then resets the converter model before each one, and a test that
// froze the timestamp releases it at its end.
class BoardSock : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(madc_model_attach(), 0);
    madc_model_reset();
  }
};

// Every refusal quotes the line and says why, and leaves the input as it was.
TEST_F(BoardSock, AnalogLinesAreAppliedOrRefusedWithTheLine) {
  // Channel 3 stays at 2.5 V from here on; the refusal loop below relies on it to show that a
  // refused line changed nothing.
  EXPECT_EQ(board_sock_exec("ana 3 2.5"), "ok");
  EXPECT_EQ(board_sock_exec("ana 3"), "2.5");
  // Leading blanks, tabs, repeated spaces and a trailing carriage return are all skipped, and the
  // channel may be hexadecimal: 0x1f is channel 31.
  EXPECT_EQ(board_sock_exec("  ana\t0x1f   -1.25\r"), "ok");
  EXPECT_EQ(board_sock_exec("ana 31"), "-1.25");
  // A step of 40/32768 V, about 0.00122 V, fits the range of -40 to 39.9988 V. 39.99 V is 32759.8
  // steps, rounded to 32760, which reads back as 39.9902.
  EXPECT_EQ(board_sock_exec("ana 7 39.99"), "ok");
  EXPECT_EQ(board_sock_exec("ana 7"), "39.9902"); // what the core converts: whole counts
  // The cases cover each argument on its own, then the limits on the line itself. A sine must fit
  // as a whole: mean 39 with amplitude 1 peaks at 40 V, just over the top. Unprintable characters
  // are quoted as a question mark, and a quoted line is cut after 64 characters.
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
      {"ana 3 1 2", "error: \"ana 3 1 2\": usage: ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]"},
      {"ana", "error: \"ana\": usage: ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]"},
      {"ana 3 sine 2.5 1", "error: \"ana 3 sine 2.5 1\": usage: ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]"},
      {"ana 3 square 1 2 3", "error: \"ana 3 square 1 2 3\": usage: ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH PERIOD_S]"},
      {"ana 3 sine 2.5 -1 3", "error: \"ana 3 sine 2.5 -1 3\": mean and amplitude (not negative) do not keep the "
                              "input from -40 to 39.9988 V"},
      {"ana 3 sine 39 1 3", "error: \"ana 3 sine 39 1 3\": mean and amplitude (not negative) do not keep the "
                            "input from -40 to 39.9988 V"},
      {"ana 3 triangle 3 1 3", "error: \"ana 3 triangle 3 1 3\": low and high are not volts from -40 to 39.9988 "
                               "with low not above high"},
      {"ana 3 triangle 1 nan 3", "error: \"ana 3 triangle 1 nan 3\": low and high are not volts from -40 to "
                                 "39.9988 with low not above high"},
      {"ana 3 triangle 1 3 0.001", "error: \"ana 3 triangle 1 3 0.001\": period is not a number of seconds from "
                                   "0.01 to 86400"},
      {"ana 3 sine 1 1 1e6", "error: \"ana 3 sine 1 1 1e6\": period is not a number of seconds from 0.01 to 86400"},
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
  EXPECT_NE(board_sock_exec("help").find("ana CHANNEL [VOLTS | sine MEAN AMPLITUDE PERIOD_S | triangle LOW HIGH "
                                         "PERIOD_S]: reads an analog input or sets it steady or moving"),
            std::string::npos);
}

// A moving input follows its wave over the time-sync core's timestamp, as the core converts it;
// a steady value or another wave replaces it.
TEST_F(BoardSock, AMovingInputFollowsItsWaveOverTheTimestamp) {
  // The timestamp has to stand still, or the inputs would move between setting a phase and reading
  // it.
  ASSERT_EQ(tsyn_model_attach(nullptr), 0);
  tsyn_model_freeze(true);
  EXPECT_EQ(board_sock_exec("ana 2 triangle 1.25 3.75 4"), "ok");
  EXPECT_EQ(board_sock_exec("ana 5 sine 2.5 1.25 8"), "ok");
  // The triangle starts at its low value and peaks after half a period; the sine starts at its
  // mean. At 5000 (0.5 s) the triangle has risen a quarter of its 2.5 V span, to 1.875, and the
  // sine is at 22.5 degrees: 2.5 + 1.25 * 0.3827 = 2.97835, which rounds to the count at 2.97852.
  // The last timestamp lies above the signed 32-bit range, one tick past whole periods, too little
  // to change a count.
  struct Phase {
    uint32_t ts;  // 100 us
    const char *tri, *sine;
  } phases[] = {
      {0, "1.25", "2.5"},     {10000, "2.5", "3.38379"}, {20000, "3.75", "3.75"}, {30000, "2.5", "3.38379"},
      {40000, "1.25", "2.5"}, {5000, "1.875", "2.97852"}, {60000, "3.75", "1.25"},
      {4000000001u, "1.25", "2.5"},  // whole periods of both: the phase is the timestamp modulo the period
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.ts);
    tsyn_model_set_timestamp(p.ts);
    EXPECT_EQ(board_sock_exec("ana 2"), p.tri);
    EXPECT_EQ(board_sock_exec("ana 5"), p.sine);
  }
  EXPECT_EQ(board_sock_exec("ana 2 0.625"), "ok");
  EXPECT_EQ(board_sock_exec("ana 2"), "0.625");
  EXPECT_EQ(board_sock_exec("ana 5 triangle 0 5 4"), "ok");
  tsyn_model_set_timestamp(10000);
  EXPECT_EQ(board_sock_exec("ana 5"), "2.5");
  madc_model_reset();
  EXPECT_EQ(board_sock_exec("ana 5"), "0") << "a reset makes every input steady at 0";

  // The time the waves follow jumps with "sync jump"; refused lines change nothing.
  tsyn_model_set_timestamp(50000);
  EXPECT_EQ(board_sock_exec("sync"), "timestamp 50000");
  // Jumps are given in seconds and a tick is 100 us: -2.5 s takes 25000 ticks off 50000. The next
  // jump of -3 s goes 5000 below zero, giving 2^32 - 5000 = 4294962296.
  EXPECT_EQ(board_sock_exec("sync jump -2.5"), "ok");
  EXPECT_EQ(board_sock_exec("sync"), "timestamp 25000");
  EXPECT_EQ(board_sock_exec("sync jump -3"), "ok");
  EXPECT_EQ(board_sock_exec("sync"), "timestamp 4294962296") << "the 32-bit timestamp wraps";
  for (const char* line : {"sync jump 1e6", "sync jump x", "sync half", "sync full 1"}) {
    SCOPED_TRACE(line);
    // rfind from position 0 tests for a prefix, so only the quoted line is checked here, not the
    // reason that follows it.
    EXPECT_EQ(board_sock_exec(line).rfind(std::string("error: \"") + line + "\": ", 0), 0u);
    EXPECT_EQ(board_sock_exec("sync"), "timestamp 4294962296");
  }
  tsyn_model_freeze(false);
}

// The sampling task reads the inputs while the socket's thread changes them: a read after a
// change, at the same timestamp as the read before it, gives the new input.
TEST_F(BoardSock, AnInputChangedFromAnotherThreadIsReadChangedAtOnce) {
  ASSERT_EQ(tsyn_model_attach(nullptr), 0);
  tsyn_model_freeze(true);
  // With the time fixed, a result remembered per timestamp would show up as a stale value in the
  // next read.
  tsyn_model_set_timestamp(10000);
  EXPECT_EQ(board_sock_exec("ana 5 sine 2.5 1.25 8"), "ok");
  const char* const changes[] = {"ana 5 triangle 0 5 4", "ana 5 sine 2.5 1.25 8", "ana 5 1.5"};
  const char* const expected[] = {"3.38379", "2.5", "3.38379", "1.50024"};
  constexpr int READS = 4;
  std::string read[READS];
  std::mutex m;
  std::condition_variable cv;
  // The two counters make the threads take turns: the reader does read i once wanted exceeds i,
  // and the main thread goes on once done exceeds i. Each change therefore falls strictly between
  // two reads.
  int wanted = 0, done = 0; // reads asked for and done, under m
  std::thread reader([&] {
    for (int i = 0; i < READS; i++) {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return wanted > i; });
      read[i] = board_sock_exec("ana 5");
      done = i + 1;
      cv.notify_all();
    }
  });
  for (int i = 0; i < READS; i++) {
    std::unique_lock<std::mutex> lk(m);
    wanted = i + 1;
    cv.notify_all();
    cv.wait(lk, [&] { return done > i; });
    // There is one change fewer than reads, as the first read sees the sine set before the thread
    // started.
    if (i < READS - 1) {
      EXPECT_EQ(board_sock_exec(changes[i]), "ok");
    }
  }
  reader.join();
  for (int i = 0; i < READS; i++) EXPECT_EQ(read[i], expected[i]) << "read " << i;
  tsyn_model_freeze(false);
}

// Returning false with an empty reply shows what the caller supplies by itself: the quoted line
// followed by "refused".
bool echo_command(int argc, const char* const* argv, std::string* out) {
  *out = argc > 1 ? argv[1] : "";
  return argc > 1;
}

// A verb is made of lower-case letters and digits. The rejected names are an empty one, the
// built-in help, ones with a capital, a space or a hyphen, and one of 16 letters.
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
  // A writable array, because mkdtemp replaces the X characters in place.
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
  // Six lines in one send: a set, a read ending in CR LF, an unknown verb, 5000 characters that
  // must give a single refusal, a read showing that the server is back in step, and a set without
  // a newline.
  std::string sent = "ana 4 1.25\nana 4\r\nbogus\n" + std::string(5000, 'y') + "\nana 4\nana 4 0.625";
  ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  // Closing only the sending side marks the end of input, which lets the server answer the
  // unfinished last line while replies can still be received.
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[512];
  // If the server neither answers nor closes, recv fails after 10 s and the comparison below
  // reports what did arrive, instead of the test hanging.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(got, "ok\n1.25\nerror: \"bogus\": unknown command \"bogus\" (help lists them)\nerror: \"" +
                     std::string(64, 'y') + "...\": longer than 256 characters\n1.25\nok\n");
  // Read without the socket, this shows that the unterminated line was applied as well as
  // answered, and that both ways in act on the same inputs.
  EXPECT_EQ(board_sock_exec("ana 4"), "0.625");

  // A second start on a path taken by something else is refused, and that file kept.
  std::string plain = std::string(dir) + "/plain";
  fclose(fopen(plain.c_str(), "w"));
  EXPECT_EQ(board_sock_start(plain, nullptr), -1);
  EXPECT_EQ(access(plain.c_str(), F_OK), 0);
  unlink(plain.c_str());
  // The socket file has to go first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
