// Command interface: the transport gate, sending by route, broadcasts, length checks, dispatch and the arrival check.
#include "comint_env.h"
#include "syslog_capture.h"

using namespace kfxtest;

namespace {

// Sends messages through comint_put_cmd or comint_queue_arrived, lets the command task work with
// settle, and reads from take where each one ended: Ethernet, local socket or handler. Refusals
// are judged by the return value and by the last entry of the error memory. Delivery needs
// open_gate first, and no test closes the gate again, which is why the first two skip themselves
// once it is open.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ComintEnv);

// These two need the gate still closed: each ctest case runs in its own process.
TEST_F(ComintTest, MessagesQueuedBeforeTheTransportIsUpAreServedInOrderAfterIt) {
  if (comint_status.load()) GTEST_SKIP() << "needs a fresh process";
  // The payload byte serves as a serial number, so the check below proves order as well as count.
  for (uint8_t i = 0; i < 5; i++) {
    ci_msg_t m = msg(CMD_RECORDED, {i}, OWN);
    ASSERT_EQ(comint_put_cmd(&m, 0), 1);
  }
  // Far longer than the wait inside open_gate, so only the closed gate can explain that nothing
  // was delivered.
  ASSERT_EQ(plat_clock_step(500), 0);
  EXPECT_TRUE(take().empty());
  open_gate();
  std::vector<Seen> seen = take();
  ASSERT_EQ(seen.size(), 5u);
  for (uint8_t i = 0; i < 5; i++) {
    EXPECT_EQ(seen[i].path, 'h');
    EXPECT_EQ(seen[i].msg.payload()[0], i);
  }
}

TEST_F(ComintTest, AFullQueueRefusesAndLogsOncePerEpisode) {
  if (comint_status.load()) GTEST_SKIP() << "needs a fresh process";
  SyslogCapture log;
  ci_msg_t m = msg(CMD_RECORDED, {1, 2}, OWN);
  for (int i = 0; i < COMINT_QUEUE_MSGS; i++) ASSERT_EQ(comint_put_cmd(&m, 0), 1);
  EXPECT_EQ(comint_put_cmd(&m, 0), 0);
  EXPECT_EQ(last_error(), CI_ERR_SEND);
  // The second refusal belongs to the same episode and must not add another warning.
  EXPECT_EQ(comint_put_cmd(&m, 0), 0);
  std::vector<syslog_msg_t> lines = log.take();
  int warnings = 0;
  for (const syslog_msg_t& l : lines)
    warnings += l.priority == 148 && std::strstr(l.text, "Sending CI msg 0x1200 to comint task failed, 7->7") != nullptr;
  EXPECT_EQ(warnings, 1);
  open_gate();
  // Exactly the accepted messages come out; the two refused ones left nothing behind.
  EXPECT_EQ(take().size(), static_cast<size_t>(COMINT_QUEUE_MSGS));
  // The first accepted message after a refusal ends the episode and logs the recovery.
  EXPECT_EQ(comint_put_cmd(&m, 0), 1);
  EXPECT_TRUE(log.has(150, "Sending CI msg 0x1200 to comint task back alive, 7->7"));
}

TEST_F(ComintTest, SendsByDestinationAndRoute) {
  open_gate();
  struct Case {
    const char* what;
    uint16_t dst;
    uint16_t async;
    // What comint_put_cmd returns at once. For an asynchronous send it says only that the message
    // was queued, so the case without a route still gives 1 and its error appears when the task
    // tries to forward it.
    uint16_t result;
    const char* paths; // where it went, in order
    uint16_t error;
  };
  const Case cases[] = {
      {"own PID is queued, never sent", OWN, 0, 1, "h", 0},
      {"Ethernet route", PEER_ETH, 0, 1, "e", 0},
      {"asynchronous: sent by the command task", PEER_ETH, 1, 1, "e", 0},
      {"local socket route", PEER_SOCK, 0, 1, "s", 0},
      {"no route", 11, 0, 0, "", CI_ERR_NO_ROUTE},
      {"PID 64", 64, 0, 0, "", CI_ERR_NO_ROUTE},
      {"asynchronous without route fails in the task", 11, 1, 1, "", CI_ERR_FORWARD},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that last_error gives 0 unless this very message failed.
    comint_error_ini();
    ci_msg_t m = msg(CMD_RECORDED, {0xAB}, OWN, c.dst);
    EXPECT_EQ(comint_put_cmd(&m, c.async), c.result) << c.what;
    settle();
    std::string paths;
    for (const Seen& s : take()) paths += s.path;
    EXPECT_EQ(paths, c.paths) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
}

TEST_F(ComintTest, BroadcastGoesToTheGroupAndToTheSenderItself) {
  open_gate();
  for (uint16_t async : {0, 1}) {
    ci_msg_t m = msg(CMD_RECORDED, {0x42}, OWN, PID_BROADCAST);
    ASSERT_EQ(comint_put_cmd(&m, async), 1);
    settle();
    std::vector<Seen> seen = take();
    ASSERT_EQ(seen.size(), 2u) << "async " << async;
    EXPECT_EQ(seen[0].path, 'e');
    // The group gets the broadcast destination unchanged, while the copy for the own handler is
    // readdressed to OWN. The group send comes first, because its failure must also prevent the
    // own copy.
    EXPECT_EQ(ci_dst(seen[0].msg), PID_BROADCAST);
    EXPECT_EQ(seen[1].path, 'h');
    EXPECT_EQ(ci_dst(seen[1].msg), OWN);
    EXPECT_EQ(seen[1].msg.payload()[0], 0x42);
  }
  // Without the multicast send the own unit does not get it either.
  g_transport_ok = false;
  ci_msg_t m = msg(CMD_RECORDED, {}, OWN, PID_BROADCAST);
  EXPECT_EQ(comint_put_cmd(&m, 0), 0);
  settle();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(last_error(), CI_ERR_SEND);
}

TEST_F(ComintTest, PayloadLengthIsCheckedAgainst492AndAgainstWhatArrived) {
  open_gate();
  ci_msg_t m = msg(CMD_RECORDED, std::vector<uint8_t>(CI_MAX_PAYLOAD, 0x5A), OWN);
  ASSERT_EQ(comint_put_cmd(&m, 0), 1);
  // Only the length field changes, to 493; the check has to trust neither caller nor buffer.
  ci_set_length(m, CI_MAX_PAYLOAD + 1);
  // One destination for each way out, own queue, route and multicast, since all three have to
  // refuse the length.
  for (uint16_t dst : {OWN, PEER_ETH, PID_BROADCAST}) {
    ci_set_dst(m, dst);
    EXPECT_EQ(comint_put_cmd(&m, 0), 0) << dst;
    EXPECT_EQ(last_error(), CI_ERR_SEND);
  }
  ci_msg_t in = msg(CMD_RECORDED, {1, 2, 3, 4});
  const size_t whole = CI_HEADER_SIZE + 4;
  // The header announces four payload bytes but only three arrived.
  EXPECT_EQ(comint_queue_arrived(in.bytes, whole - 1, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}), 0);
  // Too short even for a header, so the length field must not be relied on.
  EXPECT_EQ(comint_queue_arrived(in.bytes, CI_HEADER_SIZE - 1, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}), 0);
  // Here the whole buffer is offered, yet 600 exceeds the limit of 492.
  ci_set_length(in, 600);
  EXPECT_EQ(comint_queue_arrived(in.bytes, sizeof in.bytes, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}), 0);
  ci_set_length(in, 4);
  EXPECT_EQ(comint_queue_arrived(in.bytes, whole, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}), 1);
  settle();
  std::vector<Seen> seen = take();
  ASSERT_EQ(seen.size(), 2u); // the 492-byte message and the whole arrival
  EXPECT_EQ(ci_length(seen[0].msg), CI_MAX_PAYLOAD);
  EXPECT_EQ(seen[1].arrival.kind, CI_ARRIVAL_CHANNEL);
  EXPECT_EQ(seen[1].arrival.pid, PEER_ETH);
}

