// Routing commands and generic replies: route changes, their answers, bounces and the reply tables.
#include "comint_env.h"

using namespace kfxtest;

namespace {

// Big-endian, high byte first, whatever the host's byte order: {20, 25} becomes 00 14 00 19.
std::vector<uint8_t> be16s(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out;
  for (uint16_t x : v) out.insert(out.end(), {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
  return out;
}
// The same for 32-bit fields: 0x0A4D0014 becomes 0A 4D 00 14.
std::vector<uint8_t> be32s(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> out;
  for (uint32_t x : v)
    out.insert(out.end(), {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                           static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
  return out;
}
// The first vector is taken by value, so the caller's copy stays as it was and calls can be
// nested.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RoutingCmd : ComintTest {
  void SetUp() override {
    ComintTest::SetUp();
    open_gate();
  }
  // serve → what the command task sent or handled for one message from PEER_ETH.
  std::vector<Seen> serve(const ci_msg_t& m) {
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_EQ(from_peer(m), 1);
    settle();
    return take();
  }
  // Answers of routing commands: no payload, to the requester, its requester handle returned.
  static void expect_answer(const std::vector<Seen>& seen, uint16_t code) {
    // A failed ASSERT leaves only this helper, but that is enough to keep seen[0] from being read
    // on an empty list.
    ASSERT_EQ(seen.size(), 1u);
    const ci_msg_t& a = seen[0].msg;
    EXPECT_EQ(seen[0].path, 'e');
    EXPECT_EQ(ci_cmd(a), code);
    EXPECT_EQ(ci_src(a), OWN);
    EXPECT_EQ(ci_dst(a), PEER_ETH);
    EXPECT_EQ(ci_req_handle(a), 0u);
    EXPECT_EQ(ci_reply_handle(a), 0x11112222u);
    EXPECT_EQ(ci_length(a), 0);
  }
};

TEST_F(RoutingCmd, RouteRangeIsAppliedOnlyWhenWholeAndPlausible) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    uint16_t answer;
    bool applied;
  };
  // 12 bytes: first PID and last PID with 16 bits, then route type and address with 32 bits. The
  // case cut to 11 bytes lacks only the last byte of the address.
  const std::vector<uint8_t> good = cat(be16s({20, 25}), be32s({ROUTE_TYPE_ETHERNET, 0x0A4D0014}));
  // In the case 60..64 only the last PID is out of range. PIDs 60 and 63 must still stay
  // unreachable, since a refused range writes nothing.
  const Case cases[] = {
      {"range 20..25", good, CI_CMD_RETURN_TRUE, true},
      {"last below first", cat(be16s({10, 5}), be32s({ROUTE_TYPE_ETHERNET, 1})), CI_CMD_RETURN_FALSE, false},
      {"last PID 64", cat(be16s({60, 64}), be32s({ROUTE_TYPE_ETHERNET, 1})), CI_CMD_RETURN_FALSE, false},
      {"payload cut inside the address", std::vector<uint8_t>(good.begin(), good.begin() + 11), CI_CMD_RETURN_FALSE,
       false},
      {"no payload", {}, CI_CMD_RETURN_FALSE, false},
  };
  for (const Case& c : cases) {
    // The table is emptied so that a range applied by one case cannot show up in the next. That
    // also drops the way back to the requester, which must be set again or the answer could not
    // leave on path 'e'.
    routing_ini();
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, PEER_ETH_ADDR}, PEER_ETH, PEER_ETH), 1);
    SCOPED_TRACE(c.what);
    expect_answer(serve(msg(CI_CMD_ROUTE_RANGE, c.payload)), c.answer);
    // The probes are the ends of the ranges above: 20 and 25 show that both ends are included, 5
    // and 10 belong to the reversed range, 60 and 63 to the one that runs too far.
    for (uint16_t pid : {5, 10, 20, 25, 60, 63}) {
      bool in = c.applied && pid >= 20 && pid <= 25;
      EXPECT_EQ(routing_get_next(pid).type, in ? ROUTE_TYPE_ETHERNET : ROUTE_TYPE_UNREACHABLE) << pid;
      // The address is the same for the whole range and is not counted up: PID 25 gets 0x0A4D0014
      // just as PID 20 does.
      EXPECT_EQ(routing_get_next(pid).address, in ? 0x0A4D0014u : 0u) << pid;
    }
  }
}

