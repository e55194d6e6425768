// Store building blocks: recursive named locks, the list's counters and sublists, iterators
// and their limit, a lock that cannot be taken, and the task shape of Runnable.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "list.h"
#include "rtos.h"
#include "runnable.h"
#include "store_fixture.h"
#include "syslog_capture.h"

namespace {

using namespace storetest;

// The Runnable tests wait with taskDelay and a stop time-out, so they need a clock that runs by
// itself rather than one stepped by the test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RealTimeClock);

// An action that counts its own deletions.
std::atomic<int> g_deleted{0};
// The smallest action that can be stored: its value tells the nodes apart and its destructor
// counts. The counter is shared by all tests in the program, so a test that checks it sets it to 0
// first.
struct Item : Action {
  explicit Item(int v) : Action(0, 0, WRITERS_ALL, 0), value(v) {}
  ~Item() override { g_deleted++; }
  uint32_t size() const override { return 4; }
  bool executeFunc(Writer*) override { return true; }
  int value;
};
// Gives -1 for no action, which no test uses as a value. The cast holds because the lists here are
// filled with Item objects only.
int value(Action* a) { return a != nullptr ? static_cast<Item*>(a)->value : -1; }

// Adds the values from "from" up to but not including "to", each charged with 4 bytes, so n nodes
// weigh n * (4 + NODE_CHARGE). A failed assertion leaves only this helper; the calling test goes
// on.
void fill(List<Action>& l, int from, int to) {
  for (int v = from; v < to; v++) ASSERT_TRUE(l.add(new Item(v), 4));
}

TEST(StoreLock, NamedHoldsNestAndTheLastReleaseFreesTheOwner) {
  Lock l(true);
  EXPECT_STREQ(l.owner(), Lock::STR_NONE);
  ASSERT_TRUE(l.lock("outer"));
  ASSERT_TRUE(l.lock("inner"));  // recursive: the first name stays
  EXPECT_STREQ(l.owner(), "outer");
  // The first release only undoes the inner hold. The owner's name goes with the second one, when
  // the depth is back at zero.
  EXPECT_TRUE(l.unlock());
  EXPECT_STREQ(l.owner(), "outer");
  EXPECT_TRUE(l.unlock());
  EXPECT_STREQ(l.owner(), Lock::STR_NONE);
  ASSERT_TRUE(l.lock(nullptr));  // an unnamed hold names no owner
  EXPECT_STREQ(l.owner(), Lock::STR_NONE);
  EXPECT_TRUE(l.unlock());
}

TEST(StoreLock, NoSemaphoreLeftMakesNoLock) {
  SyslogCapture log;
  // Collects every semaphore that can still be made, so that the lock's own creation is sure to
  // fail.
  std::vector<SEM_ID> taken;
  while (SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY)) taken.push_back(s);
  const char* thrown = nullptr;
  try {
    Lock l(true);
  } catch (const char* text) {
    thrown = text;
  }
  // Given back before the first assertion, because a failing ASSERT returns at once and would
  // leave the later tests without semaphores.
  for (SEM_ID s : taken) semDelete(s);
  ASSERT_NE(thrown, nullptr);
  EXPECT_STREQ(thrown, "Lock::Lock(): could not create semaphore");
  EXPECT_TRUE(log.has(155, "Lock::Lock(): could not create semaphore ("));
}

// A list whose semaphore was destroyed under it.
struct BrokenList : List<Action> {
  // After this each take on the list fails with OBJ_ID_ERROR, the reason looked for in the log
  // further down.
  void breakLock() { ASSERT_EQ(semDelete(semaphore()), OK); }
};

