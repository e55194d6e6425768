// Task events: each task's 32-bit register, sent to by others, waited on by its owner.
#include "event.h"

#include <cerrno>

#include "rtos_sched.h"

using namespace rtos;

namespace {
// Lets tasks post bits into one another's event registers and sleep until the wanted bits are
// there. eventReceive records its mask and mode in its own Tcb and blocks; eventSend ORs bits in
// and wakes the owner once satisfied() holds for that mask. Register and mask are touched under
// the kernel lock only.
bool satisfied(const Tcb* t) {
  uint32_t got = t->events & t->events_wanted;
  return t->events_all ? got == t->events_wanted : got != 0;
}
}  // namespace

STATUS eventSend(TASK_ID tid, UINT32 events) {
  Tcb* me = self();
  Lock lk(klock());
  Tcb* t = tid == 0 ? me : tcb_lookup(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  t->events |= events;
  // Wakes only a task asleep in eventReceive. One waiting on an object keeps sleeping with the
  // bits stored, and an empty mask must be ruled out because "all of nothing" would count as
  // satisfied.
  if (t->blocked && !t->waiting_on && t->events_wanted && satisfied(t)) {
    wake(t, WakeReason::Given);
    cpu_preempt(lk, me);
  }
  return OK;
}

STATUS eventReceive(UINT32 events, UINT8 options, _Vx_ticks_t timeout, UINT32* received) {
  Tcb* me = self();
  Lock lk(klock());
  if (options & EVENTS_FETCH) {
    if (received) *received = me->events;
    me->events = 0;
    return OK;
  }
  if (events == 0) {
    errno = S_objLib_OBJ_OPERATION_UNSUPPORTED;
    return ERROR;
  }
  me->events_wanted = events;
  me->events_all = (options & EVENTS_WAIT_ANY) == 0;
  STATUS rc = OK;
  if (!satisfied(me)) {
    if (timeout == NO_WAIT) {
      errno = S_objLib_OBJ_UNAVAILABLE;
      rc = ERROR;
    } else {
      WakeReason r = block(lk, me, nullptr, timeout);
      if (r != WakeReason::Given) {
        errno = r == WakeReason::Timeout ? S_objLib_OBJ_TIMEOUT : S_objLib_OBJ_DELETED;
        rc = ERROR;
      }
    }
  }
  uint32_t got = me->events & events;
  if (received) *received = (options & EVENTS_RETURN_ALL) ? me->events : got;
  // A failed wait reports the bits that did come but leaves them in the register. On success with
  // mask 0x06 and register 0x0F, got is 0x06 and 0x09 stays.
  if (rc == OK) {
    if ((options & EVENTS_RETURN_ALL) && !(options & EVENTS_KEEP_UNWANTED)) me->events = 0;
    else me->events &= ~got;
  }
  // Zero tells eventSend that nobody is waiting for events here.
  me->events_wanted = 0;
  return rc;
}

STATUS eventClear() {
  Tcb* me = self();
  Lock lk(klock());
  me->events = 0;
  return OK;
}
