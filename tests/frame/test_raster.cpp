// Raster scheduler in stepped time under the kernel side: releases, triggers, resync, watchdog, delays, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "clock.h"
#include "kernel.h"
#include "raster.h"
#include "sem.h"
#include "task.h"
#include "time_util.h"
#include "task_helper.h"
#include "unit_env.h"

namespace {

// The watchdog only records its expiry, and expires 100 ms after the last feed.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new SteppedUnit("watchdog_action = record\nwatchdog_timeout_ms = 100\n"));

// Compared with kernel_watchdog_state(), so these values have to match the numbering on the kernel
// side.
constexpr int WD_ARMED = 1, WD_SHUTDOWN = 3, WD_EXPIRED = 4;
constexpr int STACK = 16384;

void step(int n) { ASSERT_EQ(plat_clock_step(n), 0); }

// A raster body that counts its runs and, while held, blocks on a gate.
std::atomic<int> g_runs{0};
// Atomic because the test thread changes it while raster tasks read it.
std::atomic<bool> g_hold{false};
SEM_ID g_gate = nullptr;
// The run is counted only after the gate, so a blocked run does not show in g_runs.
void gated_body(int) {
  if (g_hold.load()) semTake(g_gate, WAIT_FOREVER);
  g_runs++;
}
// The flag is cleared before the give. The one give frees the one blocked run, and the runs queued
// behind it see the flag down and pass without taking the semaphore.
void release_gate() {
  g_hold = false;
  semGive(g_gate);
}

// Last log line that holds text, or "".
std::string log_line(const std::string& text) {
  std::string log = unit_log(), last;
  size_t p = log.rfind(text);
  if (p == std::string::npos) return last;
  // Cuts out the line around the match: from behind the previous newline, or from 0 in the first
  // line, up to the next newline. If the last line has no newline, the length becomes so large
  // that substr stops at the end of the text.
  size_t a = log.rfind('\n', p);
  a = (a == std::string::npos) ? 0 : a + 1;
  return log.substr(a, log.find('\n', p) - a);
}

class Raster : public ::testing::Test {
protected:
  void SetUp() override {
    g_gate = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    ASSERT_EQ(raster_initializeStep0(), 1);
    step(1);
  }
};

TEST_F(Raster, TriggerOnlyBetweenStep1AndShutdown) {
  ASSERT_EQ(raster_hookFunction("Lap", 85, RASTER_TRIGGER_LAP, gated_body, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  // The refused trigger is not remembered: after step 1 a single accepted trigger gives exactly
  // one run.
  EXPECT_EQ(raster_triggerTask(RASTER_TRIGGER_LAP), 0);
  step(1);
  EXPECT_EQ(g_runs.load(), 0);
  ASSERT_EQ(raster_initializeStep1(), 1);
  EXPECT_EQ(raster_triggerTask(RASTER_TRIGGER_LAP), 1);
  step(1);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(raster_triggerTask(-9), 0);
  EXPECT_EQ(log_count("triggerAsyncTask(): Base rate not found in list (-9)"), 1);
  // in_task waits in real time and no tick is stepped meanwhile, so a shutdown with idle rasters
  // has to end without needing one.
  ASSERT_TRUE(in_task("tStop", [] { raster_shutdown(); }));
  EXPECT_EQ(raster_triggerTask(RASTER_TRIGGER_LAP), 0);
  step(1);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(log_count("triggerAsyncTask"), 1); // refusals before step 1 and in shutdown are silent
}

TEST_F(Raster, ResyncAlignsPhasesToTheTimeBase) {
  // Static, because a lambda passed as a plain function pointer cannot capture local variables.
  static std::atomic<int> r10{0}, r5{0};
  ASSERT_EQ(raster_hookFunction("t10", 60, 10, [](int) { r10++; }, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t5", 60, 5, [](int) { r5++; }, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  step(3);
  static std::atomic<int> delay_done{0};
  SEM_ID ds = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  auto delayer = [](long s, long, long, long, long, long, long, long, long, long) -> long {
    delay_done = raster_taskDelay(reinterpret_cast<SEM_ID>(s), 1);
    return 0;
  };
  ASSERT_NE(taskSpawn("tDelay", 100, 0, STACK, delayer, reinterpret_cast<long>(ds)), TASK_ID_ERROR);
  // Lets the new task reach its delay without advancing the time.
  step(0);
  int r10_before = r10.load(), r5_before = r5.load();

  rasterTaskSyncTo100ms(123450); // time base millisecond 12345
  step(1);
  // 12345 modulo 10 is 5, so the 10 ms raster is halfway through its cycle and has to wait until
  // 12350. 12345 modulo 5 is 0, so the 5 ms raster is due at once.
  EXPECT_EQ(raster_slotCounter(raster_slotOf("r_t10")), 5);
  EXPECT_EQ(r5.load(), r5_before + 1) << "a raster in phase is released in the resync tick itself";
  EXPECT_EQ(r10.load(), r10_before);
  EXPECT_EQ(delay_done.load(), 0) << "the resync tick does not advance the delays";
  step(1);
  EXPECT_EQ(delay_done.load(), 1);
  // Brings the time base to 12349, the last millisecond before the 10 ms raster is due.
  step(3);
  EXPECT_EQ(r10.load(), r10_before);
  step(1); // millisecond 12350
  EXPECT_EQ(r10.load(), r10_before + 1);
}

TEST_F(Raster, WatchdogReportsHalfLimitExcessAtDebugLevel) {
  g_hold = true;
  ASSERT_EQ(raster_hookFunction("gate", 60, -5, gated_body, STACK, RASTER_NO_CPU, 30), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  // The first release is taken by the body, which then blocks at the gate, so 20 of the 21 stay
  // counted. That is above 15, half the limit, but below the limit of 30.
  for (int i = 0; i < 21; i++) ASSERT_EQ(raster_triggerTask(-5), 1);
  step(10); // the watchdog sees a count of 20: above half the limit, not lagging
  EXPECT_EQ(log_count("Watchdog semaphore exceeded (limit 30)"), 0);
  release_gate();
  step(10);
  std::string line = log_line("(Count: 20,max 30)");
  EXPECT_NE(line.find("Raster Watchdog semaphore exceeded for Idx 0 (r_gate"), std::string::npos) << unit_log();
  // The same message carries 151 here and 147 in the next test, where the limit itself is
  // exceeded.
  EXPECT_NE(line.find(" 151 "), std::string::npos) << line;
  EXPECT_EQ(kernel_watchdog_state(), WD_ARMED);
}

TEST_F(Raster, WatchdogStarvesWhileARasterLagsAndFeedsAfterRecovery) {
  g_hold = true;
  ASSERT_EQ(raster_hookFunction("gate", 60, -5, gated_body, STACK, RASTER_NO_CPU, 30), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  step(20);
  ASSERT_EQ(kernel_watchdog_state(), WD_ARMED);
  auto lag = [] {
    for (int i = 0; i < 32; i++) ASSERT_EQ(raster_triggerTask(-5), 1); // one taken, 31 > limit
  };
  lag();
  step(60); // shorter than the watchdog's 100 ms
  EXPECT_EQ(log_count("Raster 'r_gate' (cycle-5) Watchdog semaphore exceeded (limit 30)"), 1);
  release_gate();
  // Twice the watchdog timeout, so the state can only still be armed if feeding resumed after the
  // backlog was worked off.
  step(200); // fed again: a starved watchdog would have expired by now
  EXPECT_EQ(kernel_watchdog_state(), WD_ARMED);
  std::string line = log_line("(Count: 31,max 30)");
  EXPECT_NE(line.find(" 147 "), std::string::npos) << unit_log();

  // The blocked run has used up the earlier give, so the gate is empty and holds the raster again.
  g_hold = true;
  lag();
  // Longer than the 100 ms timeout with no feed in between, so this time the watchdog expires.
  step(150);
  EXPECT_EQ(kernel_watchdog_state(), WD_EXPIRED);
  release_gate();
}

TEST_F(Raster, DelaysEndTogetherAndShortOnesLengthenNoOther) {
  static std::atomic<int> done[5];
  struct Delay { int idx; int ticks; };
  // Three equal delays must end in the same tick, 5, while the delay of 3 ends on its own without
  // shifting them. The last entry is overwritten in each round.
  static Delay delays[5] = {{0, 5}, {1, 5}, {2, 5}, {3, 3}, {4, 0}};
  auto delayer = [](long d, long, long, long, long, long, long, long, long, long) -> long {
    Delay* p = reinterpret_cast<Delay*>(d);
    SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    EXPECT_EQ(raster_taskDelay(s, p->ticks), 1);
    done[p->idx] = static_cast<int>(tickGet());
    return 0;
  };
  for (int negative : {0, -2}) {
    for (auto& d : done) d = 0;
    delays[4].ticks = negative;
    // Spawning and step(0) do not advance the clock, so all five delays count from this tick.
    uint64_t t0 = tickGet();
    for (Delay& d : delays) {
      ASSERT_NE(taskSpawn("tDelay", 100, 0, STACK, delayer, reinterpret_cast<long>(&d)), TASK_ID_ERROR);
      step(0); // each waiter is in the list before the next one comes
    }
    step(6);
    for (int i = 0; i < 3; i++) EXPECT_EQ(done[i] - static_cast<int>(t0), 5) << "delay " << i;
    EXPECT_EQ(done[3] - static_cast<int>(t0), 3) << "with " << negative;
    // A delay of zero or less still lasts until the next tick.
    EXPECT_EQ(done[4] - static_cast<int>(t0), 1) << "with " << negative;
  }
  EXPECT_EQ(raster_taskDelay(nullptr, 5), 0);
}

TEST_F(Raster, SixtyFifthRegistrationIsRefusedSilently) {
  EXPECT_EQ(raster_hookFunction("bad", 60, -3, gated_body, STACK, RASTER_NO_CPU, 0), 0);
  EXPECT_EQ(log_count("raster_hookFunction: Error hooking bad"), 1);
  char name[16];
  for (int i = 0; i < RASTER_SLOTS; i++) {
    snprintf(name, sizeof name, "e%d", i);
    // The rates run from -100 down to -163, each used once, and -200 below is new as well, so the
    // last registration is refused for lack of a slot and not for a repeated rate.
    ASSERT_EQ(raster_hookFunction(name, 60, -100 - i, gated_body, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 1) << i;
  }
  EXPECT_EQ(raster_slotOf("r_e0"), 0) << "a refused registration leaves its slot free";
  EXPECT_EQ(raster_hookFunction("e64", 60, -200, gated_body, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 0);
  // Still the single line from the first refusal, so the refusal with a full table logged nothing.
  EXPECT_EQ(log_count("raster_hookFunction"), 1);
}

TEST_F(Raster, ShutdownGivesUpAfterSixtyTicksOnABusyRaster) {
  g_hold = true;
  ASSERT_EQ(raster_hookFunction("gate", 60, 1, gated_body, STACK, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  // Two ticks give two releases: one run blocks at the gate and the other stays pending. Both run
  // after release_gate, which is the runs + 2 expected at the end.
  step(2);
  static std::atomic<bool> stopped{false};
  auto stopper = [](long, long, long, long, long, long, long, long, long, long) -> long {
    raster_shutdown();
    stopped = true;
    return 0;
  };
  // Spawned instead of using in_task, because this thread has to step the 60 ticks while the
  // shutdown waits.
  ASSERT_NE(taskSpawn("tStop", 50, 0, STACK, stopper), TASK_ID_ERROR);
  step(59);
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(kernel_watchdog_state(), WD_SHUTDOWN);
  step(1);
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(log_count("raster_shutdown: 1 task(s) are not finished yet... giving up"), 1);
  int runs = g_runs.load();
  release_gate();
  step(5);
  EXPECT_EQ(g_runs.load(), runs + 2) << "releases given before the shutdown still run, no new ones";
}

TEST(RasterIndex, RatesAndNamesByIndex) {
  struct Case { int idx; int rate; const char* name; };
  // Index 13 is a gap inside the table, while 20 and -1 lie outside it; all three have no name and
  // rate -1. A rate of -1 alone does not mark a gap, since RLAP and R5us have it too.
  const Case cases[] = {{0, 1, "R1ms"},     {3, 10, "R10ms"},      {9, 1000, "R1s"},  {10, 1, "RSYNC"},
                        {11, -1, "RLAP"},   {12, 6000, "RLAP_SB"}, {13, -1, nullptr}, {14, -1, "R5us"},
                        {18, -1, "R500us"}, {19, -1, "RNone"},     {20, -1, nullptr}, {-1, -1, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(raster2rate(c.idx), c.rate) << c.idx;
    const char* n = raster_idx_name(c.idx);
    EXPECT_TRUE(c.name ? (n && std::strcmp(n, c.name) == 0) : n == nullptr) << c.idx;
    if (c.name) {
      EXPECT_EQ(raster_name2idx(c.name), c.idx);
    }
  }
  EXPECT_EQ(raster_name2idx("R3ms"), -1);
}

TEST(ProcessorTime, FollowsTheGlobalTimerAndDifferencesNeverGoNegative) {
  step(1234);
  int64_t ns = plat_clock_now_ns();
  EXPECT_EQ(time_get_time_ns_u64(), static_cast<uint64_t>(ns)); // the timer model rounds up, the factor back down
  EXPECT_EQ(time_get_time_us(), static_cast<uint32_t>(ns / 1000));
  EXPECT_EQ(time_get_time_ms(), static_cast<uint32_t>(ns / 1000000));

  // Starts at 9 s and 9 ns, so the zeros checked after the first call must have been written by
  // it.
  timespec a{5, 100}, b{5, 101}, out{9, 9};
  clock_difftime(&a, &a, &out);
  EXPECT_TRUE(out.tv_sec == 0 && out.tv_nsec == 0);
  testing::internal::CaptureStdout();
  // The end lies 1 ns before the start, so the result is a message on stdout and zero instead of a
  // negative time.
  clock_difftime(&a, &b, &out);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "clock_difftime() calculated negative time \n");
  EXPECT_TRUE(out.tv_sec == 0 && out.tv_nsec == 0);
  timespec c{7, 50}, d{5, 100};
  // The nanoseconds give 50 - 100 = -50, so one second is borrowed: 2 s become 1 s and 999999950
  // ns.
  clock_difftime(&c, &d, &out);
  EXPECT_TRUE(out.tv_sec == 1 && out.tv_nsec == 999999950);
}

}  // namespace
