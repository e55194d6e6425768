// The board socket's ping line: hosts made to answer or stay silent, the pings counted, bad lines refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "board_sock.h"
#include "ping.h"
#include "ping_cmd.h"

namespace {

TEST(PingCmd, AHostAnswersOnlyWhileToldAndEveryPingIsCounted) {
  ping_cmd_attach();
  const uint32_t host = 0x7F000009;
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9"), "silent pings 0");
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9 answer"), "ok");
  EXPECT_EQ(ping(host, 0), 0);
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9"), "answering pings 1");
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9 silent"), "ok");
  errno = 0;
  EXPECT_EQ(ping(host, 0), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9"), "silent pings 2");

  // A host outside the addresses the unit may send to is never reached, whatever the line says.
  EXPECT_EQ(board_sock_exec("ping 10.1.2.3 answer"), "ok");
  EXPECT_EQ(ping(0x0A010203, 0), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  EXPECT_EQ(board_sock_exec("ping 10.1.2.3"), "answering pings 0");

  const std::string usage = "usage: ping HOST [answer|silent] (HOST an IPv4 address a.b.c.d)";
  struct Case {
    std::string line, reply;
  } refused[] = {
      {"ping", "error: \"ping\": " + usage},
      {"ping 127.0.0", "error: \"ping 127.0.0\": " + usage},
      {"ping 127.0.0.256 answer", "error: \"ping 127.0.0.256 answer\": " + usage},
      {"ping 127.0.0.9 answer now", "error: \"ping 127.0.0.9 answer now\": " + usage},
      {"ping 127.0.0.9 maybe",
       "error: \"ping 127.0.0.9 maybe\": a host is set to answer or to stay silent, not \"maybe\""},
  };
  for (const Case& c : refused) EXPECT_EQ(board_sock_exec(c.line.c_str()), c.reply) << c.line;
  EXPECT_EQ(board_sock_exec("ping 127.0.0.9"), "silent pings 2"); // nothing refused changed it
}

}  // namespace
