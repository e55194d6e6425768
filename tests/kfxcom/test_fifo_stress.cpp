// Two tasks through one offline FIFO: every slot arrives once, whole and in order.
#include <gtest/gtest.h>

#include <atomic>

#include "appman.h"
#include "dynkomm.h"
#include "kfxcom_be.h"
#include "task.h"

namespace {

// Through the 64 slots of the FIFO below this makes 200000 / 64 = 3125 trips round the ring.
constexpr uint32_t SLOTS = 200000;
constexpr uint16_t SLOT_SIZE = 16; // sequence number, its complement, twice: a torn slot shows

// This lives on the test's stack and both tasks hold a pointer to it, so the test must not return
// before they end. The handle is set before the tasks start and only read after that.
struct Shared {
  uint32_t handle = 0;
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> faults{0};
};

dynkomm_fifo_t* lookup(uint32_t handle) {
  dynkomm_fifo_t* f = nullptr;
  return dynkomm_get_fifo(handle, &f) == 1 ? f : nullptr;
}

long producer(long arg, long, long, long, long, long, long, long, long, long) {
  auto* s = reinterpret_cast<Shared*>(arg);
  dynkomm_fifo_t* f = lookup(s->handle);
  // i advances only after dynkomm_writedone, so a full FIFO makes the loop try the same number
  // again and none is skipped.
  for (uint32_t i = 0; f != nullptr && i < SLOTS;) {
    uint8_t* slot = dynkomm_write(f);
    if (slot == nullptr) {
      (void)taskDelay(0);
      continue;
    }
    for (int k = 0; k < 2; k++) {
      be_put32(slot + 8 * k, i);
      be_put32(slot + 8 * k + 4, ~i);
    }
    dynkomm_writedone(f);
    i++;
  }
  return 0;
}

long consumer(long arg, long, long, long, long, long, long, long, long, long) {
  auto* s = reinterpret_cast<Shared*>(arg);
  dynkomm_fifo_t* f = lookup(s->handle);
  // The slot is checked before dynkomm_readdone, since after that call the producer may fill it
  // again. expect advances after a mismatch too, so one lost slot shows as a run of faults.
  for (uint32_t expect = 0; f != nullptr && expect < SLOTS;) {
    const uint8_t* slot = dynkomm_read(f);
    if (slot == nullptr) {
      (void)taskDelay(0);
      continue;
    }
    for (int k = 0; k < 2; k++)
      if (be_get32(slot + 8 * k) != expect || be_get32(slot + 8 * k + 4) != ~expect) s->faults++;
    dynkomm_readdone(f);
    expect++;
    s->received.store(expect);
  }
  return 0;
}

TEST(FifoStress, OfflineSlotsCrossBetweenTwoTasksOnceAndInOrder) {
  app_pid = 4;
  ASSERT_EQ(dynkomm_ini(), 1);
  Shared s;
  s.handle = dynkomm_fifo_reserve(app_pid);
  ASSERT_NE(dynkomm_fifo_create_local(s.handle, 0, 64, SLOT_SIZE, DYNKOMM_FLAG_OFFLINE), nullptr);
  TASK_ID c = taskSpawn("t_fifo_consumer", 100, 0, 0, consumer, reinterpret_cast<long>(&s));
  TASK_ID p = taskSpawn("t_fifo_producer", 100, 0, 0, producer, reinterpret_cast<long>(&s));
  ASSERT_NE(c, TASK_ID_ERROR);
  ASSERT_NE(p, TASK_ID_ERROR);
  // Both tasks must have ended before the counters are compared and the FIFO is freed, as they use
  // it without any lock of the test's.
  ASSERT_EQ(task_join(p, 60000), OK);
  ASSERT_EQ(task_join(c, 60000), OK);
  EXPECT_EQ(s.received.load(), SLOTS);
  EXPECT_EQ(s.faults.load(), 0u);
  EXPECT_EQ(dynkomm_read(lookup(s.handle)), nullptr); // nothing extra
  EXPECT_EQ(dynkomm_fifo_free(s.handle), 1);
}

} // namespace
