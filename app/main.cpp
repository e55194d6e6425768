// Entry point of the logger process: start-up in its fixed order, the wait for the shutdown request, the shutdown.
//
// Steps marked (m) end the process when they fail.
#include <cstdio>

#include "adc_fifo.h"
#include "apal.h"
#include "applcomm.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "bc2.h"
#include "app_index.h"
#include "appman.h"
#include "bootcount.h"
#include "cfg_system.h"
#include "codegen.h"
#include "can_drv.h"
#include "can_vkt.h"
#include "ccpmr.h"
#include "xcpmr.h"
#include "device_id.h"
#include "error_mgr.h"
#include "eventlogging.h"
#include "gps.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "meas_man_name.h"
#include "meascalinfo.h"
#include "meascalinfo_virtchan.h"
#include "variables.h"
#include "nvramst.h"
#include "rtpman.h"
#include "clock.h"
#include "comint.h"
#include "dynkomm.h"
#include "eventchannels.h"
#include "framework.h"
#include "kfx_shell.h"
#include "lapoutfra.h"
#include "laptrigger.h"
#include "nvram_dbs.h"
#include "led.h"
#include "pwmdiag.h"
#include "raster.h"
#include "routing.h"
#include "rtpman.h"
#include "seram.h"
#include "sblk.h"
#include "sernet.h"
#include "tele_app.h"
#ifdef LOGGER_PROBE
// Declared here by hand and only under LOGGER_PROBE, the same condition that guards the one call
// in main(), so the two guards have to change together.
void probe_ini();
#endif
#include "timeserv.h"
#include "seram_layout.h"
#include "meas_app.h"
#include "meas_drives.h"
#include "startup.h"
#include "syslog.h"
#include "task.h"
#include "time_util.h"
#include "xcp.h"

namespace {
// Only bit 1 is set (value 2), so the mask names a single CPU.
constexpr unsigned MAIN_CPU_MASK = 1u << 1;
constexpr int STARS = 74;
constexpr int SETTING_CPU_MHZ = 866;
constexpr int SETTING_LOG_PARTITION_MB = 16000;

// Settings only inform the kernel side: a refusal is logged and start-up goes on.
void inform_setting(int setting, int value) {
  // Any nonzero return counts as accepted. The caller gets no result back, so it cannot react to a
  // refusal.
  if (RtpMan_InformSetting2Kernel(setting, value))
    syslogx(150, "main(): setting %d = %d handed to the kernel", setting, value);
  else
    syslogx(147, "main(): setting %d = %d refused by the kernel", setting, value);
}

// The later stamp goes first, as in clock_difftime, and both must come from the same clock for the
// difference to mean anything. Stamps of 12.5 s and 12.0 s give 500.
int64_t ms_between(const timespec& later, const timespec& earlier) {
  timespec d{};
  clock_difftime(&later, &earlier, &d);
  return timespec_to_ms(d);
}
}  // namespace

// Steps marked (m) return straight from here, with -1 or, for apalInit, with its own code, so
// rtpShutdown runs only on the path that got through the whole start-up. Results cast to void or
// merely logged let start-up continue.
int main(int argc, char** argv) {
  // 1
  timespec startup_stamp{};
  // Taken before any other work, so the duration logged in step 33 covers every step, including
  // the wait for the disks. The monotonic clock keeps a change of the wall clock out of that
  // figure.
  plat_clock_gettime(CLOCK_MONOTONIC, &startup_stamp);
  (void)taskCpuAffinitySet(0, MAIN_CPU_MASK);

  // 2
  (void)syslog_queue_init();
  (void)syslog_init();

  // 3 (m)
  if (argc != 2) {
    // argc counts the program name, so exactly one argument is accepted. The check has to stay
    // ahead of step 4, which reads argv[1].
    syslogx(147, "Wrong number of arguments for RTP");
    return -1;
  }

  // 4
  (void)RtpManUsr_setIndex(app_index_parse(argv[1]));

  // 5 (m)
  if (!AppMan_init()) {
    syslogx(146, "Failed to initialize Application Parameters for RTP %d", static_cast<int>(RtpIndex));
    return -1;
  }

  // 6
  char stars[STARS + 1];
  for (int i = 0; i < STARS; i++) stars[i] = '*';
  // Index 74 is the last of the 75 elements. The loop leaves it unset, and %s needs the terminator
  // there.
  stars[STARS] = 0;
  syslogx(150, "%s", stars);
  uint32_t ip = AppMan_getIPv4Addr();
  // Only the low byte of the process ID is printed, so 0x1234 shows as 52. The address is split
  // from the top byte down: 0x01020304 prints as 1, 2, 3, 4.
  syslogx(150, "Start Application Number %d, Application PID %d, IPv4 Address %d.%d.%d.%d", static_cast<int>(RtpIndex),
          app_pid & 0xFF, static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
          static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF));

  // 7
  (void)semPostrun_create(RtpIndex);

  // 8 (m)
  if (!nvram_dbs_init()) {
    printf("Failed to initialize NVRAM_DBS\n");
    return -1;
  }
  // 9
  boot_count_ini();
  syslogx(150, "Boot counter: %d", static_cast<int>(boot_count_get()));
  // 10 (m)
  if (seramInitialize() != 1) {
    // Success is exactly 1 here, so any other value, even a nonzero one, ends the process.
    syslogx(147, "Failed to initialize SERAM");
    return -1;
  }
  // 11 (m)
  if (RtpMan_ForwardEPK(seramGetEPKPtr()) != 1) {
    // The EPK comes from the seram module, which is why this step follows its initialisation.
    syslogx(147, "Forwarding EPK failed");
    return -1;
  }
  // 12 (m)
  if (int rc = apalInit(); rc != APAL_INIT_OK) return rc;
  syslogx(150, "apalInit() success! EPKID: %s", seramGetEPKPtr());
  // 13
  if (nvramst_init()) device_id_read();
  // 14
  if (!applComm_ini()) syslogx(147, "Failed to initialize applcomm");

  // 15
  time_util_ini();
  (void)adc_fifo_ini(); // logs its own failure

  // 16 (m)
  if (!raster_initializeStep0()) {
    syslogx(147, "Failed to initialize STEP0");
    return -1;
  }

  // 17 (m)
  if (error_mgr_init() != 1) {
    syslogx(147, "Failed to initialize ERROR MGR");
    return -1;
  }
  // 18
  pwmdiag_ini();
  led_init();
  (void)RtpManUsrCan_Init(); // logs its own failure
  cfg_system_ini();
  (void)kfx_shell_initialize(); // the unit runs on without a shell
  // Reads cfg_system, so cfg_system_ini() has to run first. The flag is inverted on the way: a
  // time slave passes 0, any other unit passes 1.
  if (!timeserv_init(1, cfg_system.time_slave ? 0 : 1)) syslogx(147, "main(): timeserv_init failed");
  // 19
  inform_setting(RTPMAN_SETTING_CPU_MHZ, SETTING_CPU_MHZ);
  inform_setting(RTPMAN_SETTING_LOG_PARTITION_MB, SETTING_LOG_PARTITION_MB);
  // 20
  (void)gps_init(); // logs its own failure
  (void)start_softSched(); // logs its own failure
  if (!meascalinfo_init()) syslogx(147, "Failed to initialize meascalinfo");
  meascalinfo_virtchan_ini(); // reports the virtual channels registered when its task ends
  // 21
  routing_ini();
  comint_ini();
  meas_man_ini();
  gw_meas_ini();
  meas_man_state2_ini();
  meas_man_name_ini();
  (void)laptrigger_register(); // logs a code the command interface refuses
  SerNet_man_ini();
