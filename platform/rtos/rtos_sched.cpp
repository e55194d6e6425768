// The layer's scheduler core: one lock, wait queues by priority or arrival, time-outs, running count.
#include "rtos_sched.h"

#include "clock_internal.h"

namespace rtos {

namespace {
std::mutex g_klock;
// Condition variables to notify once klock is given back; a full list notifies at once.
constexpr int DEFERRED_MAX = 64;
Waker* g_deferred[DEFERRED_MAX];
int g_deferred_count = 0;
int g_running = 0;   // spawned tasks not blocked in the layer
Tcb* g_timed = nullptr; // blocked tasks with a deadline, earliest first

bool counted(const Tcb* t) { return t->spawned && t->started && !t->ended && t->outside_blocks == 0; }

bool g_serial = false;
Tcb* g_cpu = nullptr;     // the task holding the processor in stepped time
Tcb* g_ready = nullptr;   // tasks waiting for it, most urgent first, in arrival order among equals

bool needs_cpu(const Tcb* t) { return g_serial && counted(t); }

void ready_insert(Tcb* t) {
  if (t->in_ready || g_cpu == t) return;
  Tcb** pp = &g_ready;
  while (*pp && (*pp)->effective_priority <= t->effective_priority) pp = &(*pp)->ready_next;
  t->ready_next = *pp;
  *pp = t;
  t->in_ready = true;
}

void dispatch() {
  if (g_cpu || !g_ready) return;
  Tcb* t = g_ready;
  g_ready = t->ready_next;
  t->ready_next = nullptr;
  t->in_ready = false;
  g_cpu = t;
  notify_later(&t->wakeup);
}

void wait_cpu(Lock& lk, Tcb* me) {
  notify_pending();
  while (g_cpu != me) me->wakeup.wait(lk);
}

void wq_insert(WaitQueue* q, Tcb* t) {
  Tcb** pp = &q->head;
  if (q->priority_order) {
    while (*pp && (*pp)->effective_priority <= t->effective_priority) pp = &(*pp)->wq_next;
  } else {
    while (*pp) pp = &(*pp)->wq_next;
  }
  t->wq_next = *pp;
  *pp = t;
  q->count++;
}

void wq_remove(WaitQueue* q, Tcb* t) {
  for (Tcb** pp = &q->head; *pp; pp = &(*pp)->wq_next) {
    if (*pp == t) {
      *pp = t->wq_next;
      t->wq_next = nullptr;
      q->count--;
      return;
    }
  }
}

void timed_insert(Tcb* t) {
  Tcb** pp = &g_timed;
  while (*pp && (*pp)->deadline_tick <= t->deadline_tick) pp = &(*pp)->timed_next;
  t->timed_next = *pp;
  *pp = t;
  t->timed = true;
}

void timed_remove(Tcb* t) {
  if (!t->timed) return;
  for (Tcb** pp = &g_timed; *pp; pp = &(*pp)->timed_next) {
    if (*pp == t) {
      *pp = t->timed_next;
      break;
    }
  }
  t->timed_next = nullptr;
  t->timed = false;
}

// A deleted task parks here for the rest of the process: unwinding a host
// thread from inside a blocking call is not safe with C++ frames on its stack.
[[noreturn]] void park_forever(Lock& lk, Tcb* me) {
  cpu_leave(me);
  if (counted(me)) running_add(-1);
  me->ended = true;
  notify_pending();
  for (;;) me->wakeup.wait(lk);
}
}  // namespace

std::mutex& klock() { return g_klock; }

void notify_later(Waker* w) {
  for (int i = 0; i < g_deferred_count; i++)
    if (g_deferred[i] == w) return;
  if (g_deferred_count == DEFERRED_MAX) {
    w->notify_all();
    return;
  }
  g_deferred[g_deferred_count++] = w;
}

void notify_pending() {
  for (int i = 0; i < g_deferred_count; i++) g_deferred[i]->notify_all();
  g_deferred_count = 0;
}

void Lock::unlock() {
  Waker* told[DEFERRED_MAX];
  const int n = g_deferred_count;
  for (int i = 0; i < n; i++) told[i] = g_deferred[i];
  g_deferred_count = 0;
  std::unique_lock<std::mutex>::unlock();
  // Every wake-up word told here lives for the process: the control blocks' are never
  // destroyed (a reused slot keeps its own), the quiescent notice's is never destroyed either.
  for (int i = 0; i < n; i++) told[i]->notify_all();
}
// Never destroyed: a task may still tell it while the process runs its static destructors.
Waker& quiescent_wakeup() {
  static Waker* const w = new Waker;
  return *w;
}
bool quiescent() { return g_running == 0; }

void running_add(int delta) {
  g_running += delta;
  if (g_running <= 0) {
    g_running = 0;
    notify_later(&quiescent_wakeup());
  }
}

WakeReason block(Lock& lk, Tcb* me, WaitQueue* q, _Vx_ticks_t timeout) {
  if (me->delete_requested) park_forever(lk, me);
  if (q) wq_insert(q, me);
  me->waiting_on = q;
  me->blocked = true;
  me->wake = WakeReason::None;
  if (q && q->lends && q->owner) priority_recompute(q->owner);
  if (timeout != WAIT_FOREVER) {
    me->deadline_tick = clock_tick_locked() + static_cast<uint64_t>(timeout);
    timed_insert(me);
  }
  if (counted(me)) running_add(-1);
  cpu_leave(me);
  notify_pending();
  while (me->wake == WakeReason::None) me->wakeup.wait(lk);
  if (needs_cpu(me)) wait_cpu(lk, me);
  WakeReason r = me->wake;
  me->wake = WakeReason::None;
  me->blocked = false;
  if (me->delete_requested) park_forever(lk, me);
  return r;
}

WakeReason block_until(Lock& lk, Tcb* me, WaitQueue* q, std::chrono::steady_clock::time_point deadline) {
  if (me->delete_requested) park_forever(lk, me);
  if (q) wq_insert(q, me);
  me->waiting_on = q;
  me->blocked = true;
  me->wake = WakeReason::None;
  if (q && q->lends && q->owner) priority_recompute(q->owner);
  if (counted(me)) running_add(-1);
  cpu_leave(me);
  notify_pending();
  while (me->wake == WakeReason::None) {
    if (!me->wakeup.wait_until(lk, deadline) && me->wake == WakeReason::None)
      wake(me, WakeReason::Timeout);
  }
  if (needs_cpu(me)) wait_cpu(lk, me);
  WakeReason r = me->wake;
  me->wake = WakeReason::None;
  me->blocked = false;
  if (me->delete_requested) park_forever(lk, me);
  return r;
}

void wake(Tcb* t, WakeReason reason) {
  if (!t->blocked || t->wake != WakeReason::None) return;
  WaitQueue* q = t->waiting_on;
  if (q) wq_remove(q, t);
  t->waiting_on = nullptr;
  // A waiter that leaves (given, timed out, deleted) lends nothing any more.
  if (q && q->lends && q->owner) priority_recompute(q->owner);
  timed_remove(t);
  t->wake = reason;
  if (counted(t)) running_add(+1);
  if (needs_cpu(t)) {
    ready_insert(t);
    dispatch();
  }
  notify_later(&t->wakeup);
}

void set_serial_cpu(bool on) { g_serial = on; }
bool serial_cpu() { return g_serial; }

void cpu_ready(Tcb* t) {
  if (!needs_cpu(t)) return;
  ready_insert(t);
  dispatch();
}

void cpu_enter(Lock& lk, Tcb* me) {
  if (!needs_cpu(me)) return;
  cpu_ready(me);
  wait_cpu(lk, me);
}

void cpu_leave(Tcb* me) {
  if (g_cpu != me) return;
  g_cpu = nullptr;
  dispatch();
}

void cpu_preempt(Lock& lk, Tcb* me) {
  if (g_cpu != me || !g_ready || g_ready->effective_priority >= me->effective_priority) return;
  g_cpu = nullptr;
  ready_insert(me);
  dispatch();
  wait_cpu(lk, me);
}

void cpu_yield(Lock& lk, Tcb* me) {
  if (g_cpu != me || !g_ready) return;
  g_cpu = nullptr;
  ready_insert(me);
  dispatch();
  wait_cpu(lk, me);
}

void wq_wake_all(WaitQueue* q, WakeReason reason) {
  while (q->head) wake(q->head, reason);
}

void expire_timeouts(uint64_t now_tick) {
  while (g_timed && g_timed->deadline_tick <= now_tick) wake(g_timed, WakeReason::Timeout);
}

namespace {
constexpr int LENDING_DEPTH_MAX = 64; // a chain of owners waiting on owners; a cycle is a deadlock anyway

void ready_remove(Tcb* t) {
  for (Tcb** pp = &g_ready; *pp; pp = &(*pp)->ready_next) {
    if (*pp == t) {
      *pp = t->ready_next;
      break;
    }
  }
  t->ready_next = nullptr;
  t->in_ready = false;
}

int lent_priority(const Tcb* t) {
  int p = t->priority;
  for (const WaitQueue* q = t->held; q; q = q->held_next)
    if (q->head && q->head->effective_priority < p) p = q->head->effective_priority;
  return p;
}

void recompute(Tcb* t, int depth) {
  int prio = lent_priority(t);
  if (t->effective_priority == prio) return;
  t->effective_priority = prio;
  if (t->in_ready) {
    ready_remove(t);
    ready_insert(t);
  }
  host_priority_follow(t);
  WaitQueue* q = t->waiting_on;
  if (!q) return;
  if (q->priority_order) {
    wq_remove(q, t);
    wq_insert(q, t);
  }
  if (q->lends && q->owner && depth < LENDING_DEPTH_MAX) recompute(q->owner, depth + 1);
}

void held_remove(Tcb* t, WaitQueue* q) {
  for (WaitQueue** pp = &t->held; *pp; pp = &(*pp)->held_next) {
    if (*pp == q) {
      *pp = q->held_next;
      break;
    }
  }
  q->held_next = nullptr;
}
}  // namespace

void priority_recompute(Tcb* t) { recompute(t, 0); }

void lending_owner_set(WaitQueue* q, Tcb* owner) {
  if (!q->lends) return;
  Tcb* old = q->owner;
  if (old != owner) {
    if (old) held_remove(old, q);
    q->owner = owner;
    if (owner) {
      q->held_next = owner->held;
      owner->held = q;
    }
  }
  // Every arrival and departure of a waiter already brought the owner's priority up to date,
  // so handing over a queue nobody waits on changes no one's priority.
  if (!q->head) return;
  if (old && old != owner) priority_recompute(old);
  if (owner) priority_recompute(owner);
}

void check_deleted(Tcb* me) {
  Lock lk(g_klock);
  if (me->delete_requested) park_forever(lk, me);
}

}  // namespace rtos
