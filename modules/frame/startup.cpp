// Shutdown semaphore, shutdown request and the shutdown sequence with its time budget.
#include "startup.h"

#include <atomic>
#include <cstdio>

#include "clock.h"
#include "errno_text.h"
#include "adc_fifo.h"
#include "applcomm.h"
#include "awm_man.h"
#include "bc2.h"
#include "canout.h"
#include "error_mgr.h"
#include "gw_client.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "meas_remote.h"
#include "raster.h"
#include "sblk.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "time_util.h"
#include "xcp.h"

namespace {
// Carries a shutdown request from any task to the one blocked in semPostrun_wait, and holds the
// sequence that stops the modules. semPostrun_create has to run first, since it sets the handle
// and the flag that startPostrun tests. rtpShutdown takes one monotonic stamp at its start and the
// polling loop measures its budget from there, so time spent stopping modules counts too.
constexpr const char* GPS_TASK_NAME = "r_gpsTask";
std::atomic<int> g_shutdown_started{0};

// With index 2 the name becomes "/SemPostDrive2". The array reference keeps sizeof at the real
// buffer size, so a long name is cut, not overrun. Returns null after logging when the open fails.
SEM_ID open_postrun(const char* prefix, uint32_t index, char (&name)[SEM_POSTRUN_NAME_LEN]) {
  snprintf(name, sizeof name, "%s%d", prefix, static_cast<int>(index));
  SEM_ID s = semOpen(name, SEM_TYPE_BINARY, SEM_EMPTY, SEM_Q_FIFO, OM_CREATE, nullptr);
  if (!s) syslogx(147, "failed to create semaphore, %s (%s)", name, errno_text(errnoGet()));
  return s;
}

// The monotonic clock keeps wall-clock changes out of the budget.
int64_t ms_since(const timespec& start) {
  timespec now{}, d{};
  plat_clock_gettime(CLOCK_MONOTONIC, &now);
  clock_difftime(&now, &start, &d);
  return timespec_to_ms(d);
}
}  // namespace

SEM_ID semPostrun = nullptr;
uint8_t semPostrun_valid = 0;
uint8_t swOff_state = SWOFF_WAIT_FASTSTOP;

int semPostrun_create(uint32_t index) {
  char name[SEM_POSTRUN_NAME_LEN];
  int rc = 1;
  SEM_ID s = open_postrun(SEM_POSTRUN_PREFIX, index, name);
  if (!s) {
    // Waiting on nothing would end the process right after start-up; the local
    // fallback is given by startPostrun and by the kernel side's shutdown request.
    rc = 0;
    s = open_postrun(SEM_POSTRUN_LOCAL_PREFIX, index, name);
    // An unnamed semaphore is the last resort: other processes cannot open it by name, but
    // startPostrun in this process can still give it.
    if (!s) s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  }
  semPostrun = s;
  semPostrun_valid = 1;
  return rc;
}

void semPostrun_wait() {
  // Only a semaphore that could not be created at all fails here; keep the
  // process up rather than shutting down unasked.
  while (semTake(semPostrun, WAIT_FOREVER) != OK) taskDelay(sysClkRateGet());
}

// A binary semaphore holds one give, so repeated requests merge into one, and a give made before
// the wait begins is kept. A request made before semPostrun_create is dropped.
void startPostrun() {
  if (!semPostrun_valid) {
    SYSLOGX_LIMITED(147, "startPostrun: rejected, Sem not ready");
    return;
  }
  semGive(semPostrun);
}

int isRtpShutdownStarted() { return g_shutdown_started.load(); }

// Each pass moves at most one state forward, then tests the budget before completion. SWOFF_DONE
// reached at 950 ms or later is therefore still logged as a timeout.
int rtpShutdown_poll(const timespec& start, shutdown_flags_fn flags, shutdown_flushed_fn flushed) {
  for (;;) {
    if (swOff_state == SWOFF_WAIT_FASTSTOP) {
      if ((flags() & MEAS_APP_FLAG_FASTSTOP_REQ) == 0) swOff_state = SWOFF_WAIT_FLUSH;
    } else if (swOff_state == SWOFF_WAIT_FLUSH) {
      if (flushed() == 1) swOff_state = SWOFF_DONE;
    }
    if (ms_since(start) >= SHUTDOWN_BUDGET_MS) {
      syslogx(147, "LoggerShutdown(): timeout occurred (state %i) force shutdown after %dms", swOff_state,
              SHUTDOWN_BUDGET_MS);
      // A fifth of the tick rate is about 200 ms, spent on either way out and on top of the
      // budget.
      taskDelay(sysClkRateGet() / 5);
      return swOff_state;
    }
    if (swOff_state == SWOFF_DONE) {
      taskDelay(sysClkRateGet() / 5);
      return swOff_state;
    }
    taskDelay(1);
  }
}

void rtpShutdown() {
  syslogx(150, "rtpShutdown(): starting RTP shutdown routine");
  // Set before the first module is stopped, so isRtpShutdownStarted already returns 1 throughout
  // the teardown.
  g_shutdown_started.store(1);
  timespec start{};
  plat_clock_gettime(CLOCK_MONOTONIC, &start);

  (void)applComm_setBlink(0, APPLCOMM_BLINK_SHUTDOWN);
  taskDelay(1);

  sblk_power_down();
  meas_app_remotefaststop();
  CanOut_stop();
  gw_stop();
  xcp_shutdown_now();
  awm_man_stop();
  adc_filter_stop();
  BC2_stop();

  TASK_ID gps = taskNameToId(GPS_TASK_NAME);
  // A missing task or a failed delete is logged and does not hold up the sequence.
  if (gps == TASK_ID_ERROR) {
    syslogx(151, "rtpShutdown() did not get tid for gpsTask");
  } else if (taskDeleteForce(gps) != OK) {
    syslogx(147, "rtpShutdown() gpsTask delete errno '%s' \n", errno_text(errnoGet()));
  }

  (void)rtpShutdown_poll(start, meas_app_get_flags, [] { return meas_app_PreTrigIsOfflineDataFlushed() ? 1 : 0; });
  raster_shutdown();
  (void)error_mgr_shutdown();

  int64_t total = ms_since(start);
  // total includes the 200 ms delay of the poll: a flush finished at 700 ms gives about 900 ms and
  // is logged, one finished at 800 ms gives about 1000 ms and is not.
  if (total < SHUTDOWN_BUDGET_MS)
    syslogx(150, "LoggerShutdown(): shutdown finished, took %dms", static_cast<int>(total));
}
