// Timers on the platform clock, expired from the tick and run in the timer task.
#include "timer.h"

#include <cerrno>
#include <mutex>
#include <set>

#include "clock.h"
#include "sem.h"
#include "task.h"

// Keeps timers in a set and runs their routines one at a time in a single task. The tick hook only
// checks whether a timer is due and gives a semaphore; the task then picks due timers, rearms or
// disarms them, and calls their routines. The create, connect, settime, cancel and delete calls
// edit the same set, all under g_lock.
struct rtos_timer {
  clockid_t clk = CLOCK_MONOTONIC;
  timer_routine_t fn = nullptr;
  long arg = 0;
  int64_t due_ns = 0;  // 0: not armed
  int64_t interval_ns = 0;
};

namespace {
std::mutex g_lock;
std::set<rtos_timer*> g_timers;
SEM_ID g_wake = nullptr;
bool g_started = false;

int64_t ts_ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

int64_t clock_ns(clockid_t clk) {
  timespec t{};
  plat_clock_gettime(clk, &t);
  return ts_ns(t);
}

long timer_task(long, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    semTake(g_wake, WAIT_FOREVER);
    for (;;) {
      timer_routine_t fn = nullptr;
      rtos_timer* due = nullptr;
      long arg = 0;
      {
        std::lock_guard<std::mutex> g(g_lock);
        for (rtos_timer* t : g_timers) {
          if (t->due_ns && t->fn && clock_ns(t->clk) >= t->due_ns) {
            due = t;
            fn = t->fn;
            arg = t->arg;
            // The next expiry counts from the previous one, not from now, so periods do not drift
            // and missed ones are made up: due at 100 with interval 10, seen at 125, it runs for
            // 100, 110 and 120 and is left at 130.
            t->due_ns = t->interval_ns ? t->due_ns + t->interval_ns : 0;
            break;
          }
        }
      }
      if (!due) break;
      // Called with g_lock released, since the mutex is not recursive and the routine may itself
      // set or cancel timers.
      fn(due, arg);
    }
  }
  return 0;
}

void on_tick(uint64_t, void*) {
  bool any = false;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (rtos_timer* t : g_timers)
      if (t->due_ns && clock_ns(t->clk) >= t->due_ns) any = true;
  }
  // Gives during one pass merge in the binary semaphore, so the task rescans until nothing is due.
  if (any) semGive(g_wake);
}

// The timer task starts with the first timer, so processes without timers have none.
bool ensure_started() {
  if (g_started) return true;
  g_wake = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (!g_wake || plat_clock_add_tick_hook(on_tick, nullptr) != 0) return false;
  if (taskSpawn("tPlatTimer", 50, 0, 65536, timer_task) == TASK_ID_ERROR) return false;
  g_started = true;
  return true;
}
}  // namespace

int rtos_timer_create(clockid_t clk, timer_id_t* out) {
  if (!out || (clk != CLOCK_REALTIME && clk != CLOCK_MONOTONIC)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (!ensure_started()) {
    errno = EAGAIN;
    return -1;
  }
  auto* t = new rtos_timer;
  t->clk = clk;
  g_timers.insert(t);
  *out = t;
  return 0;
}

int rtos_timer_connect(timer_id_t t, timer_routine_t fn, long arg) {
  std::lock_guard<std::mutex> g(g_lock);
  // The handle is looked up before it is dereferenced; one not in the set gives EINVAL.
  if (!g_timers.count(t) || !fn) {
    errno = EINVAL;
    return -1;
  }
  t->fn = fn;
  t->arg = arg;
  return 0;
}

int rtos_timer_settime(timer_id_t t, int flags, const struct itimerspec* v) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_timers.count(t) || !v) {
    errno = EINVAL;
    return -1;
  }
  int64_t first = ts_ns(v->it_value);
  t->interval_ns = ts_ns(v->it_interval);
  // A zero first expiry disarms, even with TIMER_ABSTIME.
  if (first == 0) t->due_ns = 0;
  else t->due_ns = (flags & TIMER_ABSTIME) ? first : clock_ns(t->clk) + first;
  return 0;
}

int rtos_timer_cancel(timer_id_t t) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_timers.count(t)) {
    errno = EINVAL;
    return -1;
  }
  // A call the task has already picked still runs.
  t->due_ns = 0;
  return 0;
}

int rtos_timer_delete(timer_id_t t) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_timers.erase(t)) {
    errno = EINVAL;
    return -1;
  }
  delete t;
  return 0;
}
