// The word a thread of the layer sleeps on while it waits, woken by whoever changed its state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

struct timespec;

namespace rtos {

// Sleeping costs one system call and waking one, and a wake-up nobody sleeps for costs none. A
// condition variable costs a further one per wake-up on this path: its waiter takes the mutex back
// marked as contended, so the next give of the layer's lock calls the kernel although nobody waits.
class Waker {
public:
  // wait: gives lk up, sleeps until notify_all (or returns early), takes lk again. Callers loop
  // on their condition, which they read and change only with lk held.
  void wait(std::unique_lock<std::mutex>& lk);
  // wait_until → false once the deadline in host monotonic time has passed.
  bool wait_until(std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point deadline);
  // notify_all: every thread sleeping here returns; with or without the lock held.
  void notify_all();

private:
  // sleep → 0, or the errno of the kernel's wait (ETIMEDOUT once an absolute deadline passed).
  int sleep(std::unique_lock<std::mutex>& lk, const timespec* deadline);
  std::atomic<uint32_t> seq_{0};      // moves on with every notice; the sleepers' futex word
  std::atomic<uint32_t> sleepers_{0}; // threads between reading seq_ and leaving the kernel
};

}  // namespace rtos
