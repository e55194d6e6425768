// Semaphores under contention: takes and gives that race past the lock, waits that time out,
// hand-overs between tasks, and deletion while tasks are at work.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "rtos.h"
#include "spawn_fn.h"

namespace {

// Time-outs need the real-time clock.
class SemRace : public ::testing::Test {
protected:
  void SetUp() override { plat_clock_start(); }
};

constexpr int TASKS = 6;
constexpr int ROUNDS = 4000;

// Every task counts under the mutex with a plain increment; a lost update or two owners at once
// shows in the total. Some takes are recursive, some wait with a time-out and try again.
TEST_F(SemRace, MutexKeepsItsOwnersApartUnderContention) {
  struct Case { const char* what; int options; } cases[] = {
      {"plain", SEM_Q_FIFO},
      {"by priority", SEM_Q_PRIORITY},
      {"inversion-safe", SEM_Q_PRIORITY | SEM_INVERSION_SAFE},
  };
  for (const Case& c : cases) {
    SEM_ID m = semMCreate(c.options);
    ASSERT_NE(m, nullptr) << c.what;
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0}, failures{0}, timeouts{0};
    auto worker = [&] {
      for (int i = 0; i < ROUNDS; i++) {
        const bool timed = i % 3 == 0;
        STATUS rc = semTake(m, timed ? 1 : WAIT_FOREVER);
        while (rc != OK && timed && errnoGet() == S_objLib_OBJ_TIMEOUT) {
          timeouts++;
          rc = semTake(m, 1);
        }
        if (rc != OK) {
          failures++;
          continue;
        }
        if (inside.fetch_add(1) != 0) overlaps++;
        const bool nested = i % 5 == 0;
        if (nested && semTake(m, NO_WAIT) != OK) failures++;
        counter++;
        if (nested && semGive(m) != OK) failures++;
        inside.fetch_sub(1);
        if (semGive(m) != OK) failures++;
      }
    };
    std::vector<TASK_ID> ids;
    for (int t = 0; t < TASKS; t++) ids.push_back(spawn_fn("mtxRace", 90 + 10 * t, &worker));
    for (TASK_ID t : ids) ASSERT_EQ(task_join(t, 60000), OK) << c.what;
    EXPECT_EQ(counter, long{TASKS} * ROUNDS) << c.what;
    EXPECT_EQ(overlaps.load(), 0) << c.what;
    EXPECT_EQ(failures.load(), 0) << c.what;
    SEM_INFO info{};
    ASSERT_EQ(semInfoGet(m, &info), OK);
    EXPECT_EQ(info.count, 1) << c.what << ": free at the end";
    EXPECT_EQ(info.numTasks, 0) << c.what;
    EXPECT_EQ(info.owner, 0) << c.what;
    EXPECT_EQ(semTake(m, NO_WAIT), OK) << c.what;
    EXPECT_EQ(semGive(m), OK) << c.what;
    EXPECT_EQ(semGive(m), ERROR) << c.what << ": not owned";
    EXPECT_EQ(semDelete(m), OK);
  }
}

