// Device monitoring: create bursts, a unit going offline and back, a unit measuring for nobody, answers only from their unit.
#include <unistd.h>

#include <cstdio>

#include "gwc_env.h"

using namespace gwctest;

namespace {
// Registered at static initialisation and owned by GoogleTest from then on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);
struct GwMonitor : Gw {};

TEST_F(GwMonitor, FiftyWaitingListsAreRequestedTwentyPerTick) {
  g_answer = Answer::silent;
  // The addresses lie 4 bytes apart so that no two lists are equal; equal one-value lists would be
  // shared and fewer than 50 requests would be sent.
  for (int i = 0; i < 50; i++) gw_start_list(setup(i % 4, {-4, A + 4 * i, 0, 0}, 8));
  tick10();
  EXPECT_EQ(asked(0x0500).size(), 0u) << "not before the unit answered";
  std::vector<size_t> per_tick;
  for (int t = 0; t < 4; t++) {
    tick10();
    per_tick.push_back(asked(0x0500).size());
  }
  // 20 + 20 + 10 = 50. The fourth tick sends nothing, since the unanswered requests are still
  // waiting for their replies.
  EXPECT_EQ(per_tick, (std::vector<size_t>{20, 20, 10, 0}));
}

TEST_F(GwMonitor, AUnitThatFallsSilentGoesOfflineAndItsListsRunAgainWhenItAnswers) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  ASSERT_EQ(mlist_of(h)->state, GW_ML_MEAS);
  // Without this the unit would go on answering that it measures nothing, and PID_MEAS would not
  // be reached. The 15 ticks cover one period of state requests.
  g_state_answer = 1; // measuring for this unit from now on
  tick10(15);
  ASSERT_EQ(pid_states[OWN].state, PID_MEAS);
  g_state_answer = -1;
  g_calls.clear();
  (void)asked(0x0516);
  int offline_at = 0, first_unanswered = 0;
  for (int t = 1; t <= 200 && offline_at == 0; t++) {
    tick10();
    // asked() hands out the collected requests and forgets them, so the first non-empty result
    // marks the first request sent after the unit fell silent.
    if (first_unanswered == 0 && !asked(0x0516).empty()) first_unanswered = t;
    if (gw_pid_offline(OWN)) offline_at = t;
  }
  ASSERT_GT(first_unanswered, 0);
  EXPECT_LE(first_unanswered, 15) << "one request period";
  EXPECT_EQ(offline_at, first_unanswered + 150) << "1500 ms after the first request left unanswered";
  std::vector<Call> st = calls(3, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].code, 11u);
  gw_raster(R10ms);
  gw_raster(R10ms);
  std::vector<Call> d = calls(1, 0);
  // Two raster runs but one call: the data entry hears of the offline unit once, not on each run.
  ASSERT_EQ(d.size(), 1u) << "once";
  EXPECT_EQ(d[0].code, 8u);
  g_state_answer = 1;
  g_calls.clear();
  // An offline unit is asked only every 1500 ms, so up to 150 ticks may pass before the next
  // request, and one more is needed to request the list.
  tick10(151);
  EXPECT_EQ(pid_states[OWN].state, PID_MEAS);
  st = calls(3, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].code, 0u) << "running again";
  EXPECT_TRUE(st[0].data.empty());
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
}

TEST_F(GwMonitor, AListItsUnitDoesNotMeasureIsRequestedAnewAfter165Ticks) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  ASSERT_EQ(mlist_of(h)->state, GW_ML_MEAS);
  ASSERT_EQ(asked(0x0500).size(), 1u);
  const int logged = log_count("MeasGate: PID 0x7 reset detected, restart measurement.");
  int again_at = 0;
  // The bound of 300 lies well above the expected tick 166 and only ends the loop if no new
  // request comes.
  for (int t = 1; t <= 300 && again_at == 0; t++) {
    tick10();
    if (!asked(0x0500).empty()) again_at = t;
  }
  // The unit answers "nothing for you" throughout: one tick to see that, then 165 of them.
  EXPECT_EQ(again_at, 1 + 165);
  EXPECT_EQ(log_count("MeasGate: PID 0x7 reset detected, restart measurement."), logged + 1);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS) << "served again";
}

