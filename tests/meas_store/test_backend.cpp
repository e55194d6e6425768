// The backend in stepped time: the start phase, trimming behind the slowest writer, late
// subscribers at the tail, dead and oversize writers dropped, and the flushed query by type.
#include <gtest/gtest.h>

#include "../frame/unit_env.h"
#include "backend.h"
#include "record_env.h"

namespace {

using namespace recordtest;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));

// A writer the test drives: it takes actions from the backend only when told.
struct Reader : TestWriter {
  explicit Reader(Backend* b, uint8_t type = WRITER_BFS) : TestWriter(type, 1, WRITER_ID_NONE), backend(b) {
    EXPECT_TRUE(b->registerWriter(this));
  }
  // take → actions executed now.
  int take() {
    int n = 0;
    while (Action* a = backend->next(this)) {
      (void)run(a);
      n++;
    }
    (void)backend->next(this);  // what it holds is done
    return n;
  }
  Backend* backend;
};

void add(Backend& b, int n) {
  for (int i = 0; i < n; i++) {
    auto* a = new ActionFlushDir();
    ASSERT_TRUE(b.add(a, a->size()));
  }
}

struct BackendTest : ::testing::Test {
  void TearDown() override { while_stepping([this] { delete b; }); }
  Backend* b = new Backend(1);
};

TEST_F(BackendTest, NothingIsDroppedInTheStartPhaseAndOnlyTheLastActionStaysWithoutWriters) {
  add(*b, 5);
  step_ms(20000);
  EXPECT_TRUE(b->inStartPhase());
  EXPECT_EQ(b->count(), 5u);
  step_ms(5300);
  EXPECT_FALSE(b->inStartPhase());
  EXPECT_EQ(b->count(), 1u);
  add(*b, 3);
  step_ms(200);
  EXPECT_EQ(b->count(), 1u);
}

TEST_F(BackendTest, EarlySubscribersSeeEverythingLateOnesStartAtTheTail) {
  add(*b, 4);
  auto* early = new Reader(b);
  ASSERT_TRUE(b->subscribeData(early));
  EXPECT_FALSE(b->isWriterDataFlushed(WRITER_BFS));
  EXPECT_EQ(early->take(), 4);
  EXPECT_TRUE(b->isWriterDataFlushed(WRITER_BFS));
  step_ms(25300);
  add(*b, 2);
  auto* late = new Reader(b, WRITER_USB);
  ASSERT_TRUE(b->subscribeData(late));
  add(*b, 3);
  EXPECT_EQ(late->take(), 3) << "only what came after it subscribed";
  EXPECT_FALSE(b->isWriterDataFlushed(WRITERS_DRIVES)) << "the early writer is behind";
  EXPECT_TRUE(b->isWriterDataFlushed(WRITER_USB));
  EXPECT_EQ(early->take(), 5);
  EXPECT_TRUE(b->isWriterDataFlushed(WRITERS_DRIVES));
  step_ms(200);
  EXPECT_EQ(b->count(), 1u) << "trimmed up to the writers' current action";
}

TEST_F(BackendTest, ADeadWriterGoesAndTheQueueBehindItIsFreed) {
  auto* stuck = new Reader(b);
  ASSERT_TRUE(b->subscribeData(stuck));
  add(*b, 6);
  stuck->dead = true;
  step_ms(25300);
  EXPECT_EQ(stuck->getID(), WRITER_ID_NONE);
  EXPECT_EQ(log_count("that is no longer alive!"), 1);
  // Its position holds the trimming until it has seen it is out.
  EXPECT_EQ(b->count(), 6u);
  b->releaseHeld(stuck);
  step_ms(200);
  EXPECT_EQ(b->count(), 1u);
}

TEST_F(BackendTest, AWriterHoldingBackAnOversizedQueueGoesAfterTenSeconds) {
  step_ms(25300);
  auto* fast = new Reader(b);
  auto* slow = new Reader(b, WRITER_USB);
  ASSERT_TRUE(b->subscribeData(fast));
  ASSERT_TRUE(b->subscribeData(slow));
  for (int i = 0; i < 27; i++) {
    auto* a = new ActionData(0, 0, 0, heap(std::string(1048576, 'x')), 1048576);
    ASSERT_TRUE(b->add(a, a->size()));
  }
  (void)fast->take();
  step_ms(9000);
  EXPECT_NE(slow->getID(), WRITER_ID_NONE) << "not before 10 s";
  step_ms(1500);
  EXPECT_EQ(slow->getID(), WRITER_ID_NONE);
  EXPECT_EQ(log_count("list size exceeded!"), 1);
  EXPECT_NE(fast->getID(), WRITER_ID_NONE);
}

}  // namespace
