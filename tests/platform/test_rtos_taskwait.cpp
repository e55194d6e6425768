// Waiting for a task's end: time-outs in base ticks of the stepped clock, ended and deleted tasks.
#include <gtest/gtest.h>

#include <atomic>

#include "rtos.h"

namespace {

// Checks taskWait on a clock that moves only when a test steps it, so each result can be tied to
// an exact tick. Helper tasks call taskWait and leave the outcome in a Waiter, which the test
// reads between steps.
struct SteppedEnv : ::testing::Environment {
  void SetUp() override { plat_clock_use_stepped(); }
};
// This initializer runs before main, so the environment is registered before the tests start and
// selects the stepped clock ahead of them. GoogleTest owns the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedEnv);

using Entry = long (*)(long, long, long, long, long, long, long, long, long, long);

long sleep_ticks(long ticks, long, long, long, long, long, long, long, long, long) {
  taskDelay(static_cast<_Vx_ticks_t>(ticks));
  return 0;
}

// One waiter: the result of its taskWait and the tick it returned on.
struct Waiter {
  TASK_ID target = 0;
  _Vx_ticks_t timeout = 0;
  // 99 is neither OK nor ERROR, so it shows that taskWait has not returned yet.
  std::atomic<int> rc{99};
  std::atomic<int> err{0};
  std::atomic<uint64_t> at{0};
};

long wait_for(long p, long, long, long, long, long, long, long, long, long) {
  auto* w = reinterpret_cast<Waiter*>(p);
  int rc = taskWait(w->target, w->timeout);
  // The error is read right after the wait, before another call can change it. rc is stored last,
  // so whoever sees it leave 99 also finds err and at filled in.
  w->err = errnoGet();
  w->at = tickGet();
  w->rc = rc;
  return 0;
}

TASK_ID spawn(const char* name, Entry entry, long arg) {
  return taskSpawn(name, 100, 0, 0, entry, arg);
}

TEST(TaskWait, EndsOnTheTargetsEndOrOnItsTimeOutTick) {
  const TASK_ID sleeper = spawn("tSleeper", sleep_ticks, 10);
  ASSERT_NE(sleeper, TASK_ID_ERROR);
  Waiter shortw, longw, forever;
  // All three wait for a target that ends at tick 10: the wait of 5 times out first, while the
  // wait of 20 and the endless one see the end. The waiters live on this stack, so their tasks
  // must finish before the test returns.
  shortw.target = longw.target = forever.target = sleeper;
  shortw.timeout = 5;
  longw.timeout = 20;
  forever.timeout = WAIT_FOREVER;
  const uint64_t t0 = tickGet();
  ASSERT_NE(spawn("tWaitShort", wait_for, reinterpret_cast<long>(&shortw)), TASK_ID_ERROR);
  ASSERT_NE(spawn("tWaitLong", wait_for, reinterpret_cast<long>(&longw)), TASK_ID_ERROR);
  ASSERT_NE(spawn("tWaitEver", wait_for, reinterpret_cast<long>(&forever)), TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(4), 0);
  EXPECT_EQ(shortw.rc.load(), 99);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(shortw.rc.load(), ERROR);
  EXPECT_EQ(shortw.err.load(), S_objLib_OBJ_TIMEOUT);
  EXPECT_EQ(shortw.at.load() - t0, 5u);
  // Brings the count to 9, one tick before the sleeper ends.
  ASSERT_EQ(plat_clock_step(4), 0);
  EXPECT_EQ(longw.rc.load(), 99);
  ASSERT_EQ(plat_clock_step(1), 0);
  for (Waiter* w : {&longw, &forever}) {
    EXPECT_EQ(w->rc.load(), OK);
    EXPECT_EQ(w->at.load() - t0, 10u) << "returns on the tick the target ended, not at its time-out";
  }
}

TEST(TaskWait, EndedDeletedSelfAndBadIds) {
  const TASK_ID quick = spawn("tQuick", sleep_ticks, 0);
  ASSERT_NE(quick, TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(taskWait(quick, NO_WAIT), OK) << "an ended task's id gives OK at once";

  // The delay is far longer than the few ticks stepped here, so only the delete can end this task.
  const TASK_ID stuck = spawn("tStuck", sleep_ticks, 1000000);
  ASSERT_NE(stuck, TASK_ID_ERROR);
  EXPECT_EQ(taskWait(stuck, NO_WAIT), ERROR);
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
  Waiter w;
  w.target = stuck;
  w.timeout = WAIT_FOREVER;
  ASSERT_NE(spawn("tWaitStuck", wait_for, reinterpret_cast<long>(&w)), TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(3), 0);
  EXPECT_EQ(w.rc.load(), 99);
  ASSERT_EQ(taskDeleteForce(stuck), OK);
  // One more step lets the waiting task run and store its result.
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(w.rc.load(), OK) << "a delete request counts as the end";

  // No one steps the clock during these calls, so they must be refused at once and not by their
  // time-out of 1 tick.
  EXPECT_EQ(taskWait(taskIdSelf(), 1), ERROR);
  EXPECT_EQ(errnoGet(), S_taskLib_ILLEGAL_OPERATION);
  for (TASK_ID bad : {TASK_ID{0}, TASK_ID_ERROR}) {
    EXPECT_EQ(taskWait(bad, 1), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_ID_ERROR);
  }
}

}  // namespace
