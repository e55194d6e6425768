// Condition FIFOs: the pretrigger window before a change, the state at a time and every answer
// that says "not known", refusals, latency and a full ring, and the missing-FIFO message.
#include <gtest/gtest.h>

#include "appman.h"
#include "fifo_env.h"
#include "meas_fifo_cond.h"

namespace {

using fifotest::slot;

// Exercises the condition FIFOs on a stepped unit by playing the gateway: fifo_condition_request
// opens a FIFO, fifo_condition_put feeds it time-stamped values and fifo_condition_check asks for
// the state at a time. The answer is 0 or 1 for the value, 2 for a time inside the pretrigger
// window before a change, or an error code. Stamps and the clock count 0.1 ms, so 50 is 5 ms, and
// the tests move the clock with fifo_cond_set_curr_ts.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));

constexpr uint16_t OWN = 5, OTHER = 9;

class CondFifo : public ::testing::Test {
protected:
  void SetUp() override {
    app_pid = OWN;
    fifo_condition_init();
  }
  void TearDown() override { (void)fifo_condition_release_all(); }
  static fifo_cond_request_t req(uint8_t fifo, uint16_t pid = OWN, uint16_t pretrigger = 100) {
    // Size 1 byte, latency 0; the 7 is the block number that shows up in the log as BLK #7.
    return {fifo, 1, 0, FIFO_COND_RASTER, pid, 7, pretrigger};
  }
  // Entries every 5 ms from `from`, value 0 up to (not with) `change`, then 1.
  static void sample(uint8_t fifo, uint32_t from, uint32_t change, uint32_t to) {
    // The clock moves first, since a put more than 1000 ahead of it is refused. With change = 0
    // the whole run is true.
    for (uint32_t t = from; t <= to; t += 50) {
      fifo_cond_set_curr_ts(t);
      ASSERT_EQ(fifo_condition_put(fifo, slot(t, {uint8_t(t >= change)}).data()), 0) << t;
    }
  }
};

TEST_F(CondFifo, ChangeMarksTheWindowBeforeItAsPretrigger) {
  const struct {
    uint16_t pid;
    uint32_t window; // 100 ms pretrigger + 20 ms on this unit, + 40 ms on another
  } cases[] = {{OWN, 1200}, {OTHER, 1400}};
  for (const auto& c : cases) {
    ASSERT_EQ(fifo_condition_request(req(3, c.pid)), 0);
    const uint32_t change = 20000;
    sample(3, 10000, change, change + 500);
    for (uint32_t t = 10000; t <= change + 500; t += 50) {
      // Own unit: 20000 - 1200 = 18800, so 18750 answers 0, 18800 to 19950 answer 2 and 20000
      // answers 1. For the other unit the window opens at 18600.
      const int want = t >= change ? 1 : t + c.window >= change ? 2 : 0;
      EXPECT_EQ(fifo_condition_check(3, t), want) << "pid " << c.pid << " t " << t;
      if (t < change + 500) {
        EXPECT_EQ(fifo_condition_check(3, t + 25), want) << "between entries the earlier one holds";
      }
    }
    // Falling back to 0 marks the window before that change too.
    fifo_cond_set_curr_ts(change + 550);
    ASSERT_EQ(fifo_condition_put(3, slot(change + 550, {0}).data()), 0);
    // This time answered 1 in the loop above; the new change at 20550 re-marks stored entries
    // after the fact.
    EXPECT_EQ(fifo_condition_check(3, change + 500), 2);
    EXPECT_EQ(fifo_condition_check(3, change + 550), 0);
    EXPECT_EQ(fifo_condition_release(3), 0);
  }
}

TEST_F(CondFifo, AnswersAtTheEdgesOfWhatIsKnown) {
  ASSERT_EQ(fifo_condition_request(req(10)), 0);
  fifo_cond_set_curr_ts(5000);
  EXPECT_EQ(fifo_condition_check(10, 5000), MF_ERR_EMPTY);
  sample(10, 5000, 0, 10000); // all true, newest at 10000
  const struct {
    uint32_t now, t;
    int want;
  } cases[] = {
      {10000, 4999, MF_ERR_TOO_OLD},
      {10000, 5000, 1},
      {11500, 11500, MF_ERR_WAIT},        // newest 150 ms old: may still be followed
      {12500, 12500, MF_ERR_STALE},       // 250 ms old
      {10000, 10100, MF_ERR_TS_INVALID},  // newer than the newest, which is not older than now
      {10000, 0xFFFFFFFF, MF_ERR_TS_INVALID},
  };
  for (const auto& c : cases) {
    fifo_cond_set_curr_ts(c.now);
    EXPECT_EQ(fifo_condition_check(10, c.t), c.want) << "now " << c.now << " t " << c.t;
  }
  EXPECT_EQ(log_count("fifo_condition_check Fifo #10: MF_ERR_TS_INVALID."), 1);
  fifo_cond_set_curr_ts(10000);
  // The limit is inclusive: 11000 is 1000 ahead of 10000 and passes, 11001 does not.
  EXPECT_EQ(fifo_condition_put(10, slot(11001, {1}).data()), MF_ERR_TS_INVALID) << "more than 100 ms ahead";
  EXPECT_EQ(fifo_condition_put(10, slot(11000, {1}).data()), 0);
}

TEST_F(CondFifo, RefusalsAndIndexesOutsideTheTable) {
  fifo_cond_request_t r = req(123);
  ASSERT_EQ(fifo_condition_request(r), 0);
  EXPECT_EQ(fifo_condition_request(r), MF_ERR_FIFO_IN_USE);
  r.fifo = 124;
  EXPECT_EQ(fifo_condition_request(r), MF_ERR_COND_NUM);
  // A fresh request leaves a single wrong field, so the code returned belongs to that field.
  r = req(1);
  r.size = 8;
  EXPECT_EQ(fifo_condition_request(r), MF_ERR_TYPE);
  r = req(1);
  r.raster = 3;
  EXPECT_EQ(fifo_condition_request(r), MF_ERR_RASTER);
  EXPECT_EQ(log_count("fifo_cond_request BLK #7 for Fifo #1: MF_ERR_RASTER."), 1);
  const auto s = slot(100, {1});
  // Both refused requests named FIFO 1, so this also shows that a refusal leaves no FIFO behind.
  EXPECT_EQ(fifo_condition_put(1, s.data()), MF_ERR_NO_FIFO);
  EXPECT_EQ(fifo_condition_put(124, s.data()), MF_ERR_COND_NUM);
  EXPECT_EQ(fifo_condition_check(124, 100), MF_ERR_COND_NUM);
  EXPECT_EQ(fifo_condition_release(124), MF_ERR_COND_NUM);
  EXPECT_EQ(fifo_condition_release(1), MF_ERR_RELEASE);
  EXPECT_EQ(fifo_condition_release(123), 0);
  EXPECT_EQ(fifo_condition_release(123), MF_ERR_RELEASE);
}

TEST_F(CondFifo, ValuesOfEverySizeAndLatency) {
  for (uint8_t size : {1, 2, 4}) {
    fifo_cond_request_t r = req(20);
    r.size = size;
    r.latency = 3;
    ASSERT_EQ(fifo_condition_request(r), 0);
    std::vector<uint8_t> zero(size, 0), low(size, 0);
    // Values arrive highest byte first; code that looked at the first byte alone would take the 2-
    // and 4-byte cases for false.
    low[size - 1] = 1; // only the last (lowest) byte set
    fifo_cond_set_curr_ts(100);
    // Latency 3 takes 30 off each stamp: 29 would go below zero and is dropped though the put
    // returns 0, 80 is stored as 50 and 130 as 100.
    ASSERT_EQ(fifo_condition_put(20, slot(29, zero).data()), 0);
    EXPECT_EQ(fifo_condition_check(20, 0), MF_ERR_EMPTY) << "a stamp below the latency is not stored";
    ASSERT_EQ(fifo_condition_put(20, slot(80, zero).data()), 0);
    ASSERT_EQ(fifo_condition_put(20, slot(130, low).data()), 0);
    EXPECT_EQ(fifo_condition_check(20, 50), 2) << "stored 30 earlier, marked before the change";
    EXPECT_EQ(fifo_condition_check(20, 100), 1);
    EXPECT_EQ(fifo_condition_check(20, 49), MF_ERR_TOO_OLD);
    ASSERT_EQ(fifo_condition_release(20), 0);
  }
}

TEST_F(CondFifo, FullRingDropsItsOldestEntry) {
  ASSERT_EQ(fifo_condition_request(req(0)), 0);
  const uint32_t first = 1000;
  // One put more than the depth, so the last one pushes out the entry at 1000.
  for (uint32_t i = 0; i <= FIFO_COND_DEPTH; ++i) {
    const uint32_t t = first + 50 * i;
    fifo_cond_set_curr_ts(t);
    ASSERT_EQ(fifo_condition_put(0, slot(t, {uint8_t(i & 1)}).data()), 0);
  }
  EXPECT_EQ(fifo_condition_check(0, first), MF_ERR_TOO_OLD);
  // Values alternate, so entry 1 is followed by a change and reads 2; the newest has no successor
  // yet and keeps its own 0.
  EXPECT_EQ(fifo_condition_check(0, first + 50), 2);
  EXPECT_EQ(fifo_condition_check(0, first + 50 * FIFO_COND_DEPTH), 0);
}

TEST_F(CondFifo, MissingFifoIsReportedOnceUntilItExistsOrTheMeasurementRestarts) {
  const std::string missing = "fifo_condition_check Fifo #42: MF_ERR_FIFO_INVALID.";
  EXPECT_EQ(fifo_condition_check(42, 100), MF_ERR_NO_FIFO);
  EXPECT_EQ(fifo_condition_check(42, 100), MF_ERR_NO_FIFO);
  EXPECT_EQ(log_count(missing), 1);
  ASSERT_EQ(fifo_condition_request(req(42)), 0);
  EXPECT_EQ(fifo_condition_check(42, 100), MF_ERR_EMPTY);
  EXPECT_EQ(log_count("fifo_condition_check Fifo #42: reset MF_ERR_FIFO_INVALID. error healed"), 1);
  ASSERT_EQ(fifo_condition_release(42), 0);
  // The healing above re-armed the message, so the same absence is logged a second time.
  EXPECT_EQ(fifo_condition_check(42, 100), MF_ERR_NO_FIFO);
  EXPECT_EQ(log_count(missing), 2);
  fifo_condition_init();
  EXPECT_EQ(fifo_condition_check(41, 100), MF_ERR_NO_FIFO); // the log folds equal lines in a row
  EXPECT_EQ(fifo_condition_check(42, 100), MF_ERR_NO_FIFO);
  EXPECT_EQ(log_count(missing), 3);
}

} // namespace
