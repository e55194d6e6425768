// The task "r_sblk_task": woken every second (every 5 ms after a lap trigger), it runs the
// status-block checks of both loggings and paces the periodic refresh.
#include <cerrno>

#include "errno_text.h"
#include "sb_version.h"
#include "sblk_internal.h"
#include "syslog.h"
#include "task.h"

namespace {
long sblk_task(long, long, long, long, long, long, long, long, long, long) {
  SbState& g = sb_state();
  for (int page = 0; page < SB_PAGES; page++) sb_init(page);
  g.wake = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (g.wake == nullptr) syslogx(MEAS_LOG18_ERR, "sblk_task: sblk semaphore creation failed!!!");
  syslogx(MEAS_LOG18_DEBUG, "sblk_task: init:");
  (void)semGive(g.started);
  if (g.wake == nullptr) return 0;
  for (;;) {
    if (semTake(g.wake, WAIT_FOREVER) != OK) continue;
    sblk_run_check();
  }
}
}  // namespace

int sblk_task_init(const char* name, int priority, int stack) {
  SbState& g = sb_state();
  if (g.running) return 1;
  if (g.started == nullptr) g.started = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (g.entry == nullptr) g.entry = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (g.queue_lock == nullptr) g.queue_lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (g.started == nullptr || g.entry == nullptr || g.queue_lock == nullptr) {
    syslogx(MEAS_LOG18_ERR, "sblk_task_init(): semaphore creation failed (%s)", errno_text(errnoGet()));
    return 0;
  }
  sb_version_ini();  // the task's first pass already asks the connected units
  if (taskSpawn(name, priority, VX_FP_TASK, static_cast<size_t>(stack), sblk_task) == TASK_ID_ERROR) {
    syslogx(MEAS_LOG18_ERR, "sblk_task_init(): cannot spawn %s (%s)", name, errno_text(errnoGet()));
    return 0;
  }
  (void)semTake(g.started, WAIT_FOREVER);
  g.running = true;
  return 1;
}
