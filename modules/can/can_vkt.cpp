// Start-up of CAN In/Out: the choice of source, the loader task with its drive wait, and the start of both components.
#include "can_vkt.h"

#include <cstdlib>

#include "can_config.h"
#include "canin.h"
#include "canout.h"
#include "canout_conf.h"
#include "clock.h"
#include "drive.h"
#include "filehelp.h"
#include "meas_man.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

namespace {

// A failure of CAN input is logged and does not keep CAN output from starting.
void start_components() {
  if (CanIn_init() == 1) syslogx(CAN_LOG_ERR, "CanIn_man_ini() error");
  if (CanOut_init() == 1) syslogx(CAN_LOG_ERR, "CanOut_init() error");
}

}  // namespace

char* Can_Xml_Load(const char* path) {
  if (!fexist(path)) {
    syslogx(CAN_LOG_DEBUG, "can configuration file '%s' not found", path);
    return nullptr;
  }
  return fload(path);
}

long can_vkt_init_task(long, long, long, long, long, long, long, long, long, long) {
  int checks = 0;
  // Zero means the drive is there, so a drive that is ready at once costs no delay.
  while (driveAvailable(CAN_CFG_DRIVE) != 0) {
    (void)taskDelay(sysClkRateGet() / 2);
    // Counts after the half-second delay: the 20th miss gives up 10 s after the start, without
    // another look at the drive.
    if (++checks == CAN_CFG_DRIVE_CHECKS) {
      syslogx(CAN_LOG_ERR, "CanVkt_init(): no drive found, no CAN In/Out");
      meas_man_CanIO_initialized();
      return 0;
    }
  }
  char* text = Can_Xml_Load(CAN_CFG_FILE);
  if (text == nullptr) {
    syslogx(CAN_LOG_ERR, "CanVkt_init(): cfg:/CAN.xml not found, no CAN In/Out");
    meas_man_CanIO_initialized();
    return 0;
  }
  (void)XmlCanIOParse(text);  // logged; what it read before an error stays in force
  start_components();
  std::free(text);
  meas_man_CanIO_initialized();
  return 0;
}

void can_vkt_ini() {
  // Both resets come before either source, since the XML reader writes only the entries its file
  // names.
  CanIn_initConfig();
  CanOut_initConfig();
  if (CfgMat_CanVersion < CAN_CFG_XML_VERSION) {
    CanIn_CfgMat_configure();
    CanOut_CfgMat_configure();
    start_components();
    meas_man_CanIO_initialized();
    return;
  }
  syslogx(CAN_LOG_INFO, "can_vkt_ini(): starting task for XML");
  // Once spawned, the task owns the report to the measurement server on each of its exits; this
  // function reports only when there is no task to do it.
  if (taskSpawn(CAN_CFG_TASK_NAME, CAN_CFG_TASK_PRIORITY, VX_FP_TASK, CAN_CFG_TASK_STACK, can_vkt_init_task) ==
      TASK_ID_ERROR) {
    syslogx(CAN_LOG_ERR, "can_vkt_ini(): could not create task for XML");
    meas_man_CanIO_initialized();
  }
}
