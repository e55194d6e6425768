// Remote-control requests: each sets request bytes for the recording raster to carry out, refused while a conflicting one is pending.
#include "meas_remote.h"

#include <atomic>

#include "cfg_system.h"
#include "event.h"
#include "meas_app_flags.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "rctrl_internal.h"
#include "syslog.h"

namespace rctrl {
std::atomic<uint8_t> remotestart_lock{0};
// Blocks meas_app_remoteinit() while set. A destroy with host 0 or the setter at the end sets it;
// a remote stop or a destroy with a host clears it.
std::atomic<uint8_t> remoteinit_lock{0};
std::atomic<uint8_t> remotestop_active{0};
std::atomic<uint32_t> lost_ip{0};
std::atomic<uint32_t> retry_ctr{0};
// TASK_ID_ERROR stands for no watch task, and send_watch() then reports failure.
std::atomic<TASK_ID> watch_task{TASK_ID_ERROR};
} // namespace rctrl

using namespace rctrl;

namespace {
constexpr int LOG_ERR = 147, LOG_NOTICE = 150, LOG_DEBUG = 151;

bool logging_active() { return cfg_system.logging_active != 0; }

// A pending stop, re-initialisation, high-speed-init, destroy or block-stop request.
bool stop_init_pending() {
  // A pending start is not included; callers that must refuse on one test it themselves.
  return meas_app_stopreq || meas_app_reinitreq || meas_app_hstinitreq || meas_app_destroyreq || meas_app_blkstopreq;
}

bool send_watch(uint32_t events) {
  const TASK_ID t = watch_task.load();
  return t != TASK_ID_ERROR && eventSend(t, events) == OK;
}
} // namespace

// Each request is read separately, so the word is not one atomic snapshot. Recording with a stop
// pending gives 0x80 | 0x01 = 0x81.
uint32_t rctrl_flags() {
  uint32_t f = 0;
  f |= meas_app_stopreq ? 0x01u : 0;
  f |= meas_app_reinitreq ? 0x02u : 0;
  f |= meas_app_destroyreq ? 0x04u : 0;
  f |= meas_app_startreq ? 0x08u : 0;
  f |= meas_app_blkstopreq ? 0x10u : 0;
  f |= meas_app_faststopreq ? 0x20u : 0;
  f |= meas_app_hstinitreq ? 0x40u : 0;
  f |= meas_app_running ? 0x80u : 0;
  f |= remotestart_lock ? MEAS_FLAG_REMOTESTART_LOCK : 0;
  f |= remotestop_active ? MEAS_FLAG_REMOTESTOP_ACTIVE : 0;
  f |= meas_app_remoteread ? MEAS_FLAG_REMOTEREAD : 0;
  return f;
}

int meas_app_remotestart() {
  if (!logging_active()) return 1;
  if (meas_app_startreq || stop_init_pending() || remotestart_lock) {
    syslogx(LOG_DEBUG, "meas_app_remotestart: failed %03X", rctrl_flags());
    return 0;
  }
  // A start while recording raises no new request but still counts as accepted, and the watch task
  // is told all the same.
  if (meas_app_running) {
    syslogx(LOG_DEBUG, "meas_app_remotestart: already running %03X, clear events ", rctrl_flags());
  } else {
    meas_app_startreq = 1;
    syslogx(LOG_DEBUG, "meas_app_remotestart: %03X", rctrl_flags());
  }
  // The watch state is reset only once the event is delivered. If sending fails, the start request
  // stays set and the caller still gets 1.
  if (send_watch(RCTRL_EV_STARTED)) {
    retry_ctr = 0;
    remotestop_active = 0;
    lost_ip = 0;
  } else {
    syslogx(LOG_ERR, "meas_app_remotestart: Event Send failed");
  }
  return 1;
}

