// Lap-trigger commands through the command task of a stepped unit: lap events from the master and from others, refreshes, counter queries.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "../frame/unit_env.h"
#include "appman.h"
#include "byte_order.h"
#include "cfg_system.h"
#include "clock.h"
#include "comint.h"
#include "error_mgr.h"
#include "kfxcom_config.h"
#include "lapoutfra.h"
#include "laptrigger.h"
#include "nvram_dbs.h"
#include "raster.h"
#include "routing.h"
#include "seram_layout.h"

namespace {
// OWN repeats the pid in the unit's config text below. LTM is entered as the lap-trigger master,
// and OTHER is a unit without that role.
constexpr uint16_t OWN = 5, LTM = 9, OTHER = 12;

// Guards g_sent, because put_eth runs in the command interface's task while the test thread
// collects.
std::mutex g_lock;
std::vector<ci_msg_t> g_sent;
uint16_t put_eth(const ci_msg_t* m) {
  std::lock_guard<std::mutex> l(g_lock);
  g_sent.push_back(*m);
  return 1;
}
const ci_transport_t TRANSPORT = {put_eth, put_eth};
// Swapping empties g_sent under the lock, so a message is handed out once. Calling this and
// dropping the result discards whatever was sent before.
std::vector<ci_msg_t> sent() {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<ci_msg_t> out;
  out.swap(g_sent);
  return out;
}

struct Env : SteppedUnit {
  Env() : SteppedUnit("pid = 5\nip = 127.0.0.5\n") {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(raster_initializeStep0(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
    app_pid = OWN;
    comint_ini();
    comint_set_transport(&TRANSPORT);
    ASSERT_EQ(laptrigger_register(), 1);
    // The command task may have looked for the transport before it was up; it looks again every
    // 1/10 s, so the steps below let it pass its gate before any test hands it a message.
    comint_status.store(true);
    ASSERT_EQ(plat_clock_step(sysClkRateGet() / COMINT_GATE_POLLS_PER_S + 1), 0);
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Env);

// A failing ASSERT here returns from settle only; the calling test records the failure and carries
// on.
void settle() { ASSERT_EQ(plat_clock_step(5), 0); }

// The command interface hands messages to the transport from a task of its own, which a loaded
// host may run late: steps 1 ms at a time (at most 2 s) until done holds for what was sent, then settles.
template <class Done>
std::vector<ci_msg_t> sent_until(Done done) {
  // done is checked before each step and sees everything collected so far. If it never holds, the
  // loop ends after 2000 steps without reporting a failure, so the caller has to check the result.
  std::vector<ci_msg_t> all;
  for (int i = 0; i < 2000 && !done(all); i++) {
    if (plat_clock_step(1) != 0) break;
    for (const ci_msg_t& m : sent()) all.push_back(m);
  }
  settle();
  // Collecting once more after settling picks up surplus messages, which lets callers check for an
  // exact number and not just for the first arrival.
  for (const ci_msg_t& m : sent()) all.push_back(m);
  return all;
}

int refreshes_in(const std::vector<ci_msg_t>& out) {
  int n = 0;
  // A refresh shares its command with real lap events and differs in the first payload word. That
  // word is read unsigned, so 0xFFFFFFFE has to be cast to compare equal to -2.
  for (const ci_msg_t& m : out) n += ci_cmd(m) == LAPTRIGGER_CMD_SIGNAL && static_cast<int32_t>(be_get32(m.payload())) == -2;
  return n;
}

// Payload layout, big-endian: kind at byte 0, time stamp at 4, lap time at 8, lap at 12, outing at
// 14. All 16 bytes are always written; len only sets the declared length, so 12 leaves lap and
// outing outside the message. Counter replies use the same layout, with the query's word in place
// of kind.
ci_msg_t event(uint16_t cmd, int32_t kind, uint32_t ts, uint32_t laptime, uint16_t lap, uint16_t outing,
               uint16_t src, uint16_t len = 16) {
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, src, OWN, cmd, 0, 0);  // a broadcast arrives addressed to this unit
  be_put32(m.payload(), static_cast<uint32_t>(kind));
  be_put32(m.payload() + 4, ts);
  be_put32(m.payload() + 8, laptime);
  be_put16(m.payload() + 12, lap);
  be_put16(m.payload() + 14, outing);
  ci_set_length(m, len);
  return m;
}
// As the transport queues a message read on the command channel of pid.
void arrive(const ci_msg_t& m, uint16_t pid) {
  // pid names the channel and is independent of the source inside the message, which lets a test
  // make the two disagree.
  ASSERT_EQ(comint_queue_arrived(m.bytes, CI_HEADER_SIZE + ci_length(m), {CI_ARRIVAL_CHANNEL, 0, pid, 0}), 1);
  settle();
}

LapOutFraState_t position() {
  LapOutFraState_t s{};
  LapOutFra_getState(&s);
  return s;
}

class LapTrigger : public ::testing::Test {
protected:
  // Env is set up once for the whole program, so state left by one test is put back here,
  // including the cfg_system fields and OUTINGCTR_MODE that tests change.
  void SetUp() override {
    laptrigger_reset_state();
    cfg_system = {1, 1, 1, LTM, CFG_SYSTEM_NO_PID, 0, 0};
    OUTINGCTR_MODE = 0;
    routing_ini();
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F000009}, LTM, LTM), 1);
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F00000C}, OTHER, OTHER), 1);
    ASSERT_EQ(LapOutFra_init(), 0);
    LapOutFra_initLapOutCnt(1, 1);
    // Lets anything the set-up triggered go out and then drops it, so tests start with an empty
    // g_sent.
    settle();
    (void)sent();
  }
};

