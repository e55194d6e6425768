// Gateway lists: sharing, the own unit's road to delivery, the data callback's result, no-data reports, too long, kill and time-out.
#include "gwc_env.h"
#include "tsyn.h"

using namespace gwctest;

namespace {
// GoogleTest owns the environment once it is registered, so it must not be deleted here; the
// variable makes the registration run during static initialisation, before any test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);
struct GwLists : Gw {};

// Counts the gateway's lists, not the consumers' handles, so two handles that share a list count
// once. It walks the chain without a lock and needs the chain to stand still meanwhile.
int lists_of_own() {
  int n = 0;
  for (gw_mlist_t* ml = pid_states[OWN].lists; ml != nullptr; ml = ml->pid_next) n++;
  return n;
}

TEST_F(GwLists, OnlyEqualOneValueListsShareAndAJoinerOfARunningListGetsTheSameLatencies) {
  struct Case {
    const char* what;
    std::vector<int32_t> list;
    uint16_t slot_size, priv;
    bool shares;
  } cases[] = {
      {"equal one-byte list", {-1, A, 0, 0}, 5, 0, true},
      {"other width", {-2, A, 0, 0}, 5, 0, false},
      {"two addresses", {-1, A, B, 0, 0}, 5, 0, false},
      {"private", {-1, A, 0, 0}, 5, 1, false},
  };
  // The list that every row is compared with: one 1-byte value behind a 4-byte timestamp, hence
  // slot size 5. The rows keep that slot size, so only the addresses, the width or the private
  // flag can decide about sharing.
  uint32_t first = setup(0, {-1, A, 0, 0}, 5);
  ASSERT_NE(first, 0u);
  for (const Case& k : cases) {
    uint32_t h = setup(1, k.list, k.slot_size, 0, 0, k.priv);
    ASSERT_NE(h, 0u) << k.what;
    EXPECT_NE(h, first) << k.what;
    EXPECT_EQ(mlist_of(h) == mlist_of(first), k.shares) << k.what;
  }
  // The first list plus the three rows that do not share; the sharing row adds a handle but no
  // list.
  EXPECT_EQ(lists_of_own(), 4);
  // A private first list is never joined either.
  uint32_t p = setup(2, {-1, B, 0, 0}, 5, 0, 0, 1);
  EXPECT_NE(mlist_of(setup(3, {-1, B, 0, 0}, 5)), mlist_of(p));

  run(first);
  std::vector<Call> started = calls(3, 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].code, 0u);
  EXPECT_EQ(started[0].data, (std::vector<uint8_t>{0x01, 0x00})) << "big-endian, one per address";
  g_calls.clear();
  // The joiner is only set up, never started: since the list already runs, its start entry must be
  // called during the set-up itself.
  uint32_t joiner = setup(3, {-1, A, 0, 0}, 5);
  ASSERT_EQ(mlist_of(joiner), mlist_of(first));
  std::vector<Call> joined = calls(3, 3);
  ASSERT_EQ(joined.size(), 1u) << "told at once";
  EXPECT_EQ(joined[0].code, 0u);
  EXPECT_EQ(joined[0].data, started[0].data) << "the same form as the first consumer";
}

TEST_F(GwLists, TheOwnUnitsListIsRequestedAndEverySlotReachesItsConsumer) {
  // A negative number opens a group and gives its value width, a 0 closes the group and a further
  // 0 ends the list. The slot is 4 bytes of timestamp + 4 for A + 2 for B = 10. The last argument
  // is the divisor, found again at byte 22 of the request.
  uint32_t h = setup(0, {-4, A, 0, -2, B, 0, 0}, 10, 0, 0, 0, 3, 0, 2);
  // Two addresses at two bytes of latency each give 4 bytes to compare.
  g_lat_bytes = 4;
  gw_start_list(h);
  tick10();
  EXPECT_EQ(asked(0x0516).size(), 1u) << "the own unit takes the second form";
  tick10();
  std::vector<ci_msg_t> creates = asked(0x0500);
  ASSERT_EQ(creates.size(), 1u);
  const ci_msg_t& q = creates[0];
  EXPECT_EQ(ci_src(q), OWN);
  EXPECT_EQ(ci_dst(q), OWN);
  // The payload starts at byte 20: 12 bytes of fixed fields, then from byte 32 the list itself, 7
  // entries of 4 bytes = 28.
  EXPECT_EQ(ci_length(q), 12 + 28);
  EXPECT_EQ(be_get16(q.bytes + 20), 3);   // raster
  EXPECT_EQ(be_get16(q.bytes + 22), 2);   // divisor
  EXPECT_EQ(be_get16(q.bytes + 24), 10);  // slot size
  EXPECT_EQ(be_get16(q.bytes + 26), 28);  // list length
  EXPECT_EQ(be_get16(q.bytes + 28), 64);  // default slots of the 10 ms raster
  EXPECT_EQ(be_get32(q.bytes + 32), 0xFFFFFFFCu);
  EXPECT_EQ(be_get32(q.bytes + 36), static_cast<uint32_t>(A));
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
  std::vector<Call> started = calls(3, 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].data, (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x01})) << "one per address, big-endian";
  g_calls.clear();
  g_slot_bytes = 10;
  // The timestamp is written as a number and must arrive as the bytes 1, 2, 3, 4, that is high
  // byte first; the value bytes must pass through unchanged.
  put(h, 0x01020304, {0xAA, 0xBB, 0xCC, 0xDD, 0x12, 0x34});
  gw_raster(R10ms);
  std::vector<Call> data = calls(1, 0);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].code, 0u);
  EXPECT_EQ(data[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD, 0x12, 0x34}));
  g_calls.clear();
  gw_raster(R1ms);
  gw_raster(R10ms);
  EXPECT_TRUE(calls(1).empty()) << "delivered once, and only in its raster";
}

