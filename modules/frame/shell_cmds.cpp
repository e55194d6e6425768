// The process's common shell commands "meas", "reset_vkt", "setvar" and "getvar", and the shell's start.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "gw_client.h"
#include "kfx_shell.h"
#include "lapoutfra.h"
#include "meas_app.h"
#include "meas_remote.h"
#include "meas_tick_time.h"
#include "startup.h"
#include "syslog.h"
#include "task.h"
#include "variables.h"
#include "wdogapp.h"

namespace {
// Adds the process's text commands to the shell and spawns the shell only when every one of them
// was accepted. The handlers for measurement and variables check their argument count, call
// straight into their modules and return 0 even on a usage error. The reset handler hands its work
// to a task of its own, because that path sleeps for more than two seconds and ends the process.
constexpr int RESET_TASK_PRIORITY = 200;
constexpr size_t RESET_TASK_STACK = 1024;

int meas_usage() {
  printf("usage meas <commands>\n");
  printf("    <start> and <stop> starts and stops measurement respectively;\n");
  printf("    <state> shows current measurement state;\n");
  printf("    <create> and <destroy> creates or detroys measurement;\n");
  printf("    <pidstate> prints pid specific status and error information.\n");
  return 0;
}

// The action word must match exactly, including case; a missing, extra or unknown word ends in the
// usage text.
int measCommandFunc(int argc, char** argv) {
  if (argc != 2) return meas_usage();
  const char* a = argv[1];
  if (!strcmp(a, "start")) {
    meas_app_remotestart();
  } else if (!strcmp(a, "stop")) {
    meas_app_remotestop(0);
  } else if (!strcmp(a, "state")) {
    meas_app_print_measstate();
  } else if (!strcmp(a, "create")) {
    meas_app_remoteinit();
  } else if (!strcmp(a, "destroy")) {
    meas_app_remotedestroy(0);
  } else if (!strcmp(a, "pidstate")) {
    gw_print_pidstate();
    meas_app_print_errorPIDS();
  } else {
    return meas_usage();
  }
  return 0;
}

// The ten unused arguments fit the entry signature of taskSpawn. The steps escalate, each with a
// wait behind it, so a later step runs only when the earlier one has not ended the process by
// then.
long resetCommandTask(long, long, long, long, long, long, long, long, long, long) {
  syslogx(KFX_SHELL_LOG_DEBUG, "Starve the RTP WDog ...");
  uint32_t pattern = 0;
  (void)wdogapp_Starve(&pattern);
  // sysClkRateGet() is the number of ticks per second; the extra tick makes up for a first tick
  // that is already partly over.
  taskDelay(sysClkRateGet() + 1);
  syslogx(KFX_SHELL_LOG_DEBUG, "No RTP WDog reaction (Debug mode?): ask for RTP shutdown ...");
  // This only gives the shutdown semaphore. The sequence runs in the task waiting on it, so this
  // task goes on to its own delay.
  startPostrun();
  taskDelay(sysClkRateGet() + 1);
  syslogx(KFX_SHELL_LOG_DEBUG, "Try 'exit(0)' ...");
  exit(0);
}

int resetCommandFunc(int, char**) {
  syslogx(KFX_SHELL_LOG_DEBUG, "rtp shell(): reset RTP");
  printf("ask for reseting RTP\r\n");
  // The spawn lets the shell's handler return at once. A failed spawn shows in the log only, and
  // the command still returns 0.
  if (taskSpawn("r_rtpReset", RESET_TASK_PRIORITY, 0, RESET_TASK_STACK, resetCommandTask, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0) == TASK_ID_ERROR)
    syslogx(KFX_SHELL_LOG_ERR, "resetCommandFunc(): start of t_rtpReset task failed!");
  return 0;
}

int readVariableFunc(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: getvar <variable>\n");
    return 0;
  }
  float v = 0;
  if (variables_getValue(argv[1], &v))
    printf("value: %12.6f\n", static_cast<double>(v));
  else
    printf("variable %s not found\n", argv[1]);
  return 0;
}

// → true with *out when text is wholly a decimal number that is finite as a float: no hex, no
// "inf" or "nan", nothing before or after it.
bool decimal_value(const char* text, float* out) {
  if (!*text) return false;
  // strtod alone would also accept leading blanks, 0x10, inf and nan, so the characters are
  // filtered first. The cast is needed because isdigit is undefined for negative char values.
  for (const char* p = text; *p; p++)
    if (!isdigit(static_cast<unsigned char>(*p)) && !strchr("+-.eE", *p)) return false;
  char* end = nullptr;
  double d = strtod(text, &end);
  // The filter still lets through texts like "1e" or "1-2"; strtod stops inside them, *end is not
  // the terminator, and they are refused.
  if (end == text || *end) return false;
  float f = static_cast<float>(d);
  // This has to follow the narrowing: 1e39 fits a double but not a float, whose largest value is
  // about 3.4e38.
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

int writeVariableFunc(int argc, char** argv) {
  if (argc != 3) {
    printf("usage: setvar <variable> <value>\n");
    return 0;
  }
  float v = 0;
  // Reading first tells an unknown name apart from a bad number; the value read is then replaced
  // by the parsed one.
  if (!variables_getValue(argv[1], &v)) {
    printf("variable %s not found\n", argv[1]);
  } else if (!decimal_value(argv[2], &v)) {
    printf("error: '%s' is not a finite decimal number, %s unchanged\n", argv[2], argv[1]);
  } else {
    printf("%s\n", variables_write(argv[1], v) ? "ok" : "error");
  }
  return 0;
}
}  // namespace

int KfxShell_AddCommonCmd() {
  // The chain stops at the first failure and takes back nothing added before it.
  // LapOutFra_cmds_init reports failure as -1, hence its own comparison.
  return kfx_shellAddCommand("meas", measCommandFunc) && kfx_shellAddCommand("reset_vkt", resetCommandFunc) &&
                 LapOutFra_cmds_init() != -1 && kfx_shellAddCommand("setvar", writeVariableFunc) &&
                 kfx_shellAddCommand("getvar", readVariableFunc) && meas_tick_cmd_init()
             ? 1
             : 0;
}

int kfx_shell_initialize() {
  if (!KfxShell_AddCommonCmd()) return 0;
  return kfx_shell_spawn();
}