TEST_F(GwMonitor, AnOfflineUnitThatAnswersNothingMeasuredGetsTheWaitingListsRequest) {
  g_state_answer = -1;
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  gw_start_list(h);
  // 200 ticks are 2000 ms, enough for the first state request to time out after 1500 ms.
  tick10(200);
  ASSERT_TRUE(gw_pid_offline(OWN));
  EXPECT_TRUE(asked(0x0500).empty()) << "nothing is requested from an offline unit";
  const int logged = log_count("MeasGate: PID 0x7 is detected online(PID_NOMEAS)");
  g_state_answer = 0;
  (void)asked(0x0516);
  int asked_at = 0, requested_at = 0;
  for (int t = 1; t <= 200 && requested_at == 0; t++) {
    tick10();
    if (asked_at == 0 && !asked(0x0516).empty()) asked_at = t;
    if (!asked(0x0500).empty()) requested_at = t;
  }
  ASSERT_GT(asked_at, 0);
  EXPECT_LE(asked_at, GW_REPLY_TIMEOUT_MS / 10) << "an offline unit is asked every 1500 ms";
  EXPECT_EQ(requested_at, asked_at + 1) << "on the tick after its answer";
  EXPECT_EQ(pid_states[OWN].state, PID_NOMEAS);
  EXPECT_EQ(log_count("MeasGate: PID 0x7 is detected online(PID_NOMEAS)"), logged + 1);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_MEAS);
}

TEST_F(GwMonitor, AUnitMeasuringForNobodyHereIsAskedToStopUntilItSaysNothing) {
  g_state_answer = 1;
  // The first tick asks for the state and gets the answer 1; the second finds no list for this
  // unit and sends the stop request 0x0504.
  tick10(2);
  EXPECT_EQ(pid_states[OWN].state, PID_KILLMEAS);
  EXPECT_EQ(asked(0x0504).size(), 1u);
  tick10(30);
  EXPECT_GE(asked(0x0504).size(), 1u) << "repeated while it keeps answering 1";
  g_state_answer = 0;
  // One request period of 15 ticks to obtain the new answer and one more to act on it.
  tick10(16);
  EXPECT_EQ(pid_states[OWN].state, PID_NOMEAS);
  EXPECT_EQ(asked(0x0504).size(), 0u);
}