TEST(StoreLock, AListWhoseLockCannotBeTakenChangesNothing) {
  SyslogCapture log;
  g_deleted = 0;
  {
    // The lists live in an inner block so that both have been destroyed when the deletions are
    // counted at the end.
    BrokenList l;
    fill(l, 0, 3);
    List<Action> other;
    fill(other, 10, 12);
    // Broken only after filling, since no node could be added any more.
    l.breakLock();
    (void)log.take();
    Item* extra = new Item(99);
    // A refused add does not take over the action, so the caller still owns it and deletes it.
    EXPECT_FALSE(l.add(extra, 4));
    delete extra;
    EXPECT_EQ(l.del(), nullptr);
    EXPECT_EQ(l.removeSublist(2), nullptr);
    EXPECT_FALSE(l.appendAndClearSrc(&other));
    // The reverse direction matters as well: the target's own lock can be taken here, but the
    // source's cannot, so neither list may change.
    EXPECT_FALSE(other.appendAndClearSrc(&l));
    EXPECT_EQ(l.createIterator("List::iterator", false), nullptr);
    l.clear();
    // Clearing without the lock was refused too, so all three nodes are still there and are freed
    // only by the destructor.
    EXPECT_EQ(l.count(), 3u);
    EXPECT_EQ(other.count(), 2u);
    EXPECT_EQ(l.bytes(), 3 * (4 + NODE_CHARGE));
    std::vector<syslog_msg_t> said = log.take();
    bool destroyed = false;
    for (const syslog_msg_t& m : said) {
      destroyed |= std::strstr(m.text, "could not take semaphore (OBJ_ID_ERROR) - object destroyed?") != nullptr;
      // A ScopeLock whose take failed gives nothing back.
      EXPECT_EQ(std::strstr(m.text, "failed to give semaphore"), nullptr) << m.text;
    }
    EXPECT_TRUE(destroyed);
  }
  // One is the refused extra item, three were in the broken list and two in the other, six in all.
  EXPECT_EQ(g_deleted.load(), 1 + 3 + 2) << "a list being destroyed still frees its nodes";
}

// ---- lists -------------------------------------------------------------------------------

TEST(StoreList, CountersFollowAddsAndDels) {
  List<Action> l;
  EXPECT_EQ(l.del(), nullptr);
  EXPECT_FALSE(l.add(nullptr, 4));
  fill(l, 0, 3);
  EXPECT_EQ(l.count(), 3u);
  EXPECT_EQ(l.bytes(), 3 * (4 + NODE_CHARGE));
  for (int v = 0; v < 3; v++) {
    // The taken node and its action both belong to the caller. Deleting the node does not delete
    // the action, and the action has to go first because it is reached through the node.
    Node<Action>* n = l.del();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value(n->action), v);
    EXPECT_EQ(n->nextNode(), nullptr) << "a taken node is unlinked";
    delete n->action;
    delete n;
  }
  // A tail left pointing at the freed last node would make the next add link behind memory that is
  // gone.
  EXPECT_EQ(l.tail(), nullptr) << "a list emptied by del has no tail";
  // The removed count and the peaks describe the list's whole life, so emptying it does not take
  // them back.
  EXPECT_EQ(l.removed(), 3u);
  EXPECT_EQ(l.peakCount(), 3u);
  EXPECT_EQ(l.peakBytes(), 3 * (4 + NODE_CHARGE));
  fill(l, 7, 8);
  EXPECT_EQ(l.head(), l.tail()) << "the next add is head and tail";
  EXPECT_EQ(value(l.head()->action), 7);
}

TEST(StoreList, RemoveSublistTakesTheFirstNodes) {
  struct Case {
    int have;
    uint32_t n;
    uint32_t moved;
  };
  // Asking for more than there is moves what there is: 5 of 3 gives 3. Asking for 0 or from an
  // empty list gives an empty list and not null, which is kept for a lock that cannot be taken.
  const Case cases[] = {{3, 0, 0}, {3, 2, 2}, {3, 3, 3}, {3, 5, 3}, {0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.have << " nodes, n " << c.n);
    List<Action> l;
    fill(l, 0, c.have);
    std::unique_ptr<List<Action>> sub(l.removeSublist(c.n));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->count(), c.moved);
    EXPECT_EQ(sub->bytes(), c.moved * (4 + NODE_CHARGE));
    EXPECT_EQ(l.count(), c.have - c.moved);
    EXPECT_EQ(l.bytes(), (c.have - c.moved) * (4 + NODE_CHARGE));
    EXPECT_EQ(l.removed(), c.moved);
    if (c.moved > 0) {
      // With 3 nodes and n = 2, the sublist holds 0 and 1, and the rest starts at 2. The last
      // moved node has to be cut off from the rest, or both lists would own the same nodes.
      EXPECT_EQ(value(sub->head()->action), 0);
      EXPECT_EQ(value(sub->tail()->action), static_cast<int>(c.moved) - 1);
      EXPECT_EQ(sub->tail()->nextNode(), nullptr);
    }
    // The subtraction is unsigned, but moved is at most have in each row, so it cannot wrap.
    if (c.have - c.moved > 0) EXPECT_EQ(value(l.head()->action), static_cast<int>(c.moved));
    else EXPECT_EQ(l.tail(), nullptr);
    fill(l, 100, 101);  // the rest stays a working list
    EXPECT_EQ(value(l.tail()->action), 100);
  }
}