TEST_F(GwLists, ASlotNobodyTookIsOfferedAgainBeforeAnyLaterOne) {
  // Both consumers must share one list here, because the test is about one slot offered to two of
  // them.
  uint32_t h0 = setup(0, {-1, A, 0, 0}, 5, 0, MM_TYPE_OFFLINE_FIFO);
  uint32_t h1 = setup(1, {-1, A, 0, 0}, 5, 0, MM_TYPE_OFFLINE_FIFO);
  ASSERT_EQ(mlist_of(h0), mlist_of(h1));
  run(h0);
  g_slot_bytes = 5;
  put(h0, 1, {0x11});
  put(h0, 2, {0x22});
  // With 0 as the callback's result neither consumer takes the slot, so delivery must stop at it
  // and keep the second slot back.
  g_takes[0] = 0;
  g_takes[1] = 0;
  g_calls.clear();
  gw_raster(R10ms);
  gw_raster(R10ms);
  std::vector<Call> d = calls(1);
  // Two consumers times two raster runs. Byte 4 is the first one behind the timestamp, so 0x11 in
  // all four calls shows that the second slot never overtook the first.
  ASSERT_EQ(d.size(), 4u) << "both consumers, twice the first slot";
  for (const Call& c : d) EXPECT_EQ(c.data[4], 0x11);
  g_takes[1] = 1; // one consumer taking it is enough
  g_calls.clear();
  gw_raster(R10ms);
  d = calls(1);
  // Now one run delivers both slots to both consumers: calls 0 and 1 carry the first slot, 2 and 3
  // the second.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].data[4], 0x11);
  EXPECT_EQ(d[2].data[4], 0x22);
  // Slots are counted when taken, not per offer or per consumer: eight calls in all, but only two
  // slots.
  EXPECT_EQ(gw_delivered_offline[OWN].load(), 2u);
}

TEST_F(GwLists, NoDataIsReportedOnTheTimeoutsTickThenEveryTimeoutMinusOneAndAPausedListNever) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8, 5);
  // Same time-out of 5 as the first list, but divisor 0, so its silence is intended and must not
  // be reported.
  uint32_t paused = setup(1, {-4, A, 0, 0}, 8, 5, 0, 1, 3, 0, 0);
  run(h);
  run(paused);
  g_calls.clear();
  std::vector<int> reported;
  for (int tick = 1; tick <= 13; tick++) {
    size_t before = calls(1, 0).size();
    gw_raster(R10ms);
    if (calls(1, 0).size() > before) reported.push_back(tick);
  }
  // The first report comes after 5 ticks without data, the following ones 5 - 1 = 4 ticks apart:
  // 5, 9, 13.
  EXPECT_EQ(reported, (std::vector<int>{5, 9, 13}));
  EXPECT_TRUE(calls(1, 1).empty()) << "divisor 0";
  std::vector<Call> state = calls(5, 0);
  ASSERT_EQ(state.size(), 1u) << "the data-state entry hears of it once";
  EXPECT_EQ(state[0].code, 6u);
  EXPECT_EQ(state[0].data, (std::vector<uint8_t>{OWN, 0})) << "points at the list's PID";
  g_calls.clear();
  put(h, 7, {0, 0, 0, 1});
  gw_raster(R10ms);
  state = calls(5, 0);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].code, 0u) << "data again";
}