int meas_app_remotestop(uint32_t host) {
  if (!logging_active()) return 1;
  if (meas_app_startreq_condition() || stop_init_pending()) return 0;
  meas_app_stopreq = 1;
  meas_app_startreq = 0;
  remotestart_lock = 0;
  remoteinit_lock = 0;
  // The host is stored before the event goes out, so the watch task finds the new address when it
  // wakes.
  lost_ip = host;
  if (!send_watch(RCTRL_EV_WATCH_STOP)) syslogx(LOG_ERR, "meas_app_remotestop: Event Send failed");
  return 1;
}

int meas_app_remotedestroy(uint32_t host) {
  if (!logging_active()) return 1;
  // Unlike a stop, a destroy is not refused for a pending start, re-initialisation or high-speed
  // init; it cancels them below. It also raises the stop request, so a running recording goes from
  // 0x80 to 0x85.
  if (meas_app_stopreq || meas_app_destroyreq || meas_app_blkstopreq) return 0;
  meas_app_reinitreq = 0;
  meas_app_hstinitreq = 0;
  meas_app_startreq = 0;
  meas_app_stopreq = 1;
  meas_app_destroyreq = 1;
  if (host != 0) {
    remoteinit_lock = 0;
    lost_ip = host;
    if (!send_watch(RCTRL_EV_WATCH_DESTROY)) syslogx(LOG_ERR, "meas_app_remotedestroy: Event Send failed");
    syslogx(LOG_DEBUG, "meas_app_remotedestroy %03X, ip %u.%u.%u.%u", rctrl_flags(), host >> 24, (host >> 16) & 0xFF,
            (host >> 8) & 0xFF, host & 0xFF);
  } else {
    // "meas destroy" from the shell: only a restart or a remote stop rebuilds the measurements.
    remoteinit_lock = 1;
  }
  return 1;
}

int meas_app_remoteinit() {
  if (!logging_active()) return 1;
  if (stop_init_pending()) {
    syslogx(LOG_DEBUG, "meas_app_remoteinit: failed %03X", rctrl_flags());
    return 0;
  }
  // Tested apart from the pending requests because it does not pass by itself: it lasts until a
  // remote stop or a destroy with a host clears it.
  if (remoteinit_lock) {
    syslogx(LOG_DEBUG, "meas_app_remoteinit locked - 'Send config' or 'meas destroy' used?");
    return 0;
  }
  meas_app_reinitreq = 1;
  // As with a start, a failed event leaves the request standing; remotestop_active is left as it
  // was.
  if (send_watch(RCTRL_EV_INITIALISED)) {
    retry_ctr = 0;
    lost_ip = 0;
  } else {
    syslogx(LOG_ERR, "meas_app_remoteinit: Event Send failed");
  }
  return 1;
}

int meas_app_remoteTransfer() {
  if (!logging_active()) {
    syslogx(LOG_NOTICE, "meas_app_remotedatatransfer: nothing to do bc logging inactive.");
    return 1;
  }
  if (meas_app_startreq_condition() || stop_init_pending()) return 0;
  // With no recording running there is nothing to read, yet the call returns 1, so acceptance does
  // not prove that a transfer was requested.
  if (meas_app_running)
    meas_app_remoteread = 1;
  else
    syslogx(LOG_NOTICE, "meas_app_remotedatatransfer: nothing to do bc meas app not running.");
  return 1;
}

void meas_app_remotefaststop() { meas_app_faststopreq = 1; }

bool meas_app_remotedestroy_busy() { return meas_app_destroyreq != 0; }
// A stop stays busy after its request bytes clear, until the pre-trigger reports its internal data
// flushed. The transfer test below does not wait for that.
bool meas_app_remotestop_busy() {
  return meas_app_stopreq || meas_app_blkstopreq || !meas_app_PreTrigIsInternalDataFlushed();
}
bool meas_app_remoteTransferBusy() { return meas_app_stopreq || meas_app_blkstopreq; }
uint8_t meas_app_get_remotectrl_remotestart_lock() { return remotestart_lock; }
uint8_t meas_app_get_remotestop_active() { return remotestop_active; }
void meas_app_set_remotectrl_remoteinit_lock() { remoteinit_lock = 1; }
