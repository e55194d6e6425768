// Tasks and events: long names, lookup by name, deletion, event registers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "rtos.h"

namespace {

// Runs tasks through spawning, naming, activation, forced deletion and slot reuse, then checks
// event registers, linked lists and item pools. Helper tasks park on a semaphore, a delay or an
// event while the test's own thread steers them and mostly waits for their end before reading
// results. Task arguments travel as long values, so semaphore ids and pointers are cast on both
// sides, and whatever they point to must outlive the task.
long wait_on_sem(long sem, long, long, long, long, long, long, long, long, long) {
  semTake(reinterpret_cast<SEM_ID>(sem), WAIT_FOREVER);
  return 0;
}

TEST(Task, NamesLongerThanTheHostAllowsAreKeptWhole) {
  // Counting, so the two gives below release both tasks even if neither has blocked yet; a binary
  // semaphore could keep only one of them.
  SEM_ID go = semCCreate(SEM_Q_FIFO, 0);
  const char* name = "r_ErrorMgr_StateMachine_with_more_text"; // 38 characters
  TASK_ID t = taskSpawn(name, 72, VX_FP_TASK, 4096, wait_on_sem, reinterpret_cast<long>(go));
  ASSERT_NE(t, TASK_ID_ERROR);
  EXPECT_STREQ(taskName(t), name);
  EXPECT_EQ(taskNameToId(name), t);
  EXPECT_EQ(taskNameToId("r_ErrorMgr_StateMa"), TASK_ID_ERROR); // no prefix match
  // A name of 60 characters does not make the spawn fail: it is cut to TASK_NAME_MAX.
  std::string too_long(60, 'x');
  TASK_ID u = taskSpawn(too_long.c_str(), 72, 0, 4096, wait_on_sem, reinterpret_cast<long>(go));
  EXPECT_EQ(strlen(taskName(u)), static_cast<size_t>(TASK_NAME_MAX));
  semGive(go);
  semGive(go);
  ASSERT_EQ(task_join(t, 5000), OK);
  ASSERT_EQ(task_join(u, 5000), OK);
  EXPECT_EQ(taskNameToId(name), TASK_ID_ERROR); // ended tasks are gone
  semDelete(go);
}

TEST(Task, BadArgumentsAreRefused) {
  // Priorities run from 0 to 255, so 256 and -1 sit just outside either end.
  EXPECT_EQ(taskSpawn("p", 256, 0, 0, wait_on_sem), TASK_ID_ERROR);
  EXPECT_EQ(errnoGet(), S_taskLib_ILLEGAL_PRIORITY);
  EXPECT_EQ(taskSpawn("p", -1, 0, 0, wait_on_sem), TASK_ID_ERROR);
  EXPECT_EQ(taskSpawn("p", 10, 0, 0, nullptr), TASK_ID_ERROR);
}

TEST(Task, CreatedTaskRunsOnlyWhenActivated) {
  std::atomic<int> ran{0};
  auto fn = [](long a, long, long, long, long, long, long, long, long, long) -> long {
    reinterpret_cast<std::atomic<int>*>(a)->store(1);
    return 0;
  };
  TASK_ID t = taskCreate("created", 100, 0, 0, fn, reinterpret_cast<long>(&ran));
  ASSERT_NE(t, TASK_ID_ERROR);
  // Gives a task that started too early time to show itself before ran is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(taskIsReady(t));
  ASSERT_EQ(taskActivate(t), OK);
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(ran.load(), 1);
  // The task has ended by now, so its id can't be activated again.
  EXPECT_EQ(taskActivate(t), ERROR);
}

TEST(Task, ForcedDeleteEndsABlockedTask) {
  SEM_ID never = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  TASK_ID t = taskSpawn("victim", 100, 0, 0, wait_on_sem, reinterpret_cast<long>(never));
  SEM_INFO info{};
  // The comma expression refreshes info on every pass and then tests numTasks. The delete must hit
  // a task that is already queued on the semaphore, so this polls for up to about 5 seconds.
  for (int i = 0; i < 5000 && (semInfoGet(never, &info), info.numTasks) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(info.numTasks, 1);
  ASSERT_EQ(taskDeleteForce(t), OK);
  EXPECT_EQ(taskIdVerify(t), ERROR);
  ASSERT_EQ(semInfoGet(never, &info), OK);
  // Deletion has to take the task out of the semaphore's queue too, bringing the count from 1 back
  // to 0.
  EXPECT_EQ(info.numTasks, 0);
  semDelete(never);
}

// A task woken by the tick ends and the next one takes its slot at once, while the tick may
// still be telling the slot it woke (run under ThreadSanitizer in ./test.sh --tsan).
TEST(TaskSlot, ReusedAtOnceAfterATickWokeItsLastTask) {
  // The naps end on a tick, so the clock must be running or the first wait would never return.
  plat_clock_start();
  ASSERT_NE(taskIdSelf(), TASK_ID_ERROR); // the waiting thread holds its own slot from here on
  auto nap = [](long, long, long, long, long, long, long, long, long, long) -> long {
    taskDelay(1);
    return 0;
  };
  TASK_ID first = TASK_ID_ERROR;
  for (int i = 0; i < 200; i++) {
    TASK_ID t = taskSpawn("napper", 100, 0, 0, nap);
    ASSERT_NE(t, TASK_ID_ERROR);
    if (i == 0) first = t;
    // Only the low 16 bits are compared, as the part of the id that names the slot; the whole id
    // may differ between tasks.
    EXPECT_EQ(t & 0xFFFF, first & 0xFFFF) << "each task takes the slot its predecessor left";
    // Waiting for the end before the next spawn is what leaves the slot free for it.
    ASSERT_EQ(taskWait(t, WAIT_FOREVER), OK);
  }
}

TEST(Event, WaitAnyAndAllAndNoWait) {
  std::atomic<UINT32> got{0};
  std::atomic<int> rc{99};
  auto fn = [](long a, long b, long, long, long, long, long, long, long, long) -> long {
    UINT32 r = 0;
    // 0x5 asks for bits 0x1 and 0x4 together, so the first send of 0x1 leaves the task waiting.
    int s = eventReceive(0x5, EVENTS_WAIT_ALL, WAIT_FOREVER, &r);
    reinterpret_cast<std::atomic<UINT32>*>(a)->store(r);
    reinterpret_cast<std::atomic<int>*>(b)->store(s);
    return 0;
  };
  TASK_ID t = taskSpawn("evt", 100, 0, 0, fn, reinterpret_cast<long>(&got), reinterpret_cast<long>(&rc));
  while (taskIsReady(t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(eventSend(t, 0x1), OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rc.load(), 99); // one of two wanted events is not enough
  // 0x4 completes the pair. 0x8 was not asked for, so the task receives 0x5 and not 0xd.
  ASSERT_EQ(eventSend(t, 0x4 | 0x8), OK);
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(rc.load(), OK);
  EXPECT_EQ(got.load(), 0x5u);

  // From here on the test's own thread is the receiver, so its register must start empty for the
  // poll to fail.
  eventClear();
  UINT32 r = 0;
  EXPECT_EQ(eventReceive(0x2, EVENTS_WAIT_ANY, NO_WAIT, &r), ERROR);
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
  ASSERT_EQ(eventSend(taskIdSelf(), 0x6), OK);
  // The register holds 0x2 and 0x4. Of the wanted 0x1 and 0x2 only 0x2 is there, which is enough
  // for WAIT_ANY; it alone is returned, and 0x4 remains for the next call.
  EXPECT_EQ(eventReceive(0x3, EVENTS_WAIT_ANY, NO_WAIT, &r), OK);
  EXPECT_EQ(r, 0x2u);
  EXPECT_EQ(eventReceive(0x4, EVENTS_WAIT_ANY, NO_WAIT, &r), OK); // the unwanted bit stayed
}

TEST(Containers, ListKeepsOrderAndPoolChecksItsItems) {
  // node must stay the first member, because the casts from NODE* back to Item* rely on both
  // having the same address.
  struct Item { NODE node; int v; } items[4];
  LIST l;
  lstInit(&l);
  for (int i = 0; i < 4; i++) {
    items[i].v = i;
    lstAdd(&l, &items[i].node);
  }
  lstDelete(&l, &items[1].node);
  // A null predecessor inserts at the head: 0 1 2 3 becomes 0 2 3 after the delete and 1 0 2 3
  // here.
  lstInsert(&l, nullptr, &items[1].node);
  int seen[4], n = 0;
  for (NODE* p = lstFirst(&l); p; p = lstNext(p)) seen[n++] = reinterpret_cast<Item*>(p)->v;
  EXPECT_EQ(n, 4);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 0);
  EXPECT_EQ(seen[3], 3);
  // lstNth counts from 1, so position 3 in 1 0 2 3 holds 2, and position 5 is past the end.
  EXPECT_EQ(reinterpret_cast<Item*>(lstNth(&l, 3))->v, 2);
  EXPECT_EQ(lstNth(&l, 5), nullptr);
  EXPECT_EQ(reinterpret_cast<Item*>(lstGet(&l))->v, 1);
  EXPECT_EQ(lstCount(&l), 3);

  // The last argument caps the pool at 5 items, so the sixth get returns null.
  POOL_ID p = poolCreate("eventLogPool", 116, 8, 2, 2, 5);
  ASSERT_NE(p, nullptr);
  void* got[6];
  for (int i = 0; i < 5; i++) ASSERT_NE(got[i] = poolItemGet(p), nullptr) << i;
  EXPECT_EQ(poolItemGet(p), nullptr); // the maximum holds
  EXPECT_EQ(poolTotalCount(p), 5);
  int foreign;
  EXPECT_EQ(poolItemReturn(p, &foreign), ERROR);
  EXPECT_EQ(poolItemReturn(p, got[0]), OK);
  EXPECT_EQ(poolItemReturn(p, got[0]), ERROR); // twice
  // Four of the five items have not come back, so a plain delete is refused and only the forced
  // one succeeds.
  EXPECT_EQ(poolDelete(p, false), ERROR);      // items still out
  EXPECT_EQ(poolDelete(p, true), OK);
}

}  // namespace