TEST_F(LapTrigger, OnlyTheMastersFullEventsMoveThePosition) {
  struct Case {
    uint16_t src, channel, len;
    uint8_t testbench;
    bool moves;
    const char* what;
  } cases[] = {
      {LTM, LTM, 16, 0, true, "the lap-trigger master"},
      {OTHER, OTHER, 16, 0, false, "another unit"},
      {LTM, OTHER, 16, 0, false, "another unit claiming the master's PID"},
      {LTM, LTM, 12, 0, false, "12 payload bytes"},
      {LTM, LTM, 16, 1, false, "test-bench mode"},
  };
  // Raised before each case, so the events carry laps 11 to 15 and a position that moved wrongly
  // cannot equal the old one by chance.
  uint16_t lap = 10;
  for (const Case& c : cases) {
    OUTINGCTR_MODE = c.testbench;
    const LapOutFraState_t before = position();
    ++lap;
    arrive(event(LAPTRIGGER_CMD_SIGNAL, LAPTRIGGER_KIND_EVENT, 123456, 9123, lap, 3, c.src, c.len), c.channel);
    const LapOutFraState_t after = position();
    if (c.moves) {
      EXPECT_EQ(after.lap, lap) << c.what;
      EXPECT_EQ(after.outing, 3) << c.what;
      // The absolute lap counts accepted events: it grows by one although the lap jumps from 1 to
      // 11.
      EXPECT_EQ(after.abslap, before.abslap + 1) << c.what;
      EXPECT_EQ(laptrigger_getLapTimeStamp(), 123456u) << c.what;
    } else {
      EXPECT_EQ(after.lap, before.lap) << c.what;
      EXPECT_EQ(after.abslap, before.abslap) << c.what;
    }
    uint16_t rl = 0;
    laptrigger_receiver_state(&rl, nullptr, nullptr);
    // The short event is the fourth case, with lap 14, so the receiver still holds 13 from the
    // case before. Reordering the cases so that a short one comes first or follows another short
    // one breaks the lap - 1.
    EXPECT_EQ(rl, c.len == 16 ? lap : lap - 1) << c.what << ": the receiver state follows every full event";
  }
  EXPECT_GE(log_count("Ignoring received Laptrigger Event from non-LTM (12)"), 1);
  EXPECT_GE(log_count("Testbenchmode! Ignoring received Laptrigger Event."), 1);
  // The lap time travels in hundredths of a second: 9123 is logged as 91,23.
  EXPECT_GE(log_count("Received Laptrigger Event. Outing 3, Lap 11, Laptime 91,23, fuelcons  0.00"), 1);
}

