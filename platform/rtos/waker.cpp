// The layer's wake-up word on a Linux futex.
#include "waker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace rtos {
namespace {
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

// → 0, or the call's errno; the caller's errno stays as it was (the layer's callers read theirs).
int futex(std::atomic<uint32_t>* word, int op, uint32_t val, const timespec* ts) {
  const int kept = errno;
  const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, val, ts, nullptr, FUTEX_BITSET_MATCH_ANY);
  const int e = r < 0 ? errno : 0;
  errno = kept;
  return e;
}
}  // namespace

// A notice given after the sleeper read seq_ changes it, so the kernel refuses to let the sleeper
// sleep; one given while it sleeps sees sleepers_ (both sides are sequentially consistent).
int Waker::sleep(std::unique_lock<std::mutex>& lk, const timespec* deadline) {
  const uint32_t seen = seq_.load();
  sleepers_.fetch_add(1);
  lk.unlock();
  const int e = deadline ? futex(&seq_, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline) : futex(&seq_, FUTEX_WAIT_PRIVATE, seen, nullptr);
  sleepers_.fetch_sub(1);
  lk.lock();
  return e;
}

void Waker::wait(std::unique_lock<std::mutex>& lk) { (void)sleep(lk, nullptr); }

bool Waker::wait_until(std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point deadline) {
  // The steady clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute times.
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec ts{static_cast<time_t>(ns < 0 ? 0 : ns / 1000000000), static_cast<long>(ns < 0 ? 0 : ns % 1000000000)};
  return sleep(lk, &ts) != ETIMEDOUT;
}

void Waker::notify_all() {
  seq_.fetch_add(1);
  if (sleepers_.load() != 0) (void)futex(&seq_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

}  // namespace rtos
