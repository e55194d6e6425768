// Stepped time: ticks, delays and time-outs follow the test's steps exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "rtos.h"

namespace {

struct SteppedEnv : ::testing::Environment {
  void SetUp() override { plat_clock_use_stepped(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedEnv);

SEM_ID g_tick_sem = nullptr;
std::atomic<int> g_releases{0};

void give_tick(uint64_t, void*) { semGive(g_tick_sem); }

long count_releases(long, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    if (semTake(g_tick_sem, WAIT_FOREVER) != OK) return 0;
    g_releases++;
  }
}

TEST(Stepped, NTicksGiveNReleases) {
  g_tick_sem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  ASSERT_EQ(plat_clock_add_tick_hook(give_tick, nullptr), 0);
  ASSERT_NE(taskSpawn("tCounter", 21, 0, 0, count_releases), TASK_ID_ERROR);
  uint64_t t0 = tickGet();
  for (int n : {1, 7, 100}) {
    int before = g_releases.load();
    ASSERT_EQ(plat_clock_step(n), 0);
    EXPECT_EQ(g_releases.load() - before, n);
  }
  EXPECT_EQ(tickGet() - t0, 108u);
  EXPECT_EQ(plat_clock_now_ns(), static_cast<int64_t>(tickGet()) * PLAT_NS_PER_TICK);
}

TEST(Stepped, DelaysAndTimeOutsEndOnTheirTick) {
  std::atomic<int> delay_done{0}, take_rc{99}, take_err{0};
  SEM_ID never = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  struct Args { std::atomic<int>* done; } a{&delay_done};
  auto delayer = [](long p, long, long, long, long, long, long, long, long, long) -> long {
    taskDelay(5);
    reinterpret_cast<Args*>(p)->done->store(1);
    return 0;
  };
  struct TArgs { SEM_ID s; std::atomic<int>* rc; std::atomic<int>* err; } ta{never, &take_rc, &take_err};
  auto taker = [](long p, long, long, long, long, long, long, long, long, long) -> long {
    auto* t = reinterpret_cast<TArgs*>(p);
    t->rc->store(semTake(t->s, 10));
    t->err->store(errnoGet());
    return 0;
  };
  ASSERT_NE(taskSpawn("tDelay", 100, 0, 0, delayer, reinterpret_cast<long>(&a)), TASK_ID_ERROR);
  ASSERT_NE(taskSpawn("tTake", 100, 0, 0, taker, reinterpret_cast<long>(&ta)), TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(4), 0);
  EXPECT_EQ(delay_done.load(), 0);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(delay_done.load(), 1);
  ASSERT_EQ(plat_clock_step(4), 0);
  EXPECT_EQ(take_rc.load(), 99);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(take_rc.load(), ERROR);
  EXPECT_EQ(take_err.load(), S_objLib_OBJ_TIMEOUT);
  semDelete(never);
}

TEST(Stepped, TimerFiresOnThePlatformClock) {
  std::atomic<int> fired{0};
  timer_id_t t = nullptr;
  ASSERT_EQ(rtos_timer_create(CLOCK_REALTIME, &t), 0);
  ASSERT_EQ(rtos_timer_connect(t, [](timer_id_t, long a) { reinterpret_cast<std::atomic<int>*>(a)->fetch_add(1); },
                               reinterpret_cast<long>(&fired)),
            0);
  itimerspec v{};
  v.it_value.tv_nsec = 30 * 1000000L;
  ASSERT_EQ(rtos_timer_settime(t, 0, &v), 0);
  ASSERT_EQ(plat_clock_step(29), 0);
  EXPECT_EQ(fired.load(), 0);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(fired.load(), 1);
  ASSERT_EQ(plat_clock_step(100), 0);
  EXPECT_EQ(fired.load(), 1); // one shot
  EXPECT_EQ(rtos_timer_delete(t), 0);
}

}  // namespace

namespace {
// Tasks released by one tick run one at a time, most urgent first, and a give
// that readies a more urgent task hands the processor over at once.
TEST(Stepped, ReleasedTasksRunByPriorityAsOnOneProcessor) {
  static SEM_ID tick = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  static SEM_ID go_high = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  static std::string order;
  ASSERT_EQ(plat_clock_add_tick_hook([](uint64_t, void*) { semGive(tick); }, nullptr), 0);
  auto low = [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(tick, WAIT_FOREVER);
    order += "L1 ";
    semGive(go_high); // the urgent task runs before the next line
    order += "L2 ";
    return 0;
  };
  auto high = [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(go_high, WAIT_FOREVER);
    order += "H ";
    return 0;
  };
  auto mid = [](long, long, long, long, long, long, long, long, long, long) -> long {
    taskDelay(1); // released by the same tick as low
    order += "M ";
    return 0;
  };
  ASSERT_NE(taskSpawn("tLow", 200, 0, 0, low), TASK_ID_ERROR);
  ASSERT_NE(taskSpawn("tHigh", 10, 0, 0, high), TASK_ID_ERROR);
  ASSERT_NE(taskSpawn("tMid", 100, 0, 0, mid), TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(order, "M L1 H L2 ");
}
}  // namespace

namespace {
// Priority lending, told by the order in which the tasks reach their marks.
std::string g_order;
SEM_ID g_tick = nullptr, g_go_mid = nullptr;

using Entry = long (*)(long, long, long, long, long, long, long, long, long, long);
SEM_ID inversion_safe() { return semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE); }
void set_up_lending_test() {
  g_tick = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  g_go_mid = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  ASSERT_EQ(plat_clock_add_tick_hook([](uint64_t, void*) { semGive(g_tick); }, nullptr), 0);
}
void spawn(const char* name, int prio, Entry fn) { ASSERT_NE(taskSpawn(name, prio, 0, 0, fn), TASK_ID_ERROR); }
void take_mark_give(SEM_ID m, const char* mark) {
  semTake(m, WAIT_FOREVER);
  g_order += mark;
  semGive(m);
}
// A middle task that holds nothing: it runs once it is made ready.
long mid_task(long, long, long, long, long, long, long, long, long, long) {
  semTake(g_go_mid, WAIT_FOREVER);
  g_order += "M ";
  return 0;
}

// A low task holding an inversion-safe mutex that an urgent task waits for runs
// before a middle one: it is lent the urgent task's priority on the processor.
TEST(Stepped, MutexOwnerRunsWithTheWaitersPriorityBeforeAMiddleTask) {
  set_up_lending_test();
  static SEM_ID go_high = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY), m = inversion_safe();
  spawn("tLow", 200, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(m, WAIT_FOREVER);
    semTake(g_tick, WAIT_FOREVER);
    semGive(go_high);
    g_order += "L ";
    semGive(m);
    return 0;
  });
  spawn("tHigh", 10, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(go_high, WAIT_FOREVER);
    semGive(g_go_mid); // the middle task is ready from here on
    take_mark_give(m, "H ");
    return 0;
  });
  spawn("tMid", 100, mid_task);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(g_order, "L H M ");
}