TEST_F(LapTrigger, TheMastersOwnEventComesBackAndMovesItsPosition) {
  cfg_system.laptrigger_pid = OWN;
  cfg_system.ext_laptrigger_master = 0;
  laptrigger_event(42, 2, 87.25f);
  const auto out = sent_until([](const std::vector<ci_msg_t>& v) { return !v.empty(); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ci_cmd(out[0]), LAPTRIGGER_CMD_SIGNAL);
  EXPECT_EQ(ci_dst(out[0]), 0xFFFE);
  // 87.25 s becomes 8725 hundredths.
  EXPECT_EQ(be_get32(out[0].payload() + 8), 8725u);
  // No arrive() was called here, so the position moved through the unit's own handling of its
  // event.
  EXPECT_EQ(position().lap, 42);
  EXPECT_EQ(position().outing, 2);
}

TEST_F(LapTrigger, RefreshTwiceWithinFiveSecondsNineIsSentOnce) {
  cfg_system.laptrigger_pid = OWN;
  cfg_system.ext_laptrigger_master = 0;
  const auto answered = [](const std::vector<ci_msg_t>& v) { return refreshes_in(v) > 0; };
  laptrigger_meas_req();
  int refreshes = refreshes_in(sent_until(answered));
  // No answer is expected, so the wait below runs its full 2000 steps, still inside the interval
  // in which a repeat is held back.
  laptrigger_meas_req();
  // A second answer would come as late as the first did: wait as long for it.
  refreshes += refreshes_in(sent_until(answered));
  EXPECT_EQ(refreshes, 1);
  // 6000 ms exceeds 5.9 s even when counted from the second, unanswered request.
  ASSERT_EQ(plat_clock_step(6000), 0);
  laptrigger_meas_req();
  EXPECT_EQ(refreshes_in(sent_until(answered)), 1) << "after 5.9 s the next request is answered";
}

TEST_F(LapTrigger, CounterQueryIsAnsweredOnlyWithAValidMasterStateAndTakenOnlyFromTheMaster) {
  ci_msg_t q;
  std::memset(q.bytes, 0, sizeof q.bytes);
  // The two handles differ so that the checks on the answer can tell which one landed where.
  ci_msg_init(q, OTHER, OWN, LAPTRIGGER_CMD_GET_INFO, 0x1111, 0x2222);
  be_put32(q.payload(), 0xABCD);
  ci_set_length(q, 16);
  arrive(q, OTHER);
  EXPECT_TRUE(sent().empty()) << "no master state yet";
  // Gives the unit a master state with lap 7, which the answer carries at payload byte 12.
  laptrigger_init(7, 4, 0.0f);
  arrive(q, OTHER);
  auto out = sent_until([](const std::vector<ci_msg_t>& v) { return !v.empty(); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ci_cmd(out[0]), LAPTRIGGER_CMD_GET_INFO_REPLY);
  EXPECT_EQ(ci_dst(out[0]), OTHER);
  EXPECT_EQ(ci_req_handle(out[0]), 0x2222u);
  EXPECT_EQ(ci_reply_handle(out[0]), 0x1111u);
  EXPECT_EQ(be_get32(out[0].payload()), 0xABCDu);
  EXPECT_EQ(be_get16(out[0].payload() + 12), 7);

  // The answer sets an invalid position, but only the master's answer to this unit's query.
  LapOutFra_test_reset();
  // SetUp had made the position valid; after this reset only an accepted answer can do so again.
  ASSERT_EQ(LapOutFra_init(), 0);
  laptrigger_get_info_req(LTM);
  settle();
  (void)sent();
  ASSERT_FALSE(LapOutFra_isValid());
  arrive(event(LAPTRIGGER_CMD_GET_INFO_REPLY, LTM, 0, 0, 33, 6, OTHER), OTHER);
  EXPECT_FALSE(LapOutFra_isValid()) << "from another unit";
  arrive(event(LAPTRIGGER_CMD_GET_INFO_REPLY, LTM + 1, 0, 0, 33, 6, LTM), LTM);
  EXPECT_FALSE(LapOutFra_isValid()) << "another query's word";
  // The two refused answers did not use up the pending query, so the matching one is still taken.
  arrive(event(LAPTRIGGER_CMD_GET_INFO_REPLY, LTM, 0, 0, 33, 6, LTM), LTM);
  EXPECT_TRUE(LapOutFra_isValid());
  EXPECT_EQ(position().lap, 33);
  EXPECT_EQ(position().outing, 6);
}

TEST_F(LapTrigger, ControlRequestsAreCountedAndHandedOutOnce) {
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, OTHER, OWN, LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_INCR_LAP, 0, 0);
  arrive(m, OTHER);
  arrive(m, OTHER);
  // Starts at a value that is neither 0 nor 1, so the check fails if the call leaves it unwritten.
  uint8_t f = 9;
  lapfunc_ctrl_Get(LAPFUNC_CTRL_INCR_LAP, &f);
  EXPECT_EQ(f, 1);
  lapfunc_ctrl_Get(LAPFUNC_CTRL_INCR_LAP, &f);
  EXPECT_EQ(f, 1);
  // Two requests arrived, so two calls return 1 and the third finds the count used up.
  lapfunc_ctrl_Get(LAPFUNC_CTRL_INCR_LAP, &f);
  EXPECT_EQ(f, 0);
  lapfunc_ctrl_Get(LAPFUNC_CTRL_RESET_LAP, &f);
  EXPECT_EQ(f, 0);
}
}  // namespace
