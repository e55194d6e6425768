// Inside of the layer: the one lock, task control blocks, wait queues and the running count.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "rtos_types.h"
#include "waker.h"

namespace rtos {

struct Tcb;

// Every object of the layer is guarded by this one lock: waits, hand-overs and
// the stepped clock's view of who is running stay consistent without ordering
// rules between objects.
std::mutex& klock();

// The one lock, held for a scope. A task woken meanwhile is told only once the lock is given
// back: told at once, its thread would wake only to block on the lock again (a second switch
// for every hand-over). A wait that gives the lock up inside tells them first (notify_pending).
class Lock : public std::unique_lock<std::mutex> {
public:
  explicit Lock(std::mutex& m) : std::unique_lock<std::mutex>(m) {}
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() {
    if (owns_lock()) unlock();
  }
  // Gives the lock back, then tells the tasks woken while it was held.
  void unlock();
};
// notify_later: w is notified once the holder gives klock back (klock held).
void notify_later(Waker* w);
// notify_pending: what notify_later collected is told now, before a wait gives klock up.
void notify_pending();

enum class WakeReason { None, Given, Timeout, Deleted };

// Tasks waiting on one object, by priority (lower number first) or in arrival order.
struct WaitQueue {
  Tcb* head = nullptr;
  bool priority_order = false;
  int count = 0;
  // An inversion-safe mutex's queue: its waiters lend their priority to the owner.
  bool lends = false;
  Tcb* owner = nullptr;
  WaitQueue* held_next = nullptr; // the owner's other lending queues
};

// Everything of a control block a reused slot starts afresh with.
struct TcbState {
  int index = -1;
  uint32_t generation = 0;
  bool used = false;
  bool spawned = false;     // counts as running for the stepped clock
  bool started = false;     // activated
  bool ended = false;
  bool delete_requested = false;
  int outside_blocks = 0;   // nesting of PlatBlockingRegion
  char name[40] = {};
  int priority = 0;
  int effective_priority = 0;
  WaitQueue* held = nullptr; // lending queues of the mutexes this task owns
  int host_prio = -1;        // real-time priority set on the host thread (-1: none)
  bool host_rt_core = false; // the host thread was put on the real-time core
  int options = 0;
  unsigned affinity = 0;
  pthread_t thread{};

  // Wait state, all under klock().
  WaitQueue* waiting_on = nullptr;
  Tcb* wq_next = nullptr;
  bool timed = false;
  uint64_t deadline_tick = 0;
  Tcb* timed_next = nullptr;
  WakeReason wake = WakeReason::None;
  bool blocked = false;
  // One processor in stepped time: the task may run only while it holds it.
  bool in_ready = false;
  Tcb* ready_next = nullptr;

  // Direct hand-over of a message to a waiting receiver.
  void* xfer_buf = nullptr;
  size_t xfer_cap = 0;
  size_t xfer_len = 0;
  // Message a blocked sender offers.
  const void* send_buf = nullptr;
  size_t send_len = 0;
  bool send_urgent = false;

  // Task events.
  uint32_t events = 0;
  uint32_t events_wanted = 0;
  bool events_all = false;

  // Entry.
  long (*entry)(long, long, long, long, long, long, long, long, long, long) = nullptr;
  long args[10] = {};
};

struct Tcb : TcbState {
  // Kept when the slot is reused: a tick or a lock holder that woke the slot's previous task
  // may still be notifying it after giving klock back.
  Waker wakeup;
};

// The calling thread's control block (registered on first use, not counted).
Tcb* self();
Tcb* tcb_lookup(TASK_ID tid); // under klock; nullptr for unknown ids
TASK_ID tcb_id(const Tcb* t);

// Blocks the calling task on q (q may be nullptr for a plain delay) until woken or
// timeout ticks pass (WAIT_FOREVER: none). Never call with NO_WAIT.
WakeReason block(Lock& lk, Tcb* me, WaitQueue* q, _Vx_ticks_t timeout);
// The same with a deadline in host time, for kernel-side threads that must not
// depend on the (possibly stepped) platform clock.
WakeReason block_until(Lock& lk, Tcb* me, WaitQueue* q, std::chrono::steady_clock::time_point deadline);
// Wakes t for reason; the running count moves at once so the stepped clock sees it.
void wake(Tcb* t, WakeReason reason);
// First waiter of q, or nullptr.
inline Tcb* wq_first(WaitQueue* q) { return q->head; }
void wq_wake_all(WaitQueue* q, WakeReason reason);
// Called by the clock with klock held: wakes the waiters whose time is up.
void expire_timeouts(uint64_t now_tick);
// The running count reached 0 and nothing can happen until the next tick.
bool quiescent();
Waker& quiescent_wakeup();
// A task that ended or left the layer's view stops counting as running.
void running_add(int delta);
// Ends the calling thread when a delete was requested (klock not held).
void check_deleted(Tcb* me);
// Stepped time runs tasks one at a time, by priority, as one processor would:
// a released task waits for the processor; a call that readies a more urgent
// task hands the processor over at once. Real time leaves this to the host.
void set_serial_cpu(bool on);
bool serial_cpu();
// The calling task (counted) waits for the processor: after start, after a host call.
void cpu_enter(Lock& lk, Tcb* me);
// The calling task gives the processor up (it ends or goes into a host call).
void cpu_leave(Tcb* me);
// After a call that may have readied a more urgent task.
void cpu_preempt(Lock& lk, Tcb* me);
// taskDelay(0): tasks of the same priority go first.
void cpu_yield(Lock& lk, Tcb* me);
// Marks t ready for the processor (a started task).
void cpu_ready(Tcb* t);
// The effective priority: the task's own, or the most urgent waiter's of a
// mutex it owns when that is more urgent. Follows the task into the wait
// queue it sits in, the ready list, the host thread and, when it waits for an
// inversion-safe mutex itself, that mutex's owner.
void priority_recompute(Tcb* t);
// The owner of a lending queue changes (nullptr: the mutex is free or gone);
// both tasks' priorities are recomputed. Call after the new owner left q.
void lending_owner_set(WaitQueue* q, Tcb* owner);
// Host side of the effective priority (task.cpp): with LOGGER_RT_PRIO=1 the
// host thread's real-time priority follows it.
void host_priority_follow(Tcb* t);

}  // namespace rtos
