// Runnable: task start under the object's lock, the launcher's loop, the stop with a time-out.
#include "runnable.h"

#include "errno_text.h"

#include "store_config.h"
#include "syslog.h"
#include "task.h"

namespace measure::store {

namespace {
// The affinity mask is a 32-bit word with one bit per core.
constexpr int AFFINITY_CORES = 32;
}

Runnable::Runnable() : lock_(true) {}

// When the derived destructor has already stopped the task, the id is TASK_ID_ERROR and this
// returns at once.
Runnable::~Runnable() { (void)taskStop(WAIT_FOREVER); }

bool Runnable::taskStart(const char* name, int priority, size_t stackSize, int options, int processor) {
  ScopeLock sl(&lock_, "Runnable::taskStart");
  if (taskId() != TASK_ID_ERROR) {
    syslogx(LOG_ERR, "Runnable(): tried starting task (%s) twice!", name ? name : "");
    return false;
  }
  // Must be true before the task is activated, or the launcher's first isRunning() would end the
  // loop before any taskMain().
  running_.store(true, std::memory_order_release);
  // Created, named and then activated: the id is known before the task can end and clear it.
  const TASK_ID tid = taskCreate(name, priority, options, stackSize, taskLauncher, reinterpret_cast<long>(this),
                                 static_cast<long>(processor));
  if (tid == TASK_ID_ERROR) {
    syslogx(LOG_ERR, "Runnable(): start of task (%s) failed! errno %d", name ? name : "", errnoGet());
    running_.store(false, std::memory_order_release);
    return false;
  }
  taskId_.store(tid, std::memory_order_release);
  if (taskActivate(tid) != OK) {
    syslogx(LOG_ERR, "Runnable(): start of task (%s) failed! errno %d", name ? name : "", errnoGet());
    (void)taskDeleteForce(tid);
    // Both fields go back to their idle values so that a later taskStart() is possible.
    taskId_.store(TASK_ID_ERROR, std::memory_order_release);
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

long Runnable::taskLauncher(long runnable, long processor, long, long, long, long, long, long, long, long) {
  auto* self = reinterpret_cast<Runnable*>(runnable);
  // A processor of -1 leaves the affinity as it is; core 3 gives the mask 8. Task id 0 means the
  // calling task.
  if (processor >= 0 && processor < AFFINITY_CORES) (void)taskCpuAffinitySet(0, 1u << processor);
  self->taskStartCallback();
  // A stop request is noticed only between calls, so taskMain() is never cut short and a long call
  // delays the stop.
  while (self->isRunning() && self->taskMain()) {
  }
  syslogx(LOG_DEBUG, "Runnable task is going to shutdown!");
  self->taskStopCallback();
  // This must be the last access to the object: once the id reads TASK_ID_ERROR, taskStop()
  // returns without waiting and the owner may destroy it.
  self->taskId_.store(TASK_ID_ERROR, std::memory_order_release);
  return 0;
}

bool Runnable::taskStop(_Vx_ticks_t timeout) {
  {
    ScopeLock sl(&lock_, "Runnable::taskStop");  // a concurrent taskStart has finished
  }
  const TASK_ID tid = taskId();
  if (tid == TASK_ID_ERROR) return true;
  running_.store(false, std::memory_order_release);
  // On a time-out the result is false, but the request stands and the task still ends after its
  // current taskMain().
  return taskWait(tid, timeout) == OK;
}

}  // namespace measure::store
