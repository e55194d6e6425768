// Runnable: the base of every store class that owns a task: start, a loop of taskMain calls,
// cooperative stop.
#pragma once

#include <atomic>
#include <cstddef>

#include "lock.h"
#include "rtos_types.h"

namespace measure::store {

class Runnable {
public:
  Runnable();
  // Stops the task without limit. A derived class stops its task in its own destructor:
  // by the time this one runs, the task could no longer call the derived taskMain.
  virtual ~Runnable();
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  // taskStart → true when the task was spawned; false when one runs already or the spawn
  // failed (both logged). processor: a core to pin the task to, or -1.
  bool taskStart(const char* name, int priority, size_t stackSize, int options, int processor);
  // taskStop → true when no task runs (any more): asks the task to stop and waits at most
  // timeout base ticks (-1: no limit) for its end.
  bool taskStop(_Vx_ticks_t timeout);
  // taskStopAsync: asks the task to stop and returns at once.
  void taskStopAsync() { running_.store(false, std::memory_order_release); }
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  TASK_ID taskId() const { return taskId_.load(std::memory_order_acquire); }

protected:
  virtual void taskStartCallback() {}
  // taskMain → true to be called again; each call paces itself (sleeps or waits inside).
  virtual bool taskMain() = 0;
  virtual void taskStopCallback() {}

private:
  static long taskLauncher(long runnable, long processor, long, long, long, long, long, long, long, long);

  std::atomic<bool> running_{false};
  Lock lock_;
  std::atomic<TASK_ID> taskId_{TASK_ID_ERROR};
};

}  // namespace measure::store
