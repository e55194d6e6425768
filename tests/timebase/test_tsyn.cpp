// The time-sync core driver against the core's register model: identification, state logging, master control.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "clock.h"
#include "ipcore.h"
#include "msgq.h"
#include "timedistr.h"
#include "tsyn.h"
#include "unit_fixture.h"

namespace {
// The core's free-running counter, at 20 ns per count; the tests below use it to measure how long
// a call held on.
constexpr uint64_t COUNTER_ADDR = TSYN_MODEL_BASE + 0x1C;
constexpr uint32_t CTRL_MASTER = 1u << 1, CTRL_RUN = 1u << 2, CTRL_SWITCH = 1u << 3;

// Packs a version word as the core reports it: 1, 2, 0x44 gives 0x10244123. The hash is not zero
// by default, so the accepted cases also show that it plays no part.
uint32_t version(uint32_t major, uint32_t minor, uint32_t patch, uint32_t hash = 0x123) {
  return (major << 28) | (minor << 20) | (patch << 12) | hash;
}

class Tsyn : public ::testing::Test {
protected:
  // The model outlives a single test, so signals, identifiers and control writes left by the one
  // before must be cleared first.
  void SetUp() override { tsyn_model_reset(); }
};

TEST_F(Tsyn, AcceptsOnlyTheTimeCoreInAnAcceptedVersion) {
  struct Case {
    uint32_t id, version;
    int want;
  };
  // Major 1 passes with minor 1, 2 or 3 whatever the patch. The last entry has a good version but
  // an identifier one letter off, 'TSYM'.
  const Case cases[] = {
      {TSYN_MODEL_ID, version(1, 3, 0), 1}, {TSYN_MODEL_ID, version(1, 2, 0x44), 1},
      {TSYN_MODEL_ID, version(1, 1, 11), 1}, {TSYN_MODEL_ID, version(1, 4, 0), 0},
      {TSYN_MODEL_ID, version(2, 3, 0), 0}, {TSYN_MODEL_ID, version(1, 0, 11), 0},
      {0x5453594D, version(1, 3, 0), 0},
  };
  int refused = 0;
  for (const Case& c : cases) {
    tsyn_model_set_id(c.id);
    tsyn_model_set_version(c.version);
    EXPECT_EQ(time_init(), c.want) << std::hex << c.id << " " << c.version;
    // Counted from the table, so the expected number of log lines follows when a case is added.
    refused += c.want == 0;
  }
  EXPECT_EQ(log_count("time_init: Wrong TIME module"), refused);
  EXPECT_EQ(log_count("fpga_IPCoreCompatibilityCheckMult: APAL Wrong MODULE ID, exp: 'TSYN', found 'TSYM' "), 1);
}

TEST_F(Tsyn, SyncStateChangesAreLoggedOnce) {
  TsynSignal s;
  s.state = 3;
  s.signal = true;
  s.q_signal = 40;
  s.q_sync = 9;
  tsyn_model_set_signal(s);
  EXPECT_EQ(time_getSyncState(), 3u);
  // The external flag changes the logged name but not the plain state. Only time_getSyncXState
  // shows it, as 4 added to the state: 3 becomes 7.
  s.external = true;
  tsyn_model_set_signal(s);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(time_getSyncState(), 3u);
    ASSERT_EQ(plat_clock_step(1), 0); // a line per tick would differ in its time: none may follow
  }
  EXPECT_EQ(time_getSyncXState(), 7u);
  EXPECT_EQ(time_getSyncState_reg(), 3u);
  EXPECT_EQ(log_count("syncState FULL_SYNC at LocTime"), 1);
  EXPECT_EQ(log_count("syncState EXT_FULL_SYNC at LocTime"), 1);
  // Each of the two logged changes brings its own quality line.
  EXPECT_EQ(log_count("q signal 40 signal 1 q sync 9"), 2);
}