TEST_F(GwLists, AListOver480BytesGetsCode12AndIsNeverSent) {
  // 121 entries of 4 bytes make 484, just over the limit of 480. Entry 0 is the width and the last
  // two are the closing zeros, which leaves 118 addresses and a slot of 4 + 4 * 118 bytes.
  std::vector<int32_t> list(121, A);
  list[0] = -4;
  list[119] = 0;
  list[120] = 0;
  uint32_t h = setup(0, list, 4 + 4 * 118);
  ASSERT_EQ(4 * list.size(), 484u);
  run(h);
  // A valid list is requested on the second tick, so 20 ticks give a wrongly accepted one ample
  // time to show up.
  tick10(20);
  EXPECT_TRUE(asked(0x0500).empty());
  std::vector<Call> st = calls(3, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].code, 12u);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_ST_ERR);
}

TEST_F(GwLists, KillingTellsTheConsumerAndTheLastOneStopsAndFreesTheListAfter100ms) {
  uint32_t a = setup(0, {-1, A, 0, 0}, 5);
  uint32_t b = setup(1, {-1, A, 0, 0}, 5);
  // Kept because the handle no longer leads to the list after the kill. It may be read only until
  // the kill delay has passed and the list is freed.
  gw_mlist_t* ml = mlist_of(a);
  EXPECT_EQ(gw_kill_list(0x12345678), 0) << "unknown handle";
  EXPECT_EQ(gw_kill_list(b), 1) << "one consumer left";
  EXPECT_EQ(calls(2, 1).size(), 1u);
  EXPECT_EQ(gw_kill_list(b), 0) << "a handle is killed once";
  EXPECT_EQ(gw_kill_list(a), 1) << "the last one";
  settle();
  std::vector<ci_msg_t> stops = asked(0x0502);
  ASSERT_EQ(stops.size(), 1u) << "stopped although never started";
  // The list was never started, so no server handle is known and the stop carries 0.
  EXPECT_EQ(ci_reply_handle(stops[0]), 0u);
  EXPECT_EQ(ml->state, GW_ML_INS_DEST);
  // After 9 ticks, 90 ms, the list must still exist; two more make 110 ms, past the delay of 100
  // ms.
  tick10(9);
  EXPECT_EQ(lists_of_own(), 1);
  tick10(2);
  EXPECT_EQ(lists_of_own(), 0);

  // A running list: its stop names the server's handle; a disconnect kills every list.
  uint32_t r = setup(2, {-4, A, 0, 0}, 8);
  (void)setup(2, {-4, B, 0, 0}, 8);
  run(r);
  uint32_t server = mlist_of(r)->server_handle;
  ASSERT_NE(server, 0u);
  g_calls.clear();
  gw_disconnect(c[2]);
  c[2] = nullptr;
  settle();
  stops = asked(0x0502);
  ASSERT_EQ(stops.size(), 2u);
  // Only one of the two lists ran and has a server handle. The order of the stops is left open, so
  // either may carry it.
  EXPECT_EQ(ci_reply_handle(stops[0]) == server || ci_reply_handle(stops[1]) == server, true);
  EXPECT_EQ(calls(2, 2).size(), 2u);
  tick10(11);
  EXPECT_EQ(lists_of_own(), 0);
}

TEST_F(GwLists, ARequestWithoutAnswerIsReportedWithCode3After1500msAndSentAgain) {
  g_answer = Answer::silent;
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  ASSERT_EQ(asked(0x0500).size(), 1u);
  g_calls.clear();
  int reported_at = 0;
  for (int t = 1; t <= 160 && reported_at == 0; t++) {
    tick10();
    (void)asked(0x0516);
    if (!calls(3, 0).empty()) reported_at = t;
    if (reported_at == 0) {
      EXPECT_TRUE(asked(0x0500).empty()) << t;
    }
  }
  // The create request went out inside a tick that already counted 10 ms, so 149 further ticks
  // complete the 1500 ms.
  EXPECT_EQ(reported_at, 149) << "the tick that sent it counts its first 10 ms";
  EXPECT_EQ(calls(3, 0)[0].code, 3u);
  g_answer = Answer::serve;
  tick10();
  EXPECT_EQ(asked(0x0500).size(), 1u) << "requested again";
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
}

