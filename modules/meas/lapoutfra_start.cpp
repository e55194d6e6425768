// The start-up step of the recording position: stored counters, or the wait for an external lap-trigger master.
#include "cfg_system.h"
#include "lapoutfra.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

void LapOutFra_startup() {
  if (LapOutFra_init() != 0) syslogx(147, "initec(): Error LapOutFra_init()");
  if (!cfg_system.ext_laptrigger_master || OUTINGCTR_MODE == 1) {
    LapOutFraState_t s{};
    LapOutFra_getState(&s);
    LapOutFra_initLapOutCnt(s.lap, s.outing);
  }
  if (cfg_system.ext_laptrigger_master && cfg_system.logging_active &&
      taskSpawn(LOF_LTM_TASK_NAME, LOF_LTM_TASK_PRIORITY, 0, LOF_LTM_TASK_STACK, LapOutFra_queryLapOutCntTask) ==
          TASK_ID_ERROR)
    syslogx(147, "main(): start of t_ltmAvail task failed!");
}
