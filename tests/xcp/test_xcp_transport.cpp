// XCP on UDP: DTO packing, flush request and reset through the transmit queue, what a received
// datagram may hold, the exclusive bind and the socket registry.
#include <cerrno>

#include "xcp_env.h"
#include "task.h"
#include "xcp_socket.h"

using namespace xcptest;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SlaveEnv);

class XcpTransport : public ::testing::Test {
protected:
  void connect() { ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER); }
  Tool tool;
};

// One datagram of packed DTOs → the lengths of its messages; the CTRs must count on from *ctr
// and each body must be the pattern dto() gave it for that CTR.
std::vector<uint32_t> unpack(const Bytes& d, uint16_t* ctr) {
  std::vector<uint32_t> lens;
  size_t at = 0;
  while (at + 4 <= d.size()) {
    uint32_t len = d[at] | d[at + 1] << 8;
    uint16_t c = static_cast<uint16_t>(d[at + 2] | d[at + 3] << 8);
    EXPECT_EQ(c, *ctr);
    EXPECT_LE(at + 4 + len, d.size());
    for (uint32_t i = 0; i < len && at + 4 + i < d.size(); i++)
      EXPECT_EQ(d[at + 4 + i], static_cast<uint8_t>(c + i)) << "byte " << i << " of DTO " << c;
    lens.push_back(len);
    (*ctr)++;
    at += 4 + len;
  }
  EXPECT_EQ(at, d.size());
  return lens;
}

TEST_F(XcpTransport, DtosArePackedBelow256BytesAndSentWhenTheNextDoesNotFitOrAFlushComes) {
  // op: 'D' a DTO of n bytes, 'R' the 100 ms flush request, 'F' a flush message; out: the
  // datagrams that leave after the step, each as the lengths of the DTOs in it.
  struct Step {
    char op;
    uint32_t n;
    std::vector<std::vector<uint32_t>> out;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"two of 100 share 208 bytes; a third sends them first",
       {{'D', 100, {}}, {'D', 100, {}}, {'D', 100, {{100, 100}}}, {'F', 0, {{100}}}}},
      {"after the flush request the next DTO sends what waits, however short",
       {{'D', 10, {}}, {'R', 0, {}}, {'D', 10, {{10}}}, {'D', 10, {}}, {'F', 0, {{10, 10}}}}},
      {"a flush request with nothing waiting holds until something does",
       {{'R', 0, {}}, {'D', 10, {}}, {'D', 10, {{10}}}, {'F', 0, {{10}}}}},
      {"reaching 256 bytes is too many", {{'D', 148, {}}, {'D', 100, {{148}}}, {'F', 0, {{100}}}}},
      {"255 bytes fit", {{'D', 147, {}}, {'D', 100, {}}, {'F', 0, {{147, 100}}}}},
      {"a DTO of 255 bytes goes alone", {{'D', 255, {}}, {'D', 1, {{255}}}, {'F', 0, {{1}}}}},
      {"a flush with nothing waiting sends nothing", {{'F', 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t ctr = 0;
    ASSERT_EQ(tool.ask(CONNECT, &ctr), CONNECT_ANSWER); // the reset: both counters back to 1
    EXPECT_EQ(ctr, 1);
    uint16_t dto_ctr = 1, next = 1;
    for (const Step& s : c.steps) {
      if (s.op == 'D') queue(dto(s.n, static_cast<uint8_t>(next++)));
      if (s.op == 'R') xcpEth_100ms(&xcpHandle);
      if (s.op == 'F') {
        xcpEthDtoFlush(&xcpHandle);
        settle();
      }
      std::vector<std::vector<uint32_t>> out;
      for (const Bytes& d : tool.raw_pending()) {
        EXPECT_LE(d.size(), 259u);
        out.push_back(unpack(d, &dto_ctr));
      }
      EXPECT_EQ(out, s.out) << "after step " << s.op << s.n;
    }
  }
}

TEST_F(XcpTransport, AnswersLeaveAtOnceAheadOfWaitingDtosWithTheirOwnCounter) {
  connect();
  queue(dto(10, 1));
  uint16_t ctr = 0;
  EXPECT_EQ(tool.ask(GET_STATUS, &ctr), STATUS_ANSWER);
  EXPECT_EQ(ctr, 2);
  xcpEthDtoFlush(&xcpHandle);
  settle();
  std::vector<Datagram> d = tool.pending();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].ctr, 1); // the first DTO counts from 1 beside the answers
  EXPECT_EQ(d[0].packet.size(), 10u);
  // CONNECT again: answers and DTOs count from 1 once more.
  EXPECT_EQ(tool.ask(CONNECT, &ctr), CONNECT_ANSWER);
  EXPECT_EQ(ctr, 1);
  queue(dto(4, 1));
  xcpEthDtoFlush(&xcpHandle);
  settle();
  d = tool.pending();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].ctr, 1);
}