TEST_F(ComintTest, UnknownCodesAndCodesOfAbsentComponentsAreRecordedAndNotAnswered) {
  open_gate();
  // 0x1201 is right next to the registered 0x1200 and must still count as unknown, so codes are
  // matched exactly.
  for (uint16_t code : {0x0507, 0x1600, 0x0000, 0x1201}) {
    comint_error_ini();
    ASSERT_EQ(from_peer(msg(code)), 1);
    settle();
    EXPECT_TRUE(take().empty()) << std::hex << code;
    EXPECT_EQ(last_error(), CI_ERR_UNKNOWN) << std::hex << code;
    // Entry 0 is the right one because the memory was emptied at the top of the loop.
    EXPECT_EQ(be_get16(comint_err_mem[0].header + CI_OFF_CMD), code); // header kept in network order
  }
  EXPECT_EQ(ci_register_handler(0x0507, recording_handler), 0);
  EXPECT_EQ(ci_register_handler(CI_CMD_BOUNCE, recording_handler), 0); // served here
}

TEST_F(ComintTest, ClaimedSourceMustMatchWhereTheMessageArrived) {
  struct Case {
    const char* what;
    uint16_t src;
    // Which field decides depends on the kind: a channel is checked by its PID, a multicast by its
    // sender address against the route of the claimed PID.
    ci_arrival_t arrival;
    bool ok;
  };
  const Case cases[] = {
      {"own component", OWN, {CI_ARRIVAL_LOCAL, 0, 0, 0}, true},
      {"own queue claiming a peer", PEER_ETH, {CI_ARRIVAL_LOCAL, 0, 0, 0}, false},
      {"peer's channel", PEER_ETH, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}, true},
      {"another peer's channel", PEER_SOCK, {CI_ARRIVAL_CHANNEL, 0, PEER_ETH, 0}, false},
      {"group, from the peer's address", PEER_ETH, {CI_ARRIVAL_MULTICAST, 0, 0, PEER_ETH_ADDR}, true},
      {"group, from another address", PEER_ETH, {CI_ARRIVAL_MULTICAST, 0, 0, PEER_ETH_ADDR + 1}, false},
      {"group, claiming the own PID", OWN, {CI_ARRIVAL_MULTICAST, 0, 0, 0}, false},
      {"group, claiming a PID without Ethernet route", PEER_SOCK, {CI_ARRIVAL_MULTICAST, 0, 0, 0}, false},
      {"unknown arrival", PEER_ETH, {9, 0, PEER_ETH, 0}, false},
  };
  // The check is called directly, so neither the gate nor the command task is involved.
  for (const Case& c : cases)
    EXPECT_EQ(ci_source_matches_arrival(msg(CMD_RECORDED, {}, c.src), c.arrival), c.ok) << c.what;
}

} // namespace