TEST(StoreList, AppendMovesTheSourcesChainAndKeepsItsRemovedCount) {
  List<Action> dst, src;
  fill(dst, 0, 2);
  fill(src, 2, 5);
  // Takes value 2 out of the source, which leaves 3 and 4. After the append the target holds 0, 1,
  // 3 and 4, hence the count of 4 and the tail value 4.
  delete src.removeSublist(1);  // removed 1
  ASSERT_TRUE(dst.appendAndClearSrc(&src));
  EXPECT_EQ(dst.count(), 4u);
  EXPECT_EQ(dst.bytes(), 4 * (4 + NODE_CHARGE));
  EXPECT_EQ(value(dst.tail()->action), 4);
  EXPECT_EQ(src.count(), 0u);
  EXPECT_EQ(src.bytes(), 0u);
  EXPECT_EQ(src.head(), nullptr);
  // Iterator positions count from the removed nodes, so the count outlives the emptying.
  EXPECT_EQ(src.removed(), 1u);
  EXPECT_TRUE(dst.appendAndClearSrc(&src)) << "an empty source is nothing to do";
  EXPECT_EQ(dst.count(), 4u);
}

// ---- iterators ---------------------------------------------------------------------------

TEST(StoreIterator, HeadAndTailIteratorsStartWhereTheyShould) {
  struct Case {
    bool from_tail;
    int before;      // nodes added before the iterator is made
    int first;       // the first value it hands out
    int32_t at;      // its position after that
  };
  // One node was removed before, so the first node present has position 1. With three nodes at 1
  // to 3, a tail iterator starts behind the last of them and hands out the next added one at 1 + 3
  // = 4.
  const Case cases[] = {
      {false, 3, 0, 1},  // head: the head first, without moving; 1 after the removed one below
      {false, 0, 10, 1},
      {true, 3, 10, 1 + 3},   // tail: the node after the present tail
      {true, 0, 10, 1},       // tail on an empty list: the first node added later, unmoved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.from_tail ? "tail" : "head") << " with " << c.before);
    List<Action> l;
    fill(l, 90, 91);
    delete l.removeSublist(1);  // positions count from removed (1)
    fill(l, 0, c.before);
    std::unique_ptr<Iterator<Action>> it(l.createIterator(c.from_tail ? "List::tailIterator" : "List::iterator",
                                                          c.from_tail));
    ASSERT_NE(it, nullptr);
    // These iterators have nothing ahead of them yet. The empty answer must not move or end them,
    // for the nodes added next still have to be handed out from the first one on.
    if (c.before == 0 || c.from_tail) {
      EXPECT_EQ(it->next(), nullptr);
    }
    fill(l, 10, 12);
    EXPECT_EQ(value(it->next()), c.first);
    EXPECT_EQ(it->position(), c.at);
    const int second = value(it->next());
    // Only the head iterator on a filled list goes on among the old nodes, from 0 to 1; the other
    // three go from 10 to 11.
    EXPECT_EQ(second, c.first == 0 ? 1 : 11);
    EXPECT_EQ(it->position(), c.at + 1);
  }
}

TEST(StoreIterator, SixteenPerListAndOneMoreOnceOneIsGone) {
  SyslogCapture log;
  List<Action> l;
  // Declared after the list, so the iterators are destroyed before it and can still take
  // themselves off its register.
  std::vector<std::unique_ptr<Iterator<Action>>> its;
  for (unsigned i = 0; i < LIST_ITERATORS_MAX; i++) {
    its.emplace_back(l.createIterator("List::iterator", false));
    ASSERT_NE(its.back(), nullptr);
  }
  EXPECT_EQ(l.createIterator("List::tailIterator", true), nullptr);
  EXPECT_TRUE(log.has(155, "List::tailIterator(): Already assigned the maximum number of iterators! 16"));
  // Destroying any one iterator frees its place, not just the last one made: 16 become 15, and the
  // next request succeeds.
  its.erase(its.begin() + 3);
  EXPECT_EQ(l.iteratorCount(), 15u);
  its.emplace_back(l.createIterator("List::iterator", false));
  EXPECT_NE(its.back(), nullptr);
}

TEST(StoreIterator, ClearingInvalidatesRegisteredIterators) {
  SyslogCapture log;
  g_deleted = 0;
  // Made on the heap so that the list can be deleted while its iterator lives on.
  auto* l = new List<Action>;
  fill(*l, 0, 2);
  std::unique_ptr<Iterator<Action>> it(l->createIterator("List::iterator", false));
  EXPECT_EQ(value(it->next()), 0);
  delete l;  // the destructor clears
  EXPECT_TRUE(log.has(154, "dangling references to this deleted list will persist!"));
  EXPECT_EQ(g_deleted.load(), 2);
  // The list marked its registered iterators on clearing, so this one answers null instead of
  // following its pointer to a freed node.
  EXPECT_FALSE(it->valid());
  EXPECT_EQ(it->next(), nullptr);
  it.reset();  // touches nothing of the deleted list (AddressSanitizer would say so)
}