// A speed change while the create request is on its way is sent by the delivery once the list
// runs; nobody answers a speed request by address, so it times out with code 3.
TEST_F(GwLists, APrivateListsSpeedSetBeforeItRunsIsCorrectedByTheDeliveryAndTimesOutWithCode3) {
  g_answer = Answer::silent;
  uint32_t h = setup(0, {-4, A, 0, 0}, 8, 0, 0, 1);
  run(h);
  std::vector<ci_msg_t> creates = asked(0x0500);
  ASSERT_EQ(creates.size(), 1u);
  // The result 0 does not mean that the new speed is lost: the divisor 5 is kept, and delivery
  // sends it below once the list runs.
  EXPECT_EQ(gw_list_speed(c[0], h, 5), 0) << "not running yet";
  EXPECT_EQ(gw_list_speed(c[1], h, 5), 0) << "another consumer's handle";
  // The server stays silent, so the test builds the create reply by hand. The FIFO it names must
  // really exist with 8-byte slots, or the list would not start.
  uint32_t fifo = dynkomm_fifo_reserve(OWN);
  ASSERT_NE(dynkomm_fifo_create_local(fifo, 3, 64, 8, 0), nullptr);
  std::vector<uint8_t> p;
  put32(p, 0, fifo);
  // The reply echoes the create's request handle, by which the gateway finds the waiting list, and
  // brings 0x5E0000AA as the server's handle, which the speed request must name in turn.
  deliver(msg(0x0501, p, OWN, OWN, 0x5E0000AA, ci_req_handle(creates[0])), OWN);
  ASSERT_EQ(mlist_of(h)->state, GW_ML_MEAS);
  g_state_answer = 1; // the unit measures for this one from now on
  const int logged = log_count("correcting divisor to 5");
  g_calls.clear();
  gw_raster(R10ms);
  settle();
  std::vector<ci_msg_t> speeds = asked(0x0503);
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(ci_reply_handle(speeds[0]), 0x5E0000AAu);
  EXPECT_EQ(be_get16(speeds[0].bytes + 20), 5);
  EXPECT_EQ(log_count("correcting divisor to 5"), logged + 1);
  gw_raster(R10ms);
  settle();
  EXPECT_TRUE(asked(0x0503).empty()) << "corrected once";
  int reported_at = 0;
  for (int t = 1; t <= 160 && reported_at == 0; t++) {
    tick10();
    if (!calls(4, 0).empty()) reported_at = t;
  }
  // One tick more than for a create request: this request was sent by the raster between two
  // ticks, so no tick had counted for it yet.
  EXPECT_EQ(reported_at, 150) << "1500 ms";
  std::vector<Call> sp = calls(4, 0);
  ASSERT_EQ(sp.size(), 1u);
  EXPECT_EQ(sp[0].code, 3u);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS) << "the list runs on";
}

TEST_F(GwLists, ATimestampErrorForARunningListStopsItAndRequestsItAnew) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  ASSERT_EQ(asked(0x0500).size(), 1u);
  uint32_t server = mlist_of(h)->server_handle;
  const int logged = log_count("restart block because of timestamp error PID 0x07");
  // Flipping the lowest bit gives a handle that differs from the right one as little as possible;
  // the error must match exactly to count.
  deliver(msg(0x0506, {}, OWN, OWN, R10ms, server ^ 1), OWN);
  EXPECT_EQ(mlist_of(h)->restart, 0) << "another server handle";
  deliver(msg(0x0506, {}, OWN, OWN, R10ms, server), OWN);
  EXPECT_EQ(mlist_of(h)->restart, 1);
  // The error message only marks the list. The stop and the new create request both come from the
  // next monitoring tick.
  tick10();
  std::vector<ci_msg_t> stops = asked(0x0502);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(ci_reply_handle(stops[0]), server);
  EXPECT_EQ(asked(0x0500).size(), 1u) << "requested anew in the same tick";
  EXPECT_EQ(log_count("restart block because of timestamp error PID 0x07"), logged + 1);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
  EXPECT_NE(mlist_of(h)->server_handle, server);
}

TEST_F(GwLists, AnOfflineSlotStampedFarAheadIsDroppedAndTheListRestarts) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8, 0, MM_TYPE_OFFLINE_FIFO | MM_TYPE_OFFLINE_DATA);
  run(h);
  ASSERT_EQ(asked(0x0500).size(), 1u);
  uint32_t now = time_getTimestamp();
  // Timestamps count in 0.1 ms, so this slot lies 150 ms in the future.
  put(h, now + 1500, {1, 2, 3, 4});
  g_calls.clear();
  gw_raster(R10ms);
  EXPECT_TRUE(calls(1).empty());
  EXPECT_EQ(mlist_of(h)->restart, 1);
  // Read before the tick, because the restart gives the list a new server handle while the stop
  // must name the old one.
  uint32_t server = mlist_of(h)->server_handle;
  tick10();
  std::vector<ci_msg_t> stops = asked(0x0502);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(ci_reply_handle(stops[0]), server);
  EXPECT_EQ(asked(0x0500).size(), 1u) << "requested anew in the same tick";
  EXPECT_EQ(mlist_of(h)->restart, 0);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
}
} // namespace
