// XCP slave session: every command of the session with its exact answer, the disconnected state,
// the owner of the session, master-present supervision in stepped time and the shutdown.
#include <string>

#include "seram_layout.h"
#include "xcp_config.h"
#include "xcp_env.h"

using namespace xcptest;

namespace {

// Sends commands from one or two tools and checks the exact answer, its counter and the connection
// state kept in the slave's handle. A session belongs to the tool whose CONNECT was accepted;
// other senders get silence until it disconnects or stays silent for the time-out. The clock is
// stepped, so the four-second limit is tested to the millisecond. ask() is used where one answer
// is due, exchange() where there may be none.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SlaveEnv);

// Bytes 4 to 7 hold the text's length, low byte first, and the text follows in the same answer.
// "VKT" gives FF 01 00 00 03 00 00 00 and then its three letters. Only the lowest length byte is
// filled, so the text must stay below 256 characters.
Bytes id_answer(const std::string& text) {
  Bytes a = {0xFF, 1, 0, 0, static_cast<uint8_t>(text.size()), 0, 0, 0};
  for (char ch : text) a.push_back(static_cast<uint8_t>(ch));
  return a;
}

class XcpSession : public ::testing::Test {
protected:
  void connect(Tool& t) { ASSERT_EQ(t.ask(CONNECT), CONNECT_ANSWER); }
  Tool tool;
};

TEST_F(XcpSession, EveryCommandGetsItsExactAnswerWithTheNextCounter) {
  connect(tool);
  struct Case {
    Bytes request, answer;
  };
  std::vector<Case> cases = {
      {{0xFA, 7}, {0xFE, 0x22}}, // first refusal: its log line is checked below
      {{0xFD}, STATUS_ANSWER},
      {{0xFD, 1, 2, 3}, STATUS_ANSWER}, // bytes past the layout are not looked at
      {{0xFC}, {0xFE, 0x00}},
      {{0xFB}, {0xFF, 0, 0, 0, 0, 0, 0, 0x10}},
      {{0xFA, 0}, id_answer("VKT")},
      {{0xFA, 1}, id_answer(seramGetEPKPtr())},
      {{0xFA, 2}, id_answer("")},
      {{0xFA, 3}, id_answer(XCP_ID_PROGRAM_TEXT)},
      {{0xFA, 4}, id_answer("")},
      {{0xFA, 5}, {0xFE, 0x22}},
      {{0xFA, 255}, {0xFE, 0x22}},
      {{0xFA}, {0xFE, 0x21}},
      // commands no slave of this program serves
      {{0xEC, 0, 0, 0, 0, 0}, {0xFE, 0x20}},
      {{0xDB}, {0xFE, 0x20}},
      {{0xDF, 0, 0, 0}, {0xFE, 0x20}},
      {{0xE3}, {0xFE, 0x20}},
      {{0xEE, 1}, {0xFE, 0x20}},
      {{0xEF, 1}, {0xFE, 0x20}},
      {{0xF2, 0xFF}, {0xFE, 0x20}},
      {{0xF8, 0, 1}, {0xFE, 0x20}},
      {{0xF7, 1}, {0xFE, 0x20}},
      {{0x00}, {0xFE, 0x20}},
      {{0xC8}, {0xFE, 0x20}},
  };
  // The CONNECT answer took counter 1. Refusals take a number as well, so each row raises it by
  // one.
  uint16_t expect_ctr = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    uint16_t ctr = 0;
    EXPECT_EQ(tool.ask(c.request, &ctr), c.answer);
    EXPECT_EQ(ctr, expect_ctr++);
  }
  EXPECT_GE(log_count("XCP Command GET_ID: Error OUT_OF_RANGE"), 1);
  EXPECT_EQ(xcpHandle.connectionState.load(), XCP_CONNECTED);
}

TEST_F(XcpSession, ConnectedAgainTheCountersStartOverAndDisconnectEndsTheSession) {
  connect(tool);
  uint16_t ctr = 0;
  EXPECT_EQ(tool.ask(GET_STATUS, &ctr), STATUS_ANSWER);
  EXPECT_EQ(ctr, 2);
  // CONNECT within a running session is accepted and starts the counter over, so its own answer
  // has number 1 again.
  EXPECT_EQ(tool.ask(CONNECT, &ctr), CONNECT_ANSWER);
  EXPECT_EQ(ctr, 1);
  EXPECT_EQ(tool.ask(DISCONNECT, &ctr), OK_ANSWER);
  EXPECT_EQ(ctr, 2);
  EXPECT_EQ(xcpHandle.connectionState.load(), XCP_DISCONNECTED);
  EXPECT_TRUE(tool.exchange(GET_STATUS).empty());
  EXPECT_EQ(log_count("XCP: DISCONNECTED"), 1);
  EXPECT_EQ(log_count("XCP: CONNECTED"), 2);
}

