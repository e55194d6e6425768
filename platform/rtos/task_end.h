// Inside of the layer: tasks waiting for another task's end (taskWait).
#pragma once

namespace rtos {
struct Tcb;
// Under klock: t has ended or is being deleted; every taskWait on it returns.
void task_end_wake(Tcb* t);
}  // namespace rtos