// ---- Runnable ----------------------------------------------------------------------------

// A task that counts its calls; taskMain blocks on gate when it is set, and ends after limit calls.
struct Counter : Runnable {
  // Written by the task and read by the test, hence atomic.
  std::atomic<int> started{0}, mains{0}, stopped{0};
  std::atomic<TASK_ID> ran_as{0};
  std::atomic<bool> inside{false};  // taskMain has been entered
  SEM_ID gate = nullptr;
  // Far more calls than a test makes, so by default the task runs until it is stopped.
  int limit = 1 << 30;
  // The task must have ended before this part of the object is gone, because it calls the
  // overridden methods and uses the members here. Stopping only in the base class would come too
  // late.
  ~Counter() override { (void)taskStop(WAIT_FOREVER); }
  void taskStartCallback() override { started++, ran_as = taskIdSelf(); }
  bool taskMain() override {
    inside = true;
    if (gate != nullptr) (void)semTake(gate, WAIT_FOREVER);
    else taskDelay(1);
    // With a limit of 3 the calls return true, true and false, so taskMain runs exactly three
    // times.
    return ++mains < limit;
  }
  void taskStopCallback() override { stopped++; }
};

TEST(StoreRunnable, RunsCallbacksInItsTaskAndRefusesASecondStart) {
  SyslogCapture log;
  Counter c;
  ASSERT_TRUE(c.taskStart("r_StoreTest", 150, 8192, 0, 0));
  // Read before the stop, after which taskId gives TASK_ID_ERROR.
  const TASK_ID tid = c.taskId();
  EXPECT_FALSE(c.taskStart("r_StoreTest2", 150, 8192, 0, 0));
  EXPECT_TRUE(log.has(155, "Runnable(): tried starting task (r_StoreTest2) twice!"));
  // Waits for the task's end, so the counters compared below can no longer change.
  EXPECT_TRUE(c.taskStop(WAIT_FOREVER));
  EXPECT_EQ(c.started.load(), 1);
  EXPECT_EQ(c.stopped.load(), 1);
  EXPECT_EQ(c.ran_as.load(), tid);
  EXPECT_EQ(c.taskId(), TASK_ID_ERROR);
  EXPECT_TRUE(log.has(159, "Runnable task is going to shutdown!"));
}

TEST(StoreRunnable, StopGivesTrueAtOnceForAnEndedTaskAndFalseOnItsTimeOut) {
  Counter ended;
  ended.limit = 3;
  ASSERT_TRUE(ended.taskStart("r_StoreEnds", 150, 8192, 0, -1));
  const TASK_ID tid = ended.taskId();
  // Such a short task may have ended before its id was read. There is then nothing to wait for,
  // and the id would not be valid.
  if (tid != TASK_ID_ERROR) {
    ASSERT_EQ(taskWait(tid, WAIT_FOREVER), OK);
  }
  EXPECT_EQ(ended.mains.load(), 3);
  EXPECT_TRUE(ended.taskStop(0)) << "no task runs any more";
  // The call count is already 3, so the restarted task counts to 4, which is not below the limit,
  // and ends after a single call.
  EXPECT_TRUE(ended.taskStart("r_StoreEnds", 150, 8192, 0, -1)) << "an ended task may start again";
  EXPECT_TRUE(ended.taskStop(WAIT_FOREVER));

  Counter stuck;
  stuck.gate = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  ASSERT_TRUE(stuck.taskStart("r_StoreStuck", 150, 8192, 0, 1));
  while (!stuck.inside) taskDelay(1);
  // The wait of 20 ticks runs out because the task is still held by the gate. The request to stop
  // stays in force all the same, as the check of isRunning shows.
  EXPECT_FALSE(stuck.taskStop(20)) << "the task waits inside taskMain";
  EXPECT_FALSE(stuck.isRunning());
  // Lets the waiting taskMain return. It returns true, as the limit is far off, so it is the
  // earlier stop request that keeps a second call from being made.
  ASSERT_EQ(semGive(stuck.gate), OK);
  EXPECT_TRUE(stuck.taskStop(WAIT_FOREVER));
  EXPECT_EQ(stuck.mains.load(), 1) << "stopping is tested between two taskMain calls";
  // Deleted only once the task has ended, because until then the task may still be using it.
  semDelete(stuck.gate);
}

}  // namespace