// Giving one mutex back keeps the priority that another held mutex's waiter lends.
TEST(Stepped, GivingOneMutexKeepsWhatAnotherHeldMutexLends) {
  set_up_lending_test();
  static SEM_ID go_a = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY), go_b = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  static SEM_ID m1 = inversion_safe(), m2 = inversion_safe();
  spawn("tLow", 200, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(m1, WAIT_FOREVER);
    semTake(m2, WAIT_FOREVER);
    semTake(g_tick, WAIT_FOREVER);
    semGive(go_a);
    semGive(m2); // B gets m2, but A still waits for m1: this task stays at A's priority
    g_order += "L ";
    semGive(m1);
    return 0;
  });
  spawn("tA", 10, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(go_a, WAIT_FOREVER);
    semGive(go_b);
    semGive(g_go_mid);
    take_mark_give(m1, "A ");
    return 0;
  });
  spawn("tB", 20, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(go_b, WAIT_FOREVER);
    take_mark_give(m2, "B ");
    return 0;
  });
  spawn("tMid", 100, mid_task);
  ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(g_order, "L A B M ");
}

// A waiter that times out takes its loan back.
TEST(Stepped, AWaiterThatTimesOutTakesItsLoanBack) {
  set_up_lending_test();
  static SEM_ID m = inversion_safe();
  spawn("tLow", 200, [](long, long, long, long, long, long, long, long, long, long) -> long {
    semTake(m, WAIT_FOREVER);
    for (int i = 0; i < 2; i++) {
      semTake(g_tick, WAIT_FOREVER);
      g_order += "L ";
    }
    semGive(m);
    return 0;
  });
  spawn("tMid", 100, mid_task);
  spawn("tHigh", 10, [](long, long, long, long, long, long, long, long, long, long) -> long {
    if (semTake(m, 1) != OK) g_order += "H-timeout ";
    semGive(g_go_mid);
    return 0;
  });
  ASSERT_EQ(plat_clock_step(2), 0);
  EXPECT_EQ(g_order, "H-timeout M L L ");
}
}  // namespace
