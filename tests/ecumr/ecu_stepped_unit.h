// The kernel side of a unit in stepped time with its system log, process parameters, application time and CAN up, for the masters' fuzz target and set-up benchmark.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "appman.h"
#include "can_drv.h"
#include "kernel.h"
#include "syslog.h"
#include "time_util.h"

// ecu_stepped_unit_start → true once the unit runs (the first call starts it, in a fresh folder).
inline bool ecu_stepped_unit_start() {
  static const bool ok = [] {
    char tmpl[] = "/tmp/logger_ecu_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    std::ofstream(std::string(tmpl) + "/unit.conf") << "can_bridge_port = 0\n";
    KernelOptions o;
    o.unit_dir = tmpl;
    o.stepped = true;
    o.app_index = 1;
    if (kernel_start(o) != 0) return false;
    (void)RtpManUsr_setIndex(1);
    (void)syslog_queue_init();
    (void)syslog_init();
    (void)AppMan_init();
    time_util_ini();
    return RtpManUsrCan_Init() == 1 && can_CtrlInit() == 1;
  }();
  return ok;
}