TEST_F(XcpSession, DisconnectedOnlyAConnectInMode0IsAnswered) {
  struct Case {
    Bytes request;
    std::vector<Bytes> answers;
  };
  // The rows share one slave, and the accepted CONNECT must come last because it ends the
  // disconnected state. A CONNECT without its mode byte is still answered with 0x21, whereas an
  // unsupported mode is only logged.
  const Case cases[] = {
      {GET_STATUS, {}},
      {{0xFA, 0}, {}},
      {{0xEC}, {}},
      {{0xFF, 1}, {}}, // a user-defined mode
      {{0xFF}, {{0xFE, 0x21}}},
      {CONNECT, {CONNECT_ANSWER}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    std::vector<Datagram> got = tool.exchange(c.request);
    ASSERT_EQ(got.size(), c.answers.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].packet, c.answers[i]);
  }
  EXPECT_EQ(log_count("XCP Connect: User defined mode not supported"), 1);
}

TEST_F(XcpSession, WithoutReconnectNoConnectIsAnsweredInEitherState) {
  connect(tool);
  xcp_no_reconnect_flag.store(1); // as the store request leaves it
  EXPECT_TRUE(tool.exchange(CONNECT).empty());
  // The flag blocks CONNECT alone; the running session can still be ended by its owner.
  EXPECT_EQ(tool.ask(DISCONNECT), OK_ANSWER);
  EXPECT_TRUE(tool.exchange(CONNECT).empty());
  EXPECT_EQ(xcpHandle.connectionState.load(), XCP_DISCONNECTED);
}

TEST_F(XcpSession, AnotherSenderIsNeitherExecutedNorAnsweredAndMovesNothing) {
  connect(tool);
  Tool other;
  EXPECT_TRUE(other.exchange(CONNECT).empty());
  EXPECT_TRUE(other.exchange(GET_STATUS).empty());
  EXPECT_TRUE(other.exchange(DISCONNECT).empty());
  // The owner's session runs on, answers and DAQ packets still go to it.
  uint16_t ctr = 0;
  EXPECT_EQ(tool.ask(GET_STATUS, &ctr), STATUS_ANSWER);
  // Counter 2 directly follows the CONNECT answer, so the three foreign commands used up no number
  // of the owner's.
  EXPECT_EQ(ctr, 2);
  queue(dto(6, 1));
  xcpEthDtoFlush(&xcpHandle);
  settle();
  EXPECT_EQ(tool.pending().size(), 1u);
  EXPECT_TRUE(other.pending().empty());
  EXPECT_EQ(log_count("XCP: datagram from 127.0.0.1:" + std::to_string(other.port()) +
                      " ignored, the session belongs to 127.0.0.1:" + std::to_string(tool.port())),
            1); // the log folds repeated lines
  // DISCONNECT of the owner frees the session for anyone.
  EXPECT_EQ(tool.ask(DISCONNECT), OK_ANSWER);
  connect(other);
  EXPECT_TRUE(tool.exchange(GET_STATUS).empty());
}

TEST_F(XcpSession, AnotherToolTakesOverOnlyAfterTheOwnerWasSilentForTheTimeOut) {
  connect(tool);
  EXPECT_EQ(tool.ask(GET_STATUS), STATUS_ANSWER);
  Tool other;
  // The silence is counted from the owner's GET_STATUS. One millisecond before the limit the
  // foreign CONNECT is still ignored; the single step below completes the 4000.
  ASSERT_EQ(plat_clock_step(3999), 0);
  EXPECT_TRUE(other.exchange(CONNECT).empty());
  EXPECT_TRUE(tool.exchange({0xEC}).size() == 1); // an unknown command does not count as presence
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_TRUE(other.exchange(GET_STATUS).empty()); // only a CONNECT takes over
  uint16_t ctr = 0;
  EXPECT_EQ(other.ask(CONNECT, &ctr), CONNECT_ANSWER);
  EXPECT_EQ(ctr, 1);
  EXPECT_TRUE(tool.exchange(GET_STATUS).empty());
  EXPECT_EQ(other.ask(GET_STATUS), STATUS_ANSWER);
}