// A flapping line is flood-limited per episode: after a quiet spell its changes
// are shown again.
TEST_F(Tsyn, SyncStateChangesAreLimitedPerEpisode) {
  TsynSignal s;
  s.signal = true;
  // The state flips between 1 and 3 on every tick, so each reading sees a new state; of the 20
  // only 13 get a line, followed by a single flooding note.
  for (int i = 0; i < 20; i++) {
    s.state = (i % 2) ? 3 : 1;
    tsyn_model_set_signal(s);
    (void)time_getSyncState();
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  EXPECT_EQ(log_count("syncState "), 13);
  EXPECT_EQ(log_count("Flooding suspicion!"), 1);
  ASSERT_EQ(plat_clock_step(10000), 0); // quiet for 10 s
  s.state = 0;
  tsyn_model_set_signal(s);
  (void)time_getSyncState();
  // After the pause one further change adds exactly one line, so the limit has been lifted.
  EXPECT_EQ(log_count("syncState "), 14);
}

TEST_F(Tsyn, TimestampRunsFreezesAndIsSet) {
  tsyn_timestamp_t t0 = time_getTimestamp();
  ASSERT_EQ(plat_clock_step(10), 0);
  // A clock step is 1 ms and a timestamp count 100 us, so ten steps make 100 counts.
  EXPECT_EQ(time_getTimestamp() - t0, 100u);
  EXPECT_EQ(time_getTimestamp_reg(), time_getTimestamp());
  tsyn_model_freeze(true);
  ASSERT_EQ(plat_clock_step(5), 0);
  EXPECT_EQ(time_getTimestamp() - t0, 100u);
  tsyn_model_freeze(false);
  // Five steps add 50 counts: 0xFFFFFFF0 + 0x32 wraps to 0x22.
  tsyn_model_set_timestamp(0xFFFFFFF0u);
  ASSERT_EQ(plat_clock_step(5), 0);
  EXPECT_EQ(time_getTimestamp(), 0x22u); // differences run on modulo 2^32
  time_putNextGapTimestamp(0x12345678);
  EXPECT_EQ(tsyn_model_next_gap_written(), 0x12345678u);
}

TEST_F(Tsyn, StartingAsMasterResetsTheCoreOnce) {
  uint32_t before = board_read32(COUNTER_ADDR);
  time_initTimeModule();
  uint32_t after = board_read32(COUNTER_ADDR);
  std::vector<uint32_t> w(16);
  // Cuts the vector to the number of writes recorded; leftover zeros would spoil the comparison.
  w.resize(static_cast<size_t>(tsyn_model_control_writes(w.data(), 16)));
  // The order matters: 0 holds the core in reset, then it runs, and only a running core is made
  // master.
  EXPECT_EQ(w, (std::vector<uint32_t>{0, CTRL_RUN, CTRL_RUN | CTRL_MASTER}));
  // 10 us are 500 counts of 20 ns. The unsigned difference stays right if the counter wraps in
  // between.
  EXPECT_GE((after - before) * 20u, 10000u); // the reset is held for at least 10 us
  EXPECT_EQ(time_getMaster(), 1u);
  time_initTimeModule();
  // Still three writes: a second start must not reset a core that is already master.
  EXPECT_EQ(tsyn_model_control_writes(w.data(), 16), 3);

  // Giving up the master role leaves the core running. Taking it this way also sets the switch
  // bit, which the start sequence does not.
  time_MrSetControl(0);
  EXPECT_EQ(board_read32(TSYN_MODEL_BASE + 0x24), CTRL_RUN);
  time_MrSetControl(1);
  EXPECT_EQ(board_read32(TSYN_MODEL_BASE + 0x24), CTRL_RUN | CTRL_MASTER | CTRL_SWITCH);
}

TEST_F(Tsyn, SpinWaitsAtLeastTheAskedTime) {
  for (uint32_t ns : {0u, 20u, 1000u, 123456u}) {
    uint32_t before = board_read32(COUNTER_ADDR);
    time_spinLockNs(ns);
    // Only the lower bound is checked: 123456 ns need at least 6173 counts. Widening before the
    // multiplication keeps the product from overflowing.
    EXPECT_GE(static_cast<uint64_t>(board_read32(COUNTER_ADDR) - before) * 20u, ns);
  }
}

TEST_F(Tsyn, MasterInterruptReachesTheQueueOncePerPeriod) {
  MSG_Q_ID q = msgQOpen(TSYN_MASTER_QUEUE, 10, 4, 0, OM_CREATE, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(time_initMrIsr(), 0);
  EXPECT_EQ(kernel_count("interrupt 63 forwarded to \"/MQ_TsMr\" (regs 0x0 0x40002038, values 0x0 0x2)"), 1);
  // The reset model is a slave at this point, so two seconds must pass without a message.
  ASSERT_EQ(plat_clock_step(2000), 0);
  EXPECT_EQ(msgQNumMsgs(q), 0) << "a slave raises no master interrupt";

  time_initTimeModule();
  // As master the core interrupts once per 1000 steps, so three seconds queue three messages.
  ASSERT_EQ(plat_clock_step(3000), 0);
  EXPECT_EQ(msgQNumMsgs(q), 3);
  uint32_t v = 0;
  ASSERT_EQ(msgQReceive(q, &v, sizeof v, NO_WAIT), 4);
  // The queued word has bit 1 set, matching the value 0x2 in the forwarding record above.
  EXPECT_EQ(v & 2u, 2u);
  msgQClose(q);
}

TEST_F(Tsyn, TenMillisecondCopyFollowsTheCore) {
  TsynSignal s;
  // The fields are filled with distinct or all-ones values, so a wrong shift or too narrow a mask
  // in the copy would show.
  s.state = 2;
  s.external = true;
  s.signal = true;
  s.short_circuit = true;
  s.pin_level = true;
  s.q_sync = 0xF;
  s.q_signal = 0x3F;
  s.gap_errors = 0xF;
  s.glitches = 0x0FFFFFFF;
  tsyn_model_set_signal(s);
  tsyn_model_set_time_steady(77);
  time_MrSetControl(1);
  timedistr_measdata_10ms();
  // Equality holds because the clock is not stepped between the copy and this reading.
  EXPECT_EQ(ts_value, time_getTimestamp());
  EXPECT_EQ(ts_steady, 77u);
  EXPECT_EQ(ts_glcnt, 0x0FFFFFFFu);
  EXPECT_EQ(ts_gaperrcnt, 0xF);
  // The state stays 2 although the signal is external; that flag has its own variable, ts_extsync.
  EXPECT_EQ(ts_state, 2);
  EXPECT_EQ(ts_short_circ, 1);
  EXPECT_EQ(ts_qsignal, 0x3F);
  EXPECT_EQ(ts_qsync, 0xF);
  EXPECT_EQ(ts_extsync, 1);
  EXPECT_EQ(ts_signal, 1);
  EXPECT_EQ(ts_pinlevel, 1);
  EXPECT_EQ(ts_master, 1);
}

}  // namespace