TEST_F(RoutingCmd, RouteListAppliesWholeEntriesUpToTheFirstInvalidOne) {
  const std::vector<uint8_t> e30 = be32s({30, ROUTE_TYPE_ETHERNET, 0x1E});
  const std::vector<uint8_t> e31 = be32s({0xABCD001F, ROUTE_TYPE_LOCAL_SOCKET, 0}); // low 16 bits: 31
  // Type and form are those of the accepted entry for PID 30, so the PID alone makes this entry
  // invalid.
  const std::vector<uint8_t> e70 = be32s({70, ROUTE_TYPE_ETHERNET, 0x46});
  const std::vector<uint8_t> e32 = be32s({32, ROUTE_TYPE_ETHERNET, 0x20});

  // 25 bytes: two entries and one byte that is ignored.
  expect_answer(serve(msg(CI_CMD_ROUTE_LIST, cat(cat(e30, e31), {0xFF}))), CI_CMD_RETURN_TRUE);
  EXPECT_EQ(routing_get_next(30).type, ROUTE_TYPE_ETHERNET);
  EXPECT_EQ(routing_get_next(30).address, 0x1Eu);
  EXPECT_EQ(routing_get_next(31).type, ROUTE_TYPE_LOCAL_SOCKET);

  // Start again from an empty table, so that the route of PID 30 can only come from the second
  // message.
  routing_ini();
  ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, PEER_ETH_ADDR}, PEER_ETH, PEER_ETH), 1);
  // A false answer to a list does not mean that nothing changed: the entry for 30 before the
  // invalid one stays applied, the valid one for 32 after it is not reached.
  expect_answer(serve(msg(CI_CMD_ROUTE_LIST, cat(cat(e30, e70), e32))), CI_CMD_RETURN_FALSE);
  EXPECT_EQ(routing_get_next(30).type, ROUTE_TYPE_ETHERNET);
  EXPECT_EQ(routing_get_next(32).type, ROUTE_TYPE_UNREACHABLE); // after the invalid entry
}

TEST_F(RoutingCmd, RouteResetLeavesOnlyTheOwnPidAndIsNotAnswered) {
  // The reset removes the requester's route too, as the loop below shows, so an answer would have
  // no way back.
  EXPECT_TRUE(serve(msg(CI_CMD_ROUTE_RESET)).empty());
  for (uint16_t pid = 0; pid < PID_COUNT; pid++)
    EXPECT_EQ(routing_get_next(pid).type, pid == OWN ? ROUTE_TYPE_LOCAL : ROUTE_TYPE_UNREACHABLE) << pid;
  // PIDs beyond the valid range give an unreachable route with address 0.
  EXPECT_EQ(routing_get_next(64).type, ROUTE_TYPE_UNREACHABLE);
  EXPECT_EQ(routing_get_next(0xFFFF).address, 0u);
}

TEST_F(RoutingCmd, BounceComesBackWithHandlesAndPidsSwappedAndThePayloadUnchanged) {
  const std::vector<uint8_t> ping = cat(be32s({0x00C0FFEE}), be16s({3, 9}));
  // The request carries CI_REPLY_OP_PING as requester handle and 0x55667788 as reply handle. The
  // return must carry them the other way round, so that its reply handle names the operation
  // waiting at the sender.
  std::vector<Seen> seen = serve(msg(CI_CMD_BOUNCE, ping, PEER_ETH, OWN, CI_REPLY_OP_PING, 0x55667788));
  ASSERT_EQ(seen.size(), 1u);
  const ci_msg_t& r = seen[0].msg;
  EXPECT_EQ(seen[0].path, 'e');
  EXPECT_EQ(ci_cmd(r), CI_CMD_BOUNCE_RETURN);
  EXPECT_EQ(ci_src(r), OWN);
  EXPECT_EQ(ci_dst(r), PEER_ETH);
  EXPECT_EQ(ci_req_handle(r), 0x55667788u);
  EXPECT_EQ(ci_reply_handle(r), CI_REPLY_OP_PING);
  ASSERT_EQ(ci_length(r), ping.size());
  EXPECT_EQ(std::vector<uint8_t>(r.payload(), r.payload() + ping.size()), ping);
}

