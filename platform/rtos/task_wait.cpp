// taskWait: a task waits, in base ticks of the platform clock, for another task's end.
#include <cerrno>

#include "clock_internal.h"
#include "rtos_sched.h"
#include "task.h"
#include "task_end.h"

namespace rtos {
namespace {
// One queue per task slot; a slot's waiters are all woken before the slot can be reused.
WaitQueue* end_waiters() {
  static WaitQueue* const q = new WaitQueue[TASK_TABLE_SIZE];
  return q;
}
}  // namespace

void task_end_wake(Tcb* t) {
  if (t->index < 0 || t->index >= TASK_TABLE_SIZE) return;
  wq_wake_all(&end_waiters()[t->index], WakeReason::Given);
}
}  // namespace rtos

STATUS taskWait(TASK_ID tid, _Vx_ticks_t timeout) {
  if (tid <= 0) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  rtos::Tcb* me = rtos::self();
  rtos::Lock lk(rtos::klock());
  rtos::Tcb* t = rtos::tcb_lookup(tid);
  if (t == nullptr) return OK;
  if (t == me) {
    errno = S_taskLib_ILLEGAL_OPERATION;
    return ERROR;
  }
  const bool forever = timeout == WAIT_FOREVER || timeout < 0;
  const uint64_t deadline = rtos::clock_tick_locked() + static_cast<uint64_t>(forever ? 0 : timeout);
  for (;;) {
    const uint64_t now = rtos::clock_tick_locked();
    if (!forever && now >= deadline) {
      errno = timeout == NO_WAIT ? S_objLib_OBJ_UNAVAILABLE : S_objLib_OBJ_TIMEOUT;
      return ERROR;
    }
    rtos::WaitQueue* q = &rtos::end_waiters()[t->index];
    (void)rtos::block(lk, me, q, forever ? WAIT_FOREVER : static_cast<_Vx_ticks_t>(deadline - now));
    t = rtos::tcb_lookup(tid);
    if (t == nullptr) return OK;
  }
}