// Producers give and consumers take, some waiting, some polling, some with a time-out: every
// count given is taken once, and what is left stays in the semaphore.
TEST_F(SemRace, CountingSemaphoreLosesAndInventsNoCount) {
  SEM_ID s = semCCreate(SEM_Q_PRIORITY, 0);
  ASSERT_NE(s, nullptr);
  std::atomic<long> taken{0};
  std::atomic<int> producing{TASKS / 2}, failures{0};
  auto producer = [&] {
    for (int i = 0; i < ROUNDS; i++)
      if (semGive(s) != OK) failures++;
    producing--;
  };
  auto consumer = [&] {
    for (int i = 0;; i++) {
      const _Vx_ticks_t wait = i % 3 == 0 ? NO_WAIT : (i % 3 == 1 ? 1 : 5);
      if (semTake(s, wait) == OK) {
        taken++;
      } else if (errnoGet() != S_objLib_OBJ_UNAVAILABLE && errnoGet() != S_objLib_OBJ_TIMEOUT) {
        failures++;
      } else if (producing.load() == 0) {
        return;
      }
    }
  };
  std::vector<TASK_ID> ids;
  for (int t = 0; t < TASKS / 2; t++) ids.push_back(spawn_fn("cntGive", 100 + t, &producer));
  for (int t = 0; t < TASKS / 2; t++) ids.push_back(spawn_fn("cntTake", 100 + t, &consumer));
  for (TASK_ID t : ids) ASSERT_EQ(task_join(t, 60000), OK);
  SEM_INFO info{};
  ASSERT_EQ(semInfoGet(s, &info), OK);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(info.numTasks, 0);
  EXPECT_EQ(taken.load() + info.count, long{TASKS / 2} * ROUNDS);
  for (int i = 0; i < info.count; i++) ASSERT_EQ(semTake(s, NO_WAIT), OK);
  EXPECT_EQ(semTake(s, NO_WAIT), ERROR);
  semDelete(s);
}

// A binary semaphore given many times over holds one count: each release wakes one take.
TEST_F(SemRace, BinarySemaphoreHoldsAtMostOne) {
  SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  std::atomic<int> over{0}, stop{0};
  auto giver = [&] {
    while (!stop.load()) {
      semGive(s);
      SEM_INFO info{};
      if (semInfoGet(s, &info) == OK && info.count > 1) over++;
    }
  };
  TASK_ID g1 = spawn_fn("binGive", 100, &giver);
  TASK_ID g2 = spawn_fn("binGive", 100, &giver);
  for (int i = 0; i < ROUNDS; i++) ASSERT_EQ(semTake(s, 5000), OK);
  stop = 1;
  ASSERT_EQ(task_join(g1, 5000), OK);
  ASSERT_EQ(task_join(g2, 5000), OK);
  EXPECT_EQ(over.load(), 0);
  semGive(s);
  semGive(s);
  SEM_INFO info{};
  ASSERT_EQ(semInfoGet(s, &info), OK);
  EXPECT_EQ(info.count, 1);
  semDelete(s);
}

// Deleting a mutex and a counting semaphore while tasks take and give them: every call after
// that fails with an error, nobody is left waiting, and a semaphore made afterwards (which may
// reuse the slot) is not reached through the old ids.
TEST_F(SemRace, DeletionWhileTasksWorkEndsEveryCallCleanly) {
  for (int round = 0; round < 20; round++) {
    SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    SEM_ID c = semCCreate(SEM_Q_FIFO, 1);
    std::atomic<int> bad{0}, ended{0};
    auto worker = [&] {
      for (;;) {
        STATUS a = semTake(m, WAIT_FOREVER);
        if (a == OK) semGive(m);
        STATUS b = semTake(c, WAIT_FOREVER);
        if (b == OK) semGive(c);
        if (a != OK && b != OK) {
          int e = errnoGet();
          if (e != S_objLib_OBJ_ID_ERROR && e != S_objLib_OBJ_DELETED) bad++;
          break;
        }
      }
      ended++;
    };
    std::vector<TASK_ID> ids;
    for (int t = 0; t < 4; t++) ids.push_back(spawn_fn("delRace", 100 + t, &worker));
    taskDelay(1);
    ASSERT_EQ(semDelete(m), OK);
    ASSERT_EQ(semDelete(c), OK);
    for (TASK_ID t : ids) ASSERT_EQ(task_join(t, 10000), OK);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ended.load(), 4);
    SEM_ID fresh = semCCreate(SEM_Q_FIFO, 0);
    EXPECT_EQ(semGive(m), ERROR);
    EXPECT_EQ(semGive(c), ERROR);
    EXPECT_EQ(semTake(c, NO_WAIT), ERROR);
    SEM_INFO info{};
    ASSERT_EQ(semInfoGet(fresh, &info), OK);
    EXPECT_EQ(info.count, 0);
    semDelete(fresh);
  }
}

}  // namespace