// What reply operations and reply flags were given.
std::vector<std::vector<uint8_t>> g_op_data;
// The callbacks are plain functions without a context argument, so they record into globals, which
// must be cleared before each case.
std::vector<std::pair<uint32_t, uint16_t>> g_flags;
void op_recorder(ci_msg_t*, const ci_arrival_t*, const uint8_t* data, uint16_t len) {
  g_op_data.emplace_back(data, data + len);
}
constexpr uint32_t KNOWN_FLAG = 0x00070001;
bool flag_setter(uint32_t handle, uint16_t value) {
  // Refusing a foreign handle is what lets a reply to an unknown flag end as CI_ERR_UNKNOWN.
  if (handle != KNOWN_FLAG) return false;
  g_flags.emplace_back(handle, value);
  return true;
}

TEST_F(RoutingCmd, RepliesReachTheOperationOrFlagTheirHandleNamesAndNothingElse) {
  ASSERT_EQ(ci_register_reply_op(CI_REPLY_OP_PING, op_recorder), 1);
  ASSERT_EQ(ci_register_reply_op(CI_REPLY_OP_OPEN_PATH, op_recorder), 1);
  // Only handles of known reply operations can be registered; any other number gives 0.
  EXPECT_EQ(ci_register_reply_op(0x12345678, op_recorder), 0);
  ci_register_reply_flags(flag_setter);
  g_op_data.clear();
  g_flags.clear();
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t reply_handle;
    size_t op_calls;
    size_t flag_sets;
    uint16_t error;
  };
  // Reply handle 0 is treated differently by command: a bounce return drops it without an error, a
  // return with function reports CI_ERR_UNKNOWN.
  const Case cases[] = {
      {"bounce return to the ping reply", CI_CMD_BOUNCE_RETURN, CI_REPLY_OP_PING, 1, 0, 0},
      {"bounce return naming none", CI_CMD_BOUNCE_RETURN, 0, 0, 0, 0},
      {"bounce return to no operation", CI_CMD_BOUNCE_RETURN, 0x11112222, 0, 0, CI_ERR_UNKNOWN},
      {"bounce return to an operation that has not landed", CI_CMD_BOUNCE_RETURN, CI_REPLY_OP_SERVED_LIST, 0, 0,
       CI_ERR_UNKNOWN},
      {"return with function", CI_CMD_RETURN_FUNC, CI_REPLY_OP_OPEN_PATH, 1, 0, 0},
      {"return with function to no operation", CI_CMD_RETURN_FUNC, 0, 0, 0, CI_ERR_UNKNOWN},
      {"reply true", CI_CMD_RETURN_TRUE, KNOWN_FLAG, 0, 1, 0},
      {"reply false", CI_CMD_RETURN_FALSE, KNOWN_FLAG, 0, 1, 0},
      {"reply true to no flag", CI_CMD_RETURN_TRUE, KNOWN_FLAG + 1, 0, 0, CI_ERR_UNKNOWN},
  };
  const std::vector<uint8_t> payload = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is cleared as well, so that last_error() below belongs to this case and not to an
    // earlier one.
    comint_error_ini();
    g_op_data.clear();
    g_flags.clear();
    EXPECT_TRUE(serve(msg(c.cmd, payload, PEER_ETH, OWN, 0, c.reply_handle)).empty()); // never answered
    // These two counts are ASSERTs because the checks below index element 0 of the lists.
    ASSERT_EQ(g_op_data.size(), c.op_calls);
    ASSERT_EQ(g_flags.size(), c.flag_sets);
    EXPECT_EQ(last_error(), c.error);
    if (c.op_calls == 1) { // the whole message, or the payload
      EXPECT_EQ(g_op_data[0].size(), c.cmd == CI_CMD_RETURN_FUNC ? CI_HEADER_SIZE + 3 : 3u);
    }
    if (c.flag_sets == 1) {
      // The flag's value follows from the command code alone; the payload 1, 2, 3 has no part in
      // it.
      EXPECT_EQ(g_flags[0].second, c.cmd == CI_CMD_RETURN_TRUE ? 1 : 0);
    }
  }
  // The setter is registered for the whole process, so it is taken out again for the tests that
  // follow.
  ci_register_reply_flags(nullptr);
}

} // namespace