#ifdef LOGGER_PROBE
  probe_ini(); // the test build's consumer of lists of any unit
#endif
  (void)dynkomm_ini(); // logs its own failure
  variables_ini();
  (void)awm_man_ini(); // optional; logs its own failures
  // 22
  if (can_CtrlInit() != 1) syslogx(147, "can_CtrlInit() failed!");
  can_vkt_ini(); // tells the measurement server once CAN In/Out is initialised
  (void)ccpmr_ini(); // each logs its own failures
  (void)xcpmr_ini();
  meas_app_ini();
  tele_app_ini();
  // 23
  if (sblk_task_init(SBLK_TASK_NAME, SBLK_TASK_PRIORITY, 12288) != 1) syslogx(147, "sblk_task_init() failed");
  eventChannelsInit();
  // 24
  LapOutFra_startup();
  // 25
  {
    cfg_meas_setLogging2Target(LOGGING2_TARGET_PARTITION);
    timespec t0{}, t1{};
    // Started right before the disk call, so the logged delay is that call's time alone and not
    // the start-up so far.
    plat_clock_gettime(CLOCK_MONOTONIC, &t0);
    // sysClkRateGet() gives ticks per second, so the second argument is two seconds in ticks at
    // any clock rate, for example 2000 at 1000 ticks per second. Only -1 counts as not ready, and
    // even then start-up goes on.
    if (meas_app_BootPrepareDisks(1, 2 * sysClkRateGet()) == -1) {
      syslogx(147, "Disks not ready! Setting meas files read only skipped.");
    } else {
      plat_clock_gettime(CLOCK_MONOTONIC, &t1);
      syslogx(151, "meas app disks READY, delayed %d ms", static_cast<int>(ms_between(t1, t0)));
    }
  }
  // 26 (m)
  if (!simulink_initialize()) {
    syslogx(147, "Failed to initialize Simlink");
    return -1;
  }

  // 27 (m)
  if (!framework_initialize()) {
    syslogx(147, "Failed to initialize Framework");
    return -1;
  }

  // 28 (m)
  if (!eventlogging_service_init()) {
    syslogx(147, "Failed to initialize Eventlogging Service");
    return -1;
  }
  // 29
  BC2_init();

  // 30 (m)
  if (!raster_initializeStep1()) {
    // The second raster stage comes well after step 16, once the model, the framework and event
    // logging have all initialised successfully.
    syslogx(147, "Failed to initialize STEP1");
    return -1;
  }

  // 31
  timeserv_MeasTime_ini();
  // 32 (m)
  if (xcpInitialize() != 0) {
    // Zero means success for this call, the reverse of the boolean steps above.
    syslogx(147, "Failed to initialize XCP");
    return -1;
  }

  // 33
  timespec now{};
  // One reading serves both figures below, so the duration and the system time refer to the same
  // instant.
  plat_clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t took = ms_between(now, startup_stamp);
  // This is the monotonic reading itself, not a time of day, so the hours are not wrapped at 24.
  int64_t sys_ms = timespec_to_ms(now);
  // Each unit is divided out and then reduced by the next larger one: 3723004 ms prints as
  // 1h:2m:3s:4ms.
  syslogx(150, "Startup vkt: took %dms, system time %dh:%dm:%ds:%dms", static_cast<int>(took),
          static_cast<int>(sys_ms / 3600000), static_cast<int>(sys_ms / 60000 % 60),
          static_cast<int>(sys_ms / 1000 % 60), static_cast<int>(sys_ms % 1000));

  // 34
  semPostrun_wait();
  // Reached only when the wait on the post-run semaphore returns; between start-up and that moment
  // this task does nothing else.
  rtpShutdown();
  syslogx(150, "Main: Shutdown ended, exiting smoothly");
  return 0;
}
