// Processor time with the PLL set other than for 866 MHz: every global-timer count is 3 ns.
#include <gtest/gtest.h>

#include "board.h"
#include "board_ps.h"
#include "clock.h"
#include "time_util.h"

namespace {

uint64_t counter() {
  uint64_t hi = board_read32(BOARD_GTIMER_BASE + GTIMER_COUNTER_HI);
  uint64_t lo = board_read32(BOARD_GTIMER_BASE + GTIMER_COUNTER_LO);
  return hi << 32 | lo;
}

// The factor is chosen at the first reading, so this runs in a process of its own.
TEST(ProcessorTime, AnotherPllSettingCountsThreeNanosecondsPerCount) {
  plat_clock_use_stepped();
  ASSERT_EQ(board_ps_attach(), 0);
  board_ps_set_arm_fdiv(40);
  ASSERT_EQ(plat_clock_step(1000), 0);
  const uint64_t counts = counter();
  ASSERT_GT(counts, 0u);
  EXPECT_EQ(time_get_time_ns_u64(), counts * 3);
  board_ps_set_arm_fdiv(PLL_ARM_FDIV_866MHZ); // chosen once: a later change of the register counts for nothing
  EXPECT_EQ(time_get_time_ns_u64(), counts * 3);
}

}  // namespace