TEST_F(XcpTransport, OnlyTheFirstCompleteMessageOfADatagramIsExecuted) {
  connect();
  constexpr uint8_t C = 0xEF; // CTR of the raw datagrams, apart from the tool's own
  struct Case {
    const char* what;
    Bytes datagram;
    std::vector<Bytes> answers;
  };
  Bytes long_one = {1, 0, C, C, 0xFD};
  long_one.resize(300, 0xFC);
  const Case cases[] = {
      {"empty datagram", {}, {}},
      {"runt of one byte", {0xFD}, {}},
      {"runt of three bytes", {1, 0, C}, {}},
      {"bare header", {1, 0, C, C}, {}},
      {"LEN 0", {0, 0, C, C, 0xFD}, {}},
      {"LEN beyond the datagram", {2, 0, C, C, 0xFA}, {}},
      {"two messages", {1, 0, C, C, 0xFD, 1, 0, C, C, 0xFC}, {STATUS_ANSWER}},
      {"longer than a message", long_one, {STATUS_ANSWER}},
      {"a command shorter than its layout", {1, 0, C, C, 0xFA}, {{0xFE, 0x21}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tool.send_raw(c.datagram);
    // The next message of the tool shows, by order, everything answered before it.
    std::vector<Datagram> got = tool.exchange({0xFC});
    ASSERT_EQ(got.size(), c.answers.size() + 1);
    for (size_t i = 0; i < c.answers.size(); i++) EXPECT_EQ(got[i].packet, c.answers[i]);
    EXPECT_EQ(got.back().packet, (Bytes{0xFE, 0x00}));
  }
  EXPECT_GE(log_count("xcpEthTask(): datagram of 4 bytes with LEN 1 dropped"), 1);
}

TEST(XcpBind, TheXcpPortIsNobodyElsesAndATakenPortFailsTheBind) {
  int other = net_udp_socket();
  ASSERT_GE(other, 0);
  EXPECT_EQ(net_bind(other, xcpEthBoundPort(&xcpHandle)), -1); // even with address reuse
  EXPECT_EQ(errno, EADDRINUSE);
  ASSERT_EQ(net_bind(other, 0), 0);
  static xcpHandle_t second;
  ASSERT_EQ(xcpProtocolLayerInit(&second, 1), 0);
  ASSERT_EQ(xcpEthInit(&second, net_local_port(other)), 0);
  for (int i = 0; i < 2000 && log_count("xcpEthTask(): Failed to bind datagram (Address already in use)") == 0; i++) {
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(log_count("xcpEthTask(): Failed to bind datagram (Address already in use)"), 1);
  EXPECT_EQ(xcpEthBoundPort(&second), 0);
  net_close(other);
}

TEST(XcpTasks, NoReceiveTaskFailsTheStartAndNoSendTaskLeavesTheSlaveMute) {
  static xcpHandle_t second;
  ASSERT_EQ(xcpProtocolLayerInit(&second, 1), 0);
  task_fail_create("r_xcpEth1");
  EXPECT_EQ(xcpEthInit(&second, 0), 1);
  EXPECT_EQ(log_count("xcpEthInit(): Failed to start xcpEthTask"), 1);
  task_fail_create("r_xcpEthDTO1");
  EXPECT_EQ(xcpEthInit(&second, 0), 0);
  for (int i = 0; i < 2000 && log_count("xcpEthInit(): Failed to create xcpEthDTOTask") == 0; i++) {
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(log_count("xcpEthInit(): Failed to create xcpEthDTOTask"), 1);
}

TEST(XcpSocketRegistry, TenDescriptorsAtMostAndOnlyRegisteredOnesClose) {
  ASSERT_EQ(xcpSocket_count(), 1); // the slave's own
  std::vector<int> fds;
  for (int i = 1; i < 10; i++) {
    fds.push_back(xcpSocket_get(XCP_SOCKET_UDP));
    ASSERT_GE(fds.back(), 0);
  }
  EXPECT_EQ(xcpSocket_get(XCP_SOCKET_UDP), -1);
  EXPECT_EQ(log_count("xcpSocket::get_socket(): maximum socket reached, no socket given"), 1);
  EXPECT_EQ(xcpSocket_count(), 10);

  int stranger = net_udp_socket();
  errno = 0;
  EXPECT_EQ(xcpSocket_close(stranger), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(xcpSocket_close(fds.back()), 0);
  fds.pop_back();
  EXPECT_EQ(xcpSocket_count(), 9);

  // The last place taken by an accepted connection; then one more is accepted and closed.
  int listening = fds.back();
  ASSERT_EQ(xcpSocket_close(listening), 0);
  fds.pop_back();
  listening = xcpSocket_get(XCP_SOCKET_TCP);
  ASSERT_GE(listening, 0);
  ASSERT_EQ(net_bind(listening, 0), 0);
  ASSERT_EQ(net_listen(listening, 4), 0);
  int a = net_tcp_socket(), b = net_tcp_socket();
  ASSERT_EQ(net_connect(a, 0x7F000001, net_local_port(listening), 2000), 0);
  int accepted = xcpSocket_accept(listening, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  EXPECT_EQ(xcpSocket_count(), 10);
  ASSERT_EQ(net_connect(b, 0x7F000001, net_local_port(listening), 2000), 0);
  EXPECT_EQ(xcpSocket_accept(listening, nullptr, nullptr), -1);
  EXPECT_EQ(log_count("xcpSocket::accept_socket(): maximum socket reached, no socket added to the array"), 1);
  char c;
  EXPECT_EQ(net_recv(b, &c, 1, 2000), 0); // the refused connection was closed
  net_close(a);
  net_close(b);
  net_close(stranger);
}

}  // namespace
