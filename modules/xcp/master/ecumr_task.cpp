// Instance tasks of both masters: creation with queue and start signal, and the wait for a message or a time-out.
#include "ecumr_task.h"

#include <cstdio>

#include "clock.h"
#include "ecumr_config.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "syslog.h"

// The queue and the semaphore are made before the task, since entry may use both as soon as it is
// spawned. On failure, what was already made stays in *q and *start_sem.
int ecumr_task_create(const ecumr_task_spec_t& s, uint32_t i, FUNCPTR entry, void* arg, MSG_Q_ID* q,
                      SEM_ID* start_sem) {
  const int n = static_cast<int>(i);
  *q = msgQCreate(s.msgs, static_cast<int>(s.msg_size), MSG_Q_FIFO);
  if (*q == nullptr) {
    syslogx(ECUMR_LOG_ERR, "%s(): instance %d: failed to create msgPool", s.fname, n);
    return -1;
  }
  *start_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (*start_sem == nullptr) {
    syslogx(ECUMR_LOG_ERR, "%s(): instance %d: failed to create sem Error!", s.fname, n);
    return -1;
  }
  char name[24];
  std::snprintf(name, sizeof name, "%s%u", s.name_prefix, i);
  if (taskSpawn(name, s.priority, VX_FP_TASK, s.stack, entry, reinterpret_cast<long>(arg)) == TASK_ID_ERROR) {
    syslogx(ECUMR_LOG_ERR, "%s(): instance %d: create %s failed", s.fname, n, name);
    return -1;
  }
  // Blocks start-up until the task gives the semaphore, without a time limit.
  if (semTake(*start_sem, WAIT_FOREVER) != OK) {
    syslogx(ECUMR_LOG_ERR, "%s(): instance %d: failed to create sem Error: %x", s.fname, n,
            static_cast<unsigned>(errnoGet()));
    return -1;
  }
  return 0;
}

int ecumr_task_wait(MSG_Q_ID q, void* buf, size_t size, bool waiting, uint64_t deadline, const char* rx_text) {
  int wait = WAIT_FOREVER;
  if (waiting) {
    // The difference is taken as signed so that a passed deadline turns negative: deadline 100 at
    // tick 103 gives -3 and returns 0 instead of a huge wait.
    int64_t left = static_cast<int64_t>(deadline - tickGet());
    if (left <= 0) return 0;
    wait = static_cast<int>(left);
  }
  if (msgQReceive(q, buf, static_cast<UINT>(size), wait) != ERROR) return 1;
  int e = errnoGet();
  // A time-out is not logged but also returns -1; the next call with the same deadline then
  // returns 0.
  if (e != S_objLib_OBJ_TIMEOUT) SYSLOGX_LIMITED(ECUMR_LOG_ERR, rx_text, e);
  return -1;
}
