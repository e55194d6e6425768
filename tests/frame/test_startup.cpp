// Shutdown request and shutdown sequence in stepped time under the kernel side; the application rasters.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <unistd.h>

#include "clock.h"
#include "framework.h"
#include "kernel.h"
#include "meas_app_flags.h"
#include "raster.h"
#include "sem.h"
#include "startup.h"
#include "task.h"
#include "task_helper.h"
#include "unit_env.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("watchdog_action = record\n"));

constexpr int WD_SHUTDOWN = 3;
constexpr int STACK = 65536;

void step(int n) { ASSERT_EQ(plat_clock_step(n), 0); }

// Runs fn in a task and steps the clock until it has ended → the ticks that took.
int ticks_until_done(const char* name, void (*fn)(), int limit = 5000) {
  static std::atomic<bool> done;
  static void (*s_fn)();
  done = false;
  s_fn = fn;
  auto entry = [](long, long, long, long, long, long, long, long, long, long) -> long {
    s_fn();
    done = true;
    return 0;
  };
  if (taskSpawn(name, 50, 0, STACK, entry) == TASK_ID_ERROR) return -1;
  if (plat_clock_step(0) != 0) return -1;
  int ticks = 0;
  while (!done.load() && ticks < limit) {
    if (plat_clock_step(1) != 0) return -1;
    ticks++;
  }
  return done.load() ? ticks : -1;
}