TEST_F(GwMonitor, AnswersCountOnlyFromTheUnitTheyNameAndOnlyWithTheirWholeForm) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  // Silenced before the list runs, so the create request stays open and only the hand-made replies
  // below can answer it.
  g_answer = Answer::silent;
  run(h);
  std::vector<ci_msg_t> creates = asked(0x0500);
  ASSERT_EQ(creates.size(), 1u);
  // The FIFO in the reply is a real one, so the create replies in the first rows can fail only
  // because of the channel or the PID.
  uint32_t fifo = dynkomm_fifo_reserve(OWN);
  ASSERT_NE(dynkomm_fifo_create_local(fifo, 3, 64, 8, 0), nullptr);
  std::vector<uint8_t> p;
  put32(p, 0, fifo);
  struct Case {
    const char* what;
    ci_msg_t m;
    uint16_t channel;
  } cases[] = {
      {"a create reply from another unit's channel", msg(0x0501, p, PEER, OWN, 0x5E0000AA, ci_req_handle(creates[0])), PEER},
      {"a create reply claiming the own PID on a peer's channel",
       msg(0x0501, p, OWN, OWN, 0x5E0000AA, ci_req_handle(creates[0])), PEER},
      {"a state answer for the own PID from a peer", msg(0x0517, {0, 0, 0, 1}, OWN, OWN), PEER},
      {"a state answer without its value", msg(0x0517, {}, OWN, OWN), OWN},
      {"a state answer with another value", msg(0x0517, {0, 0, 0, 5}, OWN, OWN), OWN},
  };
  // A rejected state answer must leave this flag as it is; otherwise a foreign or malformed
  // message could keep a silent unit online.
  int16_t flag = pid_states[OWN].reply_flag.load();
  for (const Case& c : cases) {
    deliver(c.m, c.channel);
    EXPECT_EQ(mlist_of(h)->state, GW_ML_STP) << c.what;
    EXPECT_EQ(pid_states[OWN].reply_flag.load(), flag) << c.what;
  }
  // A reply naming a FIFO this unit does not read for the list is a refusal.
  std::vector<uint8_t> bad;
  // Channel, PIDs and request handle are right this time and only the FIFO handle is off by one,
  // so the reply is matched to the list but ends in the error state with code 7.
  put32(bad, 0, fifo + 1);
  deliver(msg(0x0501, bad, OWN, OWN, 0x5E0000AA, ci_req_handle(creates[0])), OWN);
  EXPECT_EQ(mlist_of(h)->state, GW_ML_P_ETRY);
  EXPECT_EQ(calls(3, 0).back().code, 7u);
  // Raster index past the table, or a server handle naming nothing here: ignored.
  deliver(msg(0x0506, {}, OWN, OWN, 25, 0x5E0000AA), OWN);
  EXPECT_EQ(mlist_of(h)->restart, 0);
}

TEST_F(GwMonitor, PidStateLinesAndOfflineBounds) {
  // A PID of 64 is answered as offline instead of being looked up; the own unit is offline too as
  // long as it has not answered.
  EXPECT_TRUE(gw_pid_offline(64));
  EXPECT_TRUE(gw_pid_offline(OWN));
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  g_state_answer = 1;
  tick10(15);
  ASSERT_EQ(pid_states[OWN].state, PID_MEAS);
  // Flushed before the redirection, or text still buffered from earlier output would land in the
  // file.
  fflush(stdout);
  char path[] = "/tmp/gwc_pidstate_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  int saved = dup(1);
  ASSERT_GE(dup2(fd, 1), 0);
  gw_print_pidstate();
  // Flushed again before stdout is restored, or the captured line would go to the real output and
  // the file would stay empty.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  char buf[256] = {};
  // pread reads from offset 0 although writing has moved the file position. One byte of the zeroed
  // buffer is left over as the string's end.
  ASSERT_GE(pread(fd, buf, sizeof buf - 1, 0), 0);
  close(fd);
  unlink(path);
  EXPECT_STREQ(buf, "PID: 7 [0x7] online -- measure is running\n");
}

TEST_F(GwMonitor, StopEndsDeliveryAndAsksEveryMeasuringUnitToStop) {
  uint32_t h = setup(0, {-4, A, 0, 0}, 8);
  run(h);
  g_state_answer = 1;
  tick10(15);
  ASSERT_EQ(pid_states[OWN].state, PID_MEAS);
  // A slot is left waiting in the FIFO, so that the raster run after the stop would have something
  // to deliver.
  put(h, 5, {1, 2, 3, 4});
  g_calls.clear();
  (void)asked(0x0504);
  (void)asked(0x0516);
  gw_stop();
  settle();
  EXPECT_EQ(asked(0x0504).size(), 1u);
  EXPECT_EQ(pid_states[OWN].state, PID_KILLMEAS);
  gw_raster(R10ms);
  // 2000 ms, longer than the 1500 ms time-outs, so a time-out that still ran would show in
  // g_calls.
  tick10(200);
  EXPECT_TRUE(g_calls.empty()) << "no delivery, no monitoring, no time-outs";
  EXPECT_TRUE(asked(0x0516).empty());
}
} // namespace
