// Lock and ScopeLock over the platform's mutex semaphores.
#include "lock.h"

#include "errno_text.h"
#include "sem.h"
#include "store_config.h"
#include "syslog.h"

namespace measure::store {

// The free state is recognised by this pointer's address, not by its text, so a release must store
// exactly this pointer back.
const char* const Lock::STR_NONE = "none";

Lock::Lock(bool inversionSafe) : owner_(STR_NONE) {
  semaphore_ = semMCreate(SEM_Q_PRIORITY | (inversionSafe ? SEM_INVERSION_SAFE : 0));
  if (semaphore_ == nullptr) {
    syslogx(LOG_ERR, "Lock::Lock(): could not create semaphore (%s)", errno_text(errnoGet()));
    throw "Lock::Lock(): could not create semaphore";
  }
}

Lock::~Lock() {
  // Taking the mutex first waits out a current holder; the delete follows even when that take
  // fails.
  if (semaphore_ == nullptr) return;
  (void)lock("~Lock");
  (void)semDelete(semaphore_);
  semaphore_ = nullptr;
}

bool Lock::lock(const char* name) {
  if (semTake(semaphore_, WAIT_FOREVER) != OK) {
    const int err = errnoGet();
    if (err == S_objLib_OBJ_ID_ERROR) {
      SYSLOGX_LIMITED(LOG_ERR, "Lock::lock(%s): could not take semaphore (OBJ_ID_ERROR) - object destroyed?",
                      name ? name : "");
    } else {
      SYSLOGX_LIMITED(LOG_ERR, "Lock::lock(%s): could not take semaphore (%s) - locked by (%s)", name ? name : "",
                      errno_text(err), owner());
    }
    return false;
  }
  // Runs with the mutex held. A nested take keeps the outer name: lock("a") then lock("b") gives
  // owner "a" and depth 2, and two unlocks bring back STR_NONE. An unnamed take of a free lock is
  // not counted.
  if (name != nullptr && owner() == STR_NONE) owner_.store(name, std::memory_order_relaxed);
  if (owner() != STR_NONE) depth_++;
  return true;
}

bool Lock::unlock() {
  // The hold is counted down before the give: once given, another task may own the lock.
  const unsigned depth = depth_;
  const char* owner_before = owner();
  if (depth > 0) {
    depth_ = depth - 1;
    if (depth_ == 0) owner_.store(STR_NONE, std::memory_order_relaxed);
  }
  if (semGive(semaphore_) != OK) {
    // The give failed, so the count and name taken back above are restored.
    depth_ = depth;
    owner_.store(owner_before, std::memory_order_relaxed);
    SYSLOGX_LIMITED(LOG_ERR, "Lock::unlock(%s): failed to give semaphore (%s)", owner_before, errno_text(errnoGet()));
    return false;
  }
  return true;
}

ScopeLock::ScopeLock(Lock* lock, const char* name) : lock_(nullptr) {
  // lock_ stays null after a failed take, so the destructor gives back only what was taken.
  if (lock != nullptr && lock->lock(name)) lock_ = lock;
}

ScopeLock::~ScopeLock() {
  if (lock_ != nullptr) (void)lock_->unlock();
}

}  // namespace measure::store
