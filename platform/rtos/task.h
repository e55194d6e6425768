// Tasks of the RTOS layer: host threads with names, priorities and ids kept in the layer's table.
#pragma once

#include "rtos_types.h"

constexpr int TASK_NAME_MAX = 39;    // characters, without the NUL
constexpr int TASK_TABLE_SIZE = 512;
constexpr int TASK_PRIORITY_MIN = 0; // highest
constexpr int TASK_PRIORITY_MAX = 255;

using FUNCPTR = long (*)(long, long, long, long, long, long, long, long, long, long);

// taskSpawn → the new task's id, or TASK_ID_ERROR (errno set).
TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry,
                  long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0,
                  long a7 = 0, long a8 = 0, long a9 = 0, long a10 = 0);
// taskCreate → the id of a task that waits for taskActivate, or TASK_ID_ERROR.
TASK_ID taskCreate(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry,
                   long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0,
                   long a7 = 0, long a8 = 0, long a9 = 0, long a10 = 0);
// taskActivate → OK or ERROR.
STATUS taskActivate(TASK_ID tid);
// taskDelay(0) yields; taskDelay(n) sleeps n base ticks. → OK or ERROR.
STATUS taskDelay(_Vx_ticks_t ticks);
// taskIdSelf → the calling task's id (a thread not spawned by the layer gets one on first use).
TASK_ID taskIdSelf();
// taskIdVerify → OK when tid names a living task.
STATUS taskIdVerify(TASK_ID tid);
// taskName → the task's name, or nullptr for an unknown id (0 = self).
const char* taskName(TASK_ID tid);
// taskNameToId → the id of the task with exactly this name, or TASK_ID_ERROR.
TASK_ID taskNameToId(const char* name);
// taskPriorityGet / taskPrioritySet → OK or ERROR.
STATUS taskPriorityGet(TASK_ID tid, int* priority);
STATUS taskPrioritySet(TASK_ID tid, int priority);
// taskCpuAffinitySet: mask of processor cores (bit n = core n). → OK or ERROR.
STATUS taskCpuAffinitySet(TASK_ID tid, unsigned mask);
// taskIsReady → true when the task is neither blocked nor suspended.
bool taskIsReady(TASK_ID tid);
// Deleting a task here is cooperative: the task ends at its next layer call
// (at once when it is blocked in one). → OK or ERROR. 0 = self.
STATUS taskDelete(TASK_ID tid);
STATUS taskDeleteForce(TASK_ID tid);
// taskWait: waits at most timeout base ticks (WAIT_FOREVER or any negative value: no limit)
// for the end of task tid; a delete request counts as its end. → OK when the task has ended
// (at once for the id of a task that has already ended), or ERROR: S_objLib_OBJ_TIMEOUT
// (S_objLib_OBJ_UNAVAILABLE for NO_WAIT) while it still runs, S_objLib_OBJ_ID_ERROR for an
// id of 0 or below, S_taskLib_ILLEGAL_OPERATION for the caller itself.
STATUS taskWait(TASK_ID tid, _Vx_ticks_t timeout);

// ---- test and kernel-side interface -----------------------------------------
// Register the calling host thread as a named task that counts as running for
// the stepped clock (the process's main thread uses it).
TASK_ID task_register_self(const char* name, int priority);
// task_self_is_task → true for a spawned or registered task; false for a host thread outside
// the task set (in stepped time such a thread is the one stepping the clock, so it cannot wait).
bool task_self_is_task();
// Marks the calling task as blocked outside the layer (a host call such as a
// socket read) so the stepped clock does not wait for it; keep the region short.
class PlatBlockingRegion {
public:
  PlatBlockingRegion();
  ~PlatBlockingRegion();
  PlatBlockingRegion(const PlatBlockingRegion&) = delete;
  PlatBlockingRegion& operator=(const PlatBlockingRegion&) = delete;
};
// The next creation of a task with exactly this name fails as if the host had
// no room for its thread (S_objLib_OBJ_NO_RESOURCES); nullptr or "" clears.
void task_fail_create(const char* name);
// Number of living tasks spawned by the layer.
int task_count();
// Waits (real time, at most timeout_ms) until the task has ended. → OK or ERROR.
STATUS task_join(TASK_ID tid, int timeout_ms);
