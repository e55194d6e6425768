// Lock: a named recursive mutex that remembers who holds it; ScopeLock holds one for a block.
#pragma once

#include <atomic>

#include "rtos_types.h"

namespace measure::store {

class Lock {
public:
  static const char* const STR_NONE;  // the owner text while the lock is free

  // Lock: a mutex with priority queuing, priority-inversion safe when asked (every store
  // class asks). Throws "Lock::Lock(): could not create semaphore" when none can be made.
  explicit Lock(bool inversionSafe);
  virtual ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // lock → true when held (waits without limit); the first named take names the owner.
  [[nodiscard]] bool lock(const char* name);
  // unlock → true when given; the last release of a named hold frees the owner text.
  bool unlock();
  // owner → the holder's name, STR_NONE while free (for diagnosis only).
  const char* owner() const { return owner_.load(std::memory_order_relaxed); }

protected:
  SEM_ID semaphore() const { return semaphore_; }

private:
  std::atomic<const char*> owner_;
  unsigned depth_ = 0;  // nested named holds; changed only by the holder
  SEM_ID semaphore_ = nullptr;
};

// Holds a lock for the extent of a block. A failed take holds nothing and releases nothing:
// callers that must not go on without the lock test locked().
class ScopeLock {
public:
  ScopeLock(Lock* lock, const char* name);
  virtual ~ScopeLock();
  ScopeLock(const ScopeLock&) = delete;
  ScopeLock& operator=(const ScopeLock&) = delete;
  // locked → true when the lock is held (false also for a null lock).
  bool locked() const { return lock_ != nullptr; }

private:
  Lock* lock_;
};

}  // namespace measure::store