// The supervision starts with the first known command after CONNECT, not with CONNECT itself. The
// unknown command at 2000 ms gets an answer but doesn't restart the timer: the flag holds at 2000
// + 1999 = 3999 ms and falls at 4000. A restart would have moved that to 6000.
TEST_F(XcpSession, MasterPresentFollowsKnownCommandsForFourSeconds) {
  connect(tool);
  EXPECT_EQ(xcpMasterPresent(), 0); // CONNECT from the disconnected state clears it
  EXPECT_EQ(tool.ask(GET_STATUS), STATUS_ANSWER);
  EXPECT_EQ(xcpMasterPresent(), 1);
  EXPECT_EQ(log_count("XCP: master present timeout timer setup done"), 1);
  ASSERT_EQ(plat_clock_step(2000), 0);
  EXPECT_EQ(tool.ask({0xEC}), (Bytes{0xFE, 0x20})); // no restart
  ASSERT_EQ(plat_clock_step(1999), 0);
  EXPECT_EQ(xcpMasterPresent(), 1);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(xcpMasterPresent(), 0);
  EXPECT_EQ(log_count("XCP: TIMEOUT on instance number 0"), 1);
  EXPECT_EQ(xcpHandle.connectionState.load(), XCP_CONNECTED); // the time-out only clears the flag

  EXPECT_EQ(tool.ask({0xFA}), (Bytes{0xFE, 0x21})); // a refused known command restarts it as well
  EXPECT_EQ(xcpMasterPresent(), 1);
  EXPECT_EQ(tool.ask(DISCONNECT), OK_ANSWER);
  EXPECT_EQ(xcpMasterPresent(), 1); // set again after DISCONNECT ...
  ASSERT_EQ(plat_clock_step(3999), 0);
  EXPECT_EQ(xcpMasterPresent(), 1);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(xcpMasterPresent(), 0); // ... and cleared 4 s later
  EXPECT_EQ(log_count("XCP: TIMEOUT on instance number 0"), 2);
}

TEST_F(XcpSession, WithForcedDisconnectTheTimeOutEndsTheSession) {
  // This has to be set before the time-out runs. With it the time-out also disconnects, so another
  // tool can connect although the owner never sent DISCONNECT.
  xcp_activate_xcp_comms_reset.store(1);
  connect(tool);
  EXPECT_EQ(tool.ask(GET_STATUS), STATUS_ANSWER);
  ASSERT_EQ(plat_clock_step(4000), 0);
  EXPECT_EQ(xcpHandle.connectionState.load(), XCP_DISCONNECTED);
  EXPECT_EQ(log_count("XCP: Force Disconnect"), 1);
  EXPECT_TRUE(tool.exchange(GET_STATUS).empty());
  Tool other;
  connect(other);
}

TEST_F(XcpSession, AtShutdownTheToolHearsTheSessionEndAndNothingMoreIsAnswered) {
  connect(tool);
  xcp_shutdown_now();
  settle();
  std::vector<Datagram> got = tool.pending();
  ASSERT_EQ(got.size(), 1u);
  // In this direction 0xFD marks an event packet, not the GET_STATUS command of the same value. It
  // carries the code for an ended session and then a text.
  EXPECT_EQ(got[0].packet, (Bytes{0xFD, 0x07, 'R', 'E', 'S', 'E', 'T'}));
  // The event wasn't asked for, yet it takes the next number after the CONNECT answer, so events
  // and answers share one counter.
  EXPECT_EQ(got[0].ctr, 2);
  EXPECT_TRUE(tool.exchange(GET_STATUS).empty());
  EXPECT_TRUE(tool.exchange(CONNECT).empty());
  Tool other;
  EXPECT_TRUE(other.exchange(CONNECT).empty());
}

// Without a session there is no owner to tell, so the shutdown sends no event, and a later CONNECT
// stays unanswered too.
TEST_F(XcpSession, AtShutdownADisconnectedSlaveSendsNothing) {
  xcp_shutdown_now();
  settle();
  EXPECT_TRUE(tool.pending().empty());
  EXPECT_TRUE(tool.exchange(CONNECT).empty());
}

}  // namespace
