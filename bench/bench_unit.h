// Benchmark helper: the kernel side of a unit in a fresh temporary folder, in real time, with its system log.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "appman.h"
#include "kernel.h"
#include "syslog.h"

// bench_unit_start → true once the unit runs (the first call starts it; later calls only ask).
inline bool bench_unit_start() {
  static const bool ok = [] {
    char tmpl[] = "/tmp/logger_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    std::ofstream(std::string(tmpl) + "/unit.conf") << "watchdog_action = record\n";
    KernelOptions o;
    o.unit_dir = tmpl;
    if (kernel_start(o) != 0) return false;
    (void)RtpManUsr_setIndex(0);
    (void)syslog_queue_init();
    return syslog_init() == 0;
  }();
  return ok;
}