// Every end of the process is the fast stop: the shutdown asks for it, the recording raster
// carries it out in its next tick (files closed at once, nothing more drained), then the writers'
// flush ends the wait.
TEST(Shutdown, TheRecordingRasterCarriesOutTheFastStopAndTheShutdownEnds200msLater) {
  ASSERT_EQ(raster_initializeStep0(), 1);
  ASSERT_EQ(framework_initialize(), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  step(20);
  ASSERT_EQ(meas_app_faststopreq, 0);
  int ticks = ticks_until_done("tMain", rtpShutdown);
  // one tick for the blink pattern; poll passes: fast stop pending, carried out, flushed; 200 ms
  EXPECT_EQ(ticks, 1 + 2 + 200);
  EXPECT_EQ(meas_app_faststopreq, 0);
  EXPECT_EQ(powerdown.load(), 1) << "the fast stop closed every file";
  EXPECT_EQ(swOff_state, SWOFF_DONE);
  EXPECT_EQ(isRtpShutdownStarted(), 1);
  EXPECT_EQ(kernel_watchdog_state(), WD_SHUTDOWN);
  std::string log = unit_log();
  size_t a = log.find("rtpShutdown(): starting RTP shutdown routine");
  size_t b = log.find("rtpShutdown() did not get tid for gpsTask");
  size_t c = log.find("LoggerShutdown(): shutdown finished, took 203ms");
  ASSERT_NE(a, std::string::npos) << log;
  EXPECT_TRUE(b != std::string::npos && a < b && b < c && c != std::string::npos) << log;
  EXPECT_EQ(log.find("timeout occurred"), std::string::npos);
}

TEST(Shutdown, TimeoutNamesTheStateReachedAndStillEnds) {
  static std::atomic<bool> gps_alive{true};
  auto gps = [](long, long, long, long, long, long, long, long, long, long) -> long {
    SEM_ID never = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    semTake(never, WAIT_FOREVER);
    gps_alive = false; // not reached when deleted
    return 0;
  };
  TASK_ID gps_tid = taskSpawn("r_gpsTask", 100, 0, STACK, gps);
  ASSERT_NE(gps_tid, TASK_ID_ERROR);
  step(1);

  struct Case { shutdown_flags_fn flags; shutdown_flushed_fn flushed; int state; };
  const Case cases[] = {
      {[] { return MEAS_APP_FLAG_FASTSTOP_REQ; }, [] { return 1; }, SWOFF_WAIT_FASTSTOP}, // fast stop never ends
      {[] { return 0u; }, [] { return 0; }, SWOFF_WAIT_FLUSH},                              // writers never finish
  };
  for (const Case& c : cases) {
    static const Case* s_case;
    static std::atomic<int> s_reached;
    s_case = &c;
    swOff_state = SWOFF_WAIT_FASTSTOP;
    int ticks = ticks_until_done("tMain", [] {
      timespec start{};
      plat_clock_gettime(CLOCK_MONOTONIC, &start);
      s_reached = rtpShutdown_poll(start, s_case->flags, s_case->flushed);
    });
    EXPECT_EQ(s_reached.load(), c.state);
    EXPECT_EQ(ticks, 950 + 200);
    char text[96];
    snprintf(text, sizeof text, "LoggerShutdown(): timeout occurred (state %d) force shutdown after 950ms", c.state);
    EXPECT_EQ(log_count(text), 1) << unit_log();
  }

  EXPECT_GT(ticks_until_done("tMain", rtpShutdown), 0);
  EXPECT_NE(taskIdVerify(gps_tid), OK) << "the GPS task is deleted by the shutdown";
  EXPECT_TRUE(gps_alive.load());
  EXPECT_EQ(log_count("did not get tid for gpsTask"), 0);
}

TEST(Postrun, RequestBeforeTheSemaphoreIsRefusedThenRequestsMerge) {
  startPostrun();
  EXPECT_EQ(log_count("startPostrun: rejected, Sem not ready"), 1);
  ASSERT_EQ(semPostrun_create(1), 1);
  EXPECT_EQ(semPostrun_valid, 1);
  startPostrun();
  startPostrun();
  SEM_ID named = semOpen("/SemPostDrive1", SEM_TYPE_BINARY, 0, 0, 0, nullptr);
  ASSERT_EQ(named, semPostrun);
  EXPECT_EQ(semTake(semPostrun, NO_WAIT), OK);
  EXPECT_NE(semTake(semPostrun, NO_WAIT), OK) << "two requests are one";
}

TEST(Postrun, FailedSemaphoreFallsBackToOneTheKernelSideAlsoGives) {
  // Another object already holds the name, so creating the binary semaphore fails.
  ASSERT_NE(semOpen("/SemPostDrive1", SEM_TYPE_COUNTING, 0, 0, OM_CREATE, nullptr), nullptr);
  EXPECT_EQ(semPostrun_create(1), 0);
  EXPECT_EQ(log_count("failed to create semaphore, /SemPostDrive1 ("), 1);
  ASSERT_NE(semPostrun, nullptr);
  EXPECT_EQ(semPostrun, semOpen("/SemPostDriveLocal1", SEM_TYPE_BINARY, 0, 0, 0, nullptr));

  static std::atomic<bool> woke{false};
  auto waiter = [](long, long, long, long, long, long, long, long, long, long) -> long {
    semPostrun_wait();
    woke = true;
    return 0;
  };
  ASSERT_NE(taskSpawn("tMain", 50, 0, STACK, waiter), TASK_ID_ERROR);
  step(5);
  EXPECT_FALSE(woke.load()) << "the fallback must not end the wait by itself";
  kernel_request_shutdown();
  for (int i = 0; i < 500 && !woke.load(); i++) {
    usleep(2000); // the kernel side gives from its own thread
    step(1);
  }
  EXPECT_TRUE(woke.load());
}

TEST(Framework, RegistersTheFifteenRastersInTableOrder) {
  ASSERT_EQ(raster_initializeStep0(), 1);
  ASSERT_EQ(framework_initialize(), 1);
  const char* names[FRAMEWORK_RASTERS] = {"r_r1ms",   "r_r2ms",    "r_r5ms",           "r_r10ms",
                                          "r_r20ms",  "r_r50ms",   "r_r100ms",         "r_r200ms",
                                          "r_r500ms", "r_r1000ms", "r_rEthSend_online", "r_rEthSend_offline",
                                          "r_rMeas",  "r_sbLapPer", "r_Lap"};
  for (int i = 0; i < FRAMEWORK_RASTERS; i++) {
    EXPECT_EQ(raster_slotOf(names[i]), i) << names[i];
    EXPECT_NE(taskNameToId(names[i]), TASK_ID_ERROR) << names[i];
  }
  ASSERT_EQ(raster_initializeStep1(), 1);
  EXPECT_EQ(raster_slotOf("r_WATCHDOG"), FRAMEWORK_RASTERS);
  EXPECT_EQ(raster_triggerTask(RASTER_TRIGGER_LAP), 1);
  EXPECT_EQ(raster_triggerTask(RASTER_TRIGGER_SB_PERIODIC), 1);
}

TEST(Framework, CountedRastersFollowTheirSubCadences) {
  std::set<uint32_t> ninth;
  for (uint32_t n = 0; n < 3000; n++) {
    uint32_t m = rMeasure_due(n);
    EXPECT_EQ(m & 1u, n % 2) << n;
    if (m & (1u << 8)) ninth.insert(n);
    EXPECT_EQ((rEthSend_due(n) >> 5) & 1u, n % 100 == 18 ? 1u : 0u) << n;
  }
  EXPECT_EQ(ninth, (std::set<uint32_t>{187, 1187, 2187}));
  EXPECT_EQ(rMeasure_due(33), (1u << 0) | (1u << 2) | (1u << 5)); // odd, mod 10 = 3, mod 100 = 33
  EXPECT_EQ(rEthSend_due(3), (1u << 0) | (1u << 2));                // odd, mod 10 = 3
}

// Every row of both tables, by name, against the cadences as the measurement
// side relies on them, over two full periods of the slowest row.
TEST(Framework, EveryCadenceRowIsDueOnItsOwnCalls) {
  struct Row {
    int bit;
    uint32_t mod, rem;
  };
  const Row measure[] = {{RMEASURE_ROW_2MS, 2, 1},      {RMEASURE_ROW_5MS, 5, 2},      {RMEASURE_ROW_10MS, 10, 3},
                         {RMEASURE_ROW_20MS, 20, 11},   {RMEASURE_ROW_50MS, 50, 16},   {RMEASURE_ROW_100MS, 100, 33},
                         {RMEASURE_ROW_200MS, 200, 111}, {RMEASURE_ROW_500MS, 500, 123}, {RMEASURE_ROW_1S, 1000, 187}};
  const Row send[] = {{RETHSEND_ROW_20MS, 2, 1},    {RETHSEND_ROW_50MS, 5, 1},   {RETHSEND_ROW_100MS, 10, 3},
                      {RETHSEND_ROW_200MS, 20, 11}, {RETHSEND_ROW_500MS, 50, 12}, {RETHSEND_ROW_1S, 100, 18}};
  for (uint32_t n = 0; n < 2000; n++) {
    uint32_t want_m = 0, want_s = 0;
    for (const Row& r : measure) want_m |= (n % r.mod == r.rem ? 1u : 0u) << r.bit;
    for (const Row& r : send) want_s |= (n % r.mod == r.rem ? 1u : 0u) << r.bit;
    ASSERT_EQ(rMeasure_due(n), want_m) << n;
    ASSERT_EQ(rEthSend_due(n), want_s) << n;
  }
  EXPECT_EQ(rMeasure_due(UINT32_MAX), 1u << RMEASURE_ROW_2MS); // the counter's last value before it wraps: odd only
}

}  // namespace
