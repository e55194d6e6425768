// Semaphores and message queues: capacities, hand-over, ownership, counts and refused ids.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host_core.h"
#include "rtos.h"
#include "spawn_fn.h"

namespace {

// Polls about once a millisecond, for at least five seconds before giving up. The condition is
// evaluated once more in the assertion, so a record it fills holds that last reading. A failed
// assertion leaves only this helper; the calling test goes on.
void wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(cond());
}

TEST(MsgQ, HoldsItsFullCapacityAndReportsFullUnderNoWait) {
  struct Case { int msgs, len; } cases[] = {{1024, 264}, {512, 512}, {1, 4096}, {10, 4}};
  for (auto c : cases) {
    MSG_Q_ID q = msgQCreate(c.msgs, c.len, MSG_Q_FIFO);
    ASSERT_NE(q, nullptr);
    std::vector<char> buf(c.len);
    for (int i = 0; i < c.msgs; i++) {
      // Each message is filled with the low byte of its number, so message 257 carries 1. The last
      // byte checked on receipt then shows both the order and that the message arrived to its end.
      memset(buf.data(), i & 0xFF, buf.size());
      ASSERT_EQ(msgQSend(q, buf.data(), c.len, NO_WAIT, MSG_PRI_NORMAL), OK) << i;
    }
    EXPECT_EQ(msgQNumMsgs(q), c.msgs);
    // Even a single byte is refused: the limit is the number of messages, not the bytes they
    // occupy.
    EXPECT_EQ(msgQSend(q, buf.data(), 1, NO_WAIT, MSG_PRI_NORMAL), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
    // Oldest first, each message whole.
    for (int i = 0; i < c.msgs; i++) {
      ASSERT_EQ(msgQReceive(q, buf.data(), c.len, NO_WAIT), c.len);
      ASSERT_EQ(static_cast<unsigned char>(buf[c.len - 1]), static_cast<unsigned char>(i & 0xFF));
    }
    EXPECT_EQ(msgQReceive(q, buf.data(), c.len, NO_WAIT), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
    EXPECT_EQ(msgQDelete(q), OK);
  }
}

TEST(MsgQ, LengthRulesAndUrgentMessagesGoFirst) {
  MSG_Q_ID q = msgQCreate(4, 8, MSG_Q_FIFO);
  // Eight characters and the terminator make 9 bytes, one more than the queue's message length.
  char big[9] = "12345678";
  EXPECT_EQ(msgQSend(q, big, 9, NO_WAIT, MSG_PRI_NORMAL), ERROR);
  EXPECT_EQ(errnoGet(), S_msgQLib_INVALID_MSG_LENGTH);
  ASSERT_EQ(msgQSend(q, "normal", 7, NO_WAIT, MSG_PRI_NORMAL), OK);
  ASSERT_EQ(msgQSend(q, "urgent", 7, NO_WAIT, MSG_PRI_URGENT), OK);
  char out[4];
  EXPECT_EQ(msgQReceive(q, out, sizeof out, NO_WAIT), 4); // cut to the receiver's buffer
  EXPECT_EQ(memcmp(out, "urge", 4), 0);
  char out8[8];
  // The part of "urgent" that did not fit is gone: the next receive starts at the following
  // message and returns the 7 bytes of "normal", terminator included.
  EXPECT_EQ(msgQReceive(q, out8, sizeof out8, NO_WAIT), 7);
  EXPECT_STREQ(out8, "normal");
  msgQDelete(q);
}

TEST(MsgQ, MessageGoesStraightToAWaitingReceiver) {
  MSG_Q_ID q = msgQCreate(2, 16, MSG_Q_FIFO);
  // -2 is neither a length nor ERROR, so it cannot be mistaken for a result of the receive.
  std::atomic<ssize_t> got{-2};
  char buf[16] = {};
  auto rx = [&] { got = msgQReceive(q, buf, sizeof buf, WAIT_FOREVER); };
  // The task gets the address of the lambda, which in turn refers to local variables. All of them
  // must outlive the task, which is why it is joined before the test ends.
  TASK_ID t = spawn_fn("rx", 100, &rx);
  MSG_Q_STATS st{};
  // The send must find the receiver already waiting. Otherwise the message could enter the queue
  // first and the count of 0 below would depend on timing.
  wait_until([&] { return msgq_stats(q, &st) == OK && st.receiversPending == 1; });
  ASSERT_EQ(msgQSend(q, "hello", 6, NO_WAIT, MSG_PRI_NORMAL), OK);
  // The message never sat in the queue.
  EXPECT_EQ(msgQNumMsgs(q), 0);
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(got.load(), 6);
  EXPECT_STREQ(buf, "hello");
  msgQDelete(q);
}

TEST(MsgQ, BlockedSenderEntersWhenASlotFrees) {
  MSG_Q_ID q = msgQCreate(1, 4, MSG_Q_FIFO);
  ASSERT_EQ(msgQSend(q, "a", 2, NO_WAIT, MSG_PRI_NORMAL), OK);
  std::atomic<int> rc{99};
  auto tx = [&] { rc = msgQSend(q, "b", 2, WAIT_FOREVER, MSG_PRI_NORMAL); };
  TASK_ID t = spawn_fn("tx", 100, &tx);
  MSG_Q_STATS st{};
  // Only a sender known to be waiting proves the case; without this the receive might empty the
  // queue before the second send began.
  wait_until([&] { return msgq_stats(q, &st) == OK && st.sendersPending == 1; });
  char out[4];
  // Taking "a" frees the only slot, which lets the blocked sender finish and leaves "b" for the
  // second receive.
  ASSERT_EQ(msgQReceive(q, out, 4, NO_WAIT), 2);
  EXPECT_STREQ(out, "a");
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(rc.load(), OK);
  ASSERT_EQ(msgQReceive(q, out, 4, NO_WAIT), 2);
  EXPECT_STREQ(out, "b");
  msgQDelete(q);
}

TEST(Sem, MutexIsRecursiveForItsOwnerOnly) {
  SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(semTake(m, NO_WAIT), OK);
  // The owner's second take succeeds at once and has to be matched by a second give before the
  // mutex is free.
  ASSERT_EQ(semTake(m, NO_WAIT), OK);
  std::atomic<int> other_take{99}, other_give{99};
  auto other = [&] {
    // The give is tried before the take: if a task that is not the owner could release the mutex,
    // the take after it might succeed too.
    other_give = semGive(m);
    other_take = semTake(m, NO_WAIT);
  };
  TASK_ID t = spawn_fn("other", 100, &other);
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(other_give.load(), ERROR);
  EXPECT_EQ(other_take.load(), ERROR);
  EXPECT_EQ(semGive(m), OK);
  SEM_INFO info{};
  ASSERT_EQ(semInfoGet(m, &info), OK);
  EXPECT_EQ(info.count, 0); // still held once
  EXPECT_EQ(semGive(m), OK);
  ASSERT_EQ(semInfoGet(m, &info), OK);
  EXPECT_EQ(info.count, 1);
  EXPECT_EQ(semGive(m), ERROR); // not owned any more
  semDelete(m);
}

// With host real-time priorities on, the priority a mutex waiter lends reaches
// the owner's host thread and leaves it with the mutex.
TEST(Sem, LentPriorityReachesTheHostThread) {
  {
    int rc = -1;
    // The right to real-time scheduling is tried in a thread of its own, so that a success does
    // not leave the test's thread under SCHED_FIFO.
    std::thread probe([&] {
      sched_param sp{};
      sp.sched_priority = 1;
      rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    });
    probe.join();
    if (rc != 0) GTEST_SKIP() << "no right to host real-time priorities here";
  }
  // Set before the first task is started and removed after the last one is joined, so it covers
  // all three tasks and no later test.
  setenv("LOGGER_RT_PRIO", "1", 1);
  SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  std::atomic<int> held{0}, lent_policy{-1}, lent_prio{-1}, after_policy{-1};
  std::atomic<int> high_cores{-1}, high_core{-1}, lent_cores{-1};
  // Returns how many cores the calling thread may run on, or -1 on failure. If an address is given
  // it receives the highest allowed core, which is the only one when the count is 1.
  auto cores = [](int* one) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int c = 0; c < CPU_SETSIZE && one; c++)
      if (CPU_ISSET(c, &set)) *one = c;
    return CPU_COUNT(&set);
  };
  auto low = [&] {
    semTake(m, WAIT_FOREVER);
    held = 1;
    // The owner keeps the mutex until a waiter shows up, since there is no lent priority to read
    // before that. Policy and priority are read once while holding and the policy again after the
    // give, to see the loan end.
    SEM_INFO info{};
    while (semInfoGet(m, &info) == OK && info.numTasks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int policy = -1;
    sched_param sp{};
    pthread_getschedparam(pthread_self(), &policy, &sp);
    lent_policy = policy;
    lent_prio = sp.sched_priority;
    lent_cores = cores(nullptr);
    semGive(m);
    pthread_getschedparam(pthread_self(), &policy, &sp);
    after_policy = policy;
  };
  auto high = [&] {
    int one = -1;
    // The cores are read before the take, while this task runs at its own urgency and has not yet
    // waited for the mutex.
    high_cores = cores(&one);
    high_core = one;
    semTake(m, WAIT_FOREVER);
    semGive(m);
  };
  std::atomic<int> mid_cores{-1}, mid_core{-1}, mid_policy{-1};
  auto mid = [&] {
    int one = -1;
    mid_cores = cores(&one);
    mid_core = one;
    int policy = -1;
    sched_param sp{};
    pthread_getschedparam(pthread_self(), &policy, &sp);
    mid_policy = policy;
  };
  TASK_ID md = spawn_fn("tMid", 100, &mid);
  // This task is finished before the other two start, so it cannot influence the loan between
  // them.
  ASSERT_EQ(task_join(md, 5000), OK);
  TASK_ID l = spawn_fn("tLow", 200, &low);
  // The owner must hold the mutex first. If the urgent task took it and gave it back before that,
  // the owner would wait for a waiter that never comes.
  wait_until([&] { return held.load() == 1; });
  TASK_ID h = spawn_fn("tHigh", 10, &high);
  ASSERT_EQ(task_join(l, 5000), OK);
  ASSERT_EQ(task_join(h, 5000), OK);
  unsetenv("LOGGER_RT_PRIO");
  EXPECT_EQ(lent_policy.load(), SCHED_FIFO);
  EXPECT_EQ(lent_prio.load(), 35); // as a task of priority 10 runs
  EXPECT_EQ(after_policy.load(), SCHED_OTHER);
  // An urgent task's real-time thread shares the real-time core; a lent urgency stays put.
  const int rt_core = rtos::host_core_of_rt();
  // A negative number means there is no real-time core to compare with, so the placement checks
  // are left out. The owner must still have more than one core: the loan changes its priority but
  // does not pin it.
  if (rt_core >= 0) {
    EXPECT_EQ(high_cores.load(), 1);
    EXPECT_EQ(high_core.load(), rt_core);
    EXPECT_GT(lent_cores.load(), 1);
    // A task woken by the urgent ones shares their core as an ordinary thread.
    EXPECT_EQ(mid_cores.load(), 1);
    EXPECT_EQ(mid_core.load(), rt_core);
  }
  EXPECT_EQ(mid_policy.load(), SCHED_OTHER);
  semDelete(m);
}

TEST(Sem, CountingSemaphoreReportsCountAndPendingTasks) {
  SEM_ID s = semCCreate(SEM_Q_FIFO, 2);
  SEM_INFO info{};
  ASSERT_EQ(semInfoGet(s, &info), OK);
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(info.numTasks, 0);
  ASSERT_EQ(semTake(s, NO_WAIT), OK);
  ASSERT_EQ(semTake(s, NO_WAIT), OK);
  std::atomic<int> done{0};
  auto waiter = [&] {
    if (semTake(s, WAIT_FOREVER) == OK) done++;
  };
  TASK_ID a = spawn_fn("w1", 100, &waiter);
  TASK_ID b = spawn_fn("w2", 100, &waiter);
  wait_until([&] { return semInfoGet(s, &info) == OK && info.numTasks == 2; });
  // The record was filled by the last poll. Waiting tasks are counted in numTasks and do not push
  // the count below 0.
  EXPECT_EQ(info.count, 0);
  ASSERT_EQ(semGive(s), OK);
  ASSERT_EQ(semGive(s), OK);
  // Of three gives, two are used up by the waiters and the third stays, hence the count of 1 at
  // the end.
  ASSERT_EQ(semGive(s), OK);
  ASSERT_EQ(task_join(a, 5000), OK);
  ASSERT_EQ(task_join(b, 5000), OK);
  EXPECT_EQ(done.load(), 2);
  ASSERT_EQ(semInfoGet(s, &info), OK);
  EXPECT_EQ(info.count, 1);
  EXPECT_EQ(info.numTasks, 0);
  semDelete(s);
}

TEST(Sem, PriorityQueueWakesTheMostUrgentWaiterFirst) {
  SEM_ID s = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  std::vector<int> order;
  SEM_ID order_lock = semMCreate(SEM_Q_PRIORITY);
  auto make = [&](int prio) {
    // The priority is captured by value because the parameter is gone when the task runs; the
    // semaphores and the list are shared by reference.
    return [&, prio] {
      semTake(s, WAIT_FOREVER);
      semTake(order_lock, WAIT_FOREVER);
      order.push_back(prio);
      semGive(order_lock);
      // Each woken task passes the semaphore on, so the single give by the test wakes all three in
      // turn.
      semGive(s);
    };
  };
  auto low = make(200), high = make(10), mid = make(100);
  SEM_INFO info{};
  // The tasks are started one at a time, each seen waiting before the next. The order of arrival
  // is thus 200, 10, 100, and a wake-up in that order would fail the check for 10, 100, 200.
  TASK_ID t1 = spawn_fn("low", 200, &low);
  wait_until([&] { return semInfoGet(s, &info) == OK && info.numTasks == 1; });
  TASK_ID t2 = spawn_fn("high", 10, &high);
  wait_until([&] { return semInfoGet(s, &info) == OK && info.numTasks == 2; });
  TASK_ID t3 = spawn_fn("mid", 100, &mid);
  wait_until([&] { return semInfoGet(s, &info) == OK && info.numTasks == 3; });
  semGive(s);
  for (TASK_ID t : {t1, t2, t3}) ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(order, (std::vector<int>{10, 100, 200}));
  semDelete(s);
  semDelete(order_lock);
}

TEST(Named, ObjectsAreSharedByNameBetweenTasks) {
  SEM_ID a = semOpen("/testSemShared", SEM_TYPE_BINARY, 0, SEM_Q_FIFO, OM_CREATE, nullptr);
  ASSERT_NE(a, nullptr);
  std::atomic<SEM_ID> seen{nullptr};
  std::atomic<MSG_Q_ID> q_seen{nullptr};
  auto opener = [&] {
    seen = semOpen("/testSemShared", SEM_TYPE_BINARY, 0, SEM_Q_FIFO, 0, nullptr);
    semGive(seen);
    q_seen = msgQOpen("/testQShared", 0, 0, 0, 0, nullptr);
  };
  // The queue must exist before the task starts, because the task opens it without OM_CREATE.
  MSG_Q_ID q = msgQOpen("/testQShared", 3, 32, MSG_Q_FIFO, OM_CREATE, nullptr);
  ASSERT_NE(q, nullptr);
  TASK_ID t = spawn_fn("opener", 100, &opener);
  EXPECT_EQ(semTake(a, 5000), OK); // given through the other task's handle
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(seen.load(), a);
  EXPECT_EQ(q_seen.load(), q);
  // Open-only of a missing name, a type clash and an exclusive create are refused.
  EXPECT_EQ(semOpen("/testSemMissing", SEM_TYPE_BINARY, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_NOT_FOUND);
  EXPECT_EQ(semOpen("/testSemShared", SEM_TYPE_MUTEX, 0, 0, OM_CREATE, nullptr), nullptr);
  EXPECT_EQ(semOpen("/testSemShared", SEM_TYPE_BINARY, 0, 0, OM_CREATE | OM_EXCL, nullptr), nullptr);
  EXPECT_EQ(msgQOpen("/testQMissing", 1, 1, 0, 0, nullptr), nullptr);
}

TEST(Named, LastCloseAndUnlinkEndTheObjectOnlyWhenNobodyHasItOpen) {
  MSG_Q_ID a = msgQOpen("/testQLife", 2, 8, 0, OM_CREATE | OM_DELETE_ON_LAST_CLOSE, nullptr);
  MSG_Q_ID b = msgQOpen("/testQLife", 0, 0, 0, 0, nullptr);
  ASSERT_EQ(a, b);
  // Both opens returned the same id, so closing is a matter of counting: two opens need two
  // closes, whichever variable is passed.
  ASSERT_EQ(msgQClose(a), OK);
  EXPECT_EQ(msgQNumMsgs(b), 0); // still open once
  ASSERT_EQ(msgQClose(b), OK);
  EXPECT_EQ(msgQNumMsgs(b), ERROR); // the last close ended it
  EXPECT_EQ(msgQOpen("/testQLife", 0, 0, 0, 0, nullptr), nullptr);

  SEM_ID s = semOpen("/testSemLife", SEM_TYPE_COUNTING, 3, 0, OM_CREATE, nullptr);
  // The unlink removes the name at once, while the open handle keeps the object and its count of
  // 3.
  ASSERT_EQ(semUnlink("/testSemLife"), OK);
  SEM_INFO info{};
  EXPECT_EQ(semInfoGet(s, &info), OK); // open: it lives on without its name
  EXPECT_EQ(info.count, 3);
  EXPECT_EQ(semOpen("/testSemLife", SEM_TYPE_COUNTING, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(semUnlink("/testSemLife"), ERROR);
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_NOT_FOUND);
  // Close belongs to objects opened by name; one made with a create call is refused.
  SEM_ID unnamed = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  EXPECT_EQ(semClose(unnamed), ERROR);
}

TEST(Ids, InvalidAndStaleIdsAreRefusedNotFollowed) {
  SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_FULL);
  ASSERT_EQ(semDelete(s), OK);
  MSG_Q_ID q = msgQCreate(1, 1, 0);
  ASSERT_EQ(msgQDelete(q), OK);
  // These values never came from a create call. Reading memory through them could crash, so the
  // refusal has to come before the id is used as an address.
  SEM_ID bogus_sem = reinterpret_cast<SEM_ID>(uintptr_t{0xDEADBEEF});
  MSG_Q_ID bogus_q = reinterpret_cast<MSG_Q_ID>(uintptr_t{0x12345678});
  char b[4];
  // The calls are wrapped in functions so that each runs inside the loop and its error code is
  // read before the next call can change it.
  struct Call { const char* what; std::function<int()> fn; } calls[] = {
      {"semTake null", [] { return semTake(nullptr, NO_WAIT); }},
      {"semGive stale", [&] { return semGive(s); }},
      {"semTake bogus", [&] { return semTake(bogus_sem, NO_WAIT); }},
      {"semDelete stale", [&] { return semDelete(s); }},
      {"msgQSend stale", [&] { return msgQSend(q, "x", 1, NO_WAIT, 0); }},
      {"msgQReceive bogus", [&] { return static_cast<int>(msgQReceive(bogus_q, b, 4, NO_WAIT)); }},
      {"msgQNumMsgs null", [] { return msgQNumMsgs(nullptr); }},
      {"taskActivate bogus", [] { return taskActivate(0x7777); }},
      {"eventSend bogus", [] { return eventSend(0x7777, 1); }},
      {"taskDeleteForce bogus", [] { return taskDeleteForce(0x7777); }},
  };
  for (auto& c : calls) {
    EXPECT_EQ(c.fn(), ERROR) << c.what;
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_ID_ERROR) << c.what;
  }
  // Lookups report failure through their own values, TASK_ID_ERROR and a null name, so they stand
  // outside the table.
  EXPECT_EQ(taskNameToId("noSuchTask"), TASK_ID_ERROR);
  EXPECT_EQ(taskName(0x7777), nullptr);
}

TEST(Sem, DeletingWakesWaitersWithAnError) {
  SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  std::atomic<int> rc{99}, err{0};
  auto waiter = [&] {
    rc = semTake(s, WAIT_FOREVER);
    // The code is read inside the task whose take failed, straight after the call.
    err = errnoGet();
  };
  TASK_ID t = spawn_fn("waiter", 100, &waiter);
  SEM_INFO info{};
  // The delete must find the task waiting. A take that began after it would meet a stale id and
  // report S_objLib_OBJ_ID_ERROR instead.
  wait_until([&] { return semInfoGet(s, &info) == OK && info.numTasks == 1; });
  ASSERT_EQ(semDelete(s), OK);
  ASSERT_EQ(task_join(t, 5000), OK);
  EXPECT_EQ(rc.load(), ERROR);
  EXPECT_EQ(err.load(), S_objLib_OBJ_DELETED);
}

}  // namespace
