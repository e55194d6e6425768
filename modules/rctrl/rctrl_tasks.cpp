// Remote-control tasks: the listener of "/MeasAppRCTRL_RX" answering on "/MeasAppRCTRL_TX", and the watch of the desktop's host.
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "error_mgr.h"
#include "errno_text.h"
#include "event.h"
#include "led.h"
#include "meas_remote.h"
#include "msgq.h"
#include "ping.h"
#include "seram_layout.h"
#include "rctrl_internal.h"
#include "syslog.h"
#include "task.h"
#include "xcp.h"

using namespace rctrl;

namespace {
// Two tasks run the remote control. The listener takes one command message at a time, lets
// remotectrl_handle carry it out and sends back the reply code if there is one. The watch sleeps
// until an event starts it, then pings the host in lost_ip and asks for a remote start or init
// once too many pings have failed. The tasks share the atomics of namespace rctrl, and events
// switch a watch on and off. meas_app_remote_ini resets part of that state and spawns the watch
// before the listener.
constexpr int LOG_ERR = 147, LOG_NOTICE = 150, LOG_DEBUG = 151, LOG19_ERR = 155;

// Bytes 1 to 4 hold the host, most significant first: 1, 2, 3, 4 give 0x01020304. Each byte is
// widened before its shift, since a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t host_of(const uint8_t* m) { return uint32_t{m[1]} << 24 | uint32_t{m[2]} << 16 | uint32_t{m[3]} << 8 | m[4]; }

// Rounds up, so a short positive time never becomes a delay of 0 ticks: 10 ms at 60 ticks per
// second is (600 + 999) / 1000 = 1 tick, where plain division gives 0.
_Vx_ticks_t ms_ticks(int ms) { return (ms * sysClkRateGet() + 999) / 1000; }

// attempt → true when request accepted within RCTRL_ATTEMPTS tries one tick apart.
template <typename F>
bool attempt(F request, const char* failed_format, bool log_each) {
  // Counts refusals, so it equals RCTRL_ATTEMPTS only when every try was refused.
  int refused = 0;
  for (; refused < RCTRL_ATTEMPTS; refused++) {
    if (request()) break;
    if (log_each) syslogx(LOG_DEBUG, failed_format, refused);
    (void)taskDelay(1);
  }
  // Without log_each the refusals are summed up in one line, written after success as well if it
  // took more than one try.
  if (!log_each && refused > 0) syslogx(LOG_DEBUG, failed_format, refused);
  return refused < RCTRL_ATTEMPTS;
}

// Has no time limit: the calling task stays here until busy() turns false, so the listener takes
// no further command meanwhile.
template <typename F>
void wait_while(F busy) {
  while (busy()) (void)taskDelay(1);
}

// Shared by the flash and configuration commands. Acceptance only begins the work, so DONE is
// returned after the busy state has ended; ERROR means that no try was accepted.
int destroy(uint32_t host) {
  if (!attempt([&] { return meas_app_remotedestroy(host) != 0; }, "remotectrl_listenQueue() meas_app_remotedestroy failed #%d",
               true))
    return RCTRL_REPLY_ERROR;
  wait_while(meas_app_remotedestroy_busy);
  return RCTRL_REPLY_DONE;
}

// Returns, ending the task, only when a queue cannot be opened; a failed receive is logged and
// tried again after a tick.
long listen_main(long, long, long, long, long, long, long, long, long, long) {
  MSG_Q_ID rx = msgQOpen(RCTRL_RX_QUEUE, 1, RCTRL_MSG_BYTES, 0, OM_CREATE, nullptr);
  if (rx == nullptr) {
    syslogx(LOG19_ERR, "remotectrl_listenQueue() queue(RX) open failed: %s", errno_text(errno));
    return 0;
  }
  MSG_Q_ID tx = msgQOpen(RCTRL_TX_QUEUE, 1, RCTRL_MSG_BYTES, 0, OM_CREATE, nullptr);
  if (tx == nullptr) {
    syslogx(LOG19_ERR, "remotectrl_listenQueue() queue(TX) open failed: %s", errno_text(errno));
    return 0;
  }
  for (;;) {
    // Cleared for each message, so a short one leaves zeros in the missing bytes instead of parts
    // of the previous host.
    uint8_t m[RCTRL_MSG_BYTES] = {};
    const ssize_t n = msgQReceive(rx, m, sizeof m, WAIT_FOREVER);
    if (n < 0) {
      syslogx(LOG_ERR, "remotectrl_listenQueue() error receiving command line: %s", errno_text(errno));
      (void)taskDelay(1);
      continue;
    }
    const int reply = remotectrl_handle(m);
    // A negative result marks a command that gets no answer.
    if (reply < 0) continue;
    const uint8_t r[RCTRL_MSG_BYTES] = {uint8_t(reply), 0, 0, 0, 0};
    // The queue holds one message. With NO_WAIT an uncollected reply makes this send fail and be
    // logged, rather than block the listener.
    if (msgQSend(tx, r, sizeof r, NO_WAIT, 0) != OK)
      syslogx(LOG_NOTICE,
              reply == RCTRL_REPLY_ERROR ? "remotectrl_listenQueue(): sending reply MEAS_REPLY_ERROR error (%s)"
                                         : "remotectrl_listenQueue(): sending reply error (%s)",
              errno_text(errno));
  }
}

// The watch: while a host is watched, a host that stops answering gives recording back.
long lost_main(long, long, long, long, long, long, long, long, long, long) {
  syslogx(LOG_DEBUG, "remotectrl_lost_task: init:");
  // The two flags say what to undo when the host is lost: watch_stop leads to a remote start,
  // watch_destroy to a remote init. Both false means idle.
  bool watch_stop = false, watch_destroy = false;
  uint32_t failures = 0;
  for (;;) {
    // Blocks only while idle; with a watch running, events are polled at the end of each round so
    // that pinging goes on.
    if (!watch_stop && !watch_destroy) {
      UINT32 ev = 0;
      if (eventReceive(RCTRL_EV_WATCH_STOP | RCTRL_EV_WATCH_DESTROY, EVENTS_WAIT_ANY, WAIT_FOREVER, &ev) != OK) {
        syslogx(LOG_ERR, "remotectrl_lost_task(): receiving event failed");
        (void)taskDelay(1);
        continue;
      }
      failures = 0;
      if (ev & RCTRL_EV_WATCH_STOP) {
        watch_stop = true;
        remotestop_active = 1;
      }
      if (ev & RCTRL_EV_WATCH_DESTROY) watch_destroy = true;
    }
    const uint32_t host = lost_ip.load();
    if (host == 0) {
      (void)taskDelay(ms_ticks(RCTRL_WATCH_PAUSE_MS)); // a watch without a host: nothing to ping
    } else {
      // A present XCP master counts as proof of life, and the short circuit then skips the ping.
      if (xcpMasterPresent() || ping(host, RCTRL_PING_TIMEOUT_MS) == 0) {
        (void)taskDelay(ms_ticks(RCTRL_WATCH_PAUSE_MS));
      } else {
        failures++;
        // A timed-out ping has already used up its waiting time; other errors may return at once,
        // so they get a pause to keep the loop from spinning.
        if (errno != ETIMEDOUT) {
          syslogx(LOG_ERR, "remote lost, ping returns errno %s(%d)", errno_text(errno), errno);
          (void)taskDelay(ms_ticks(RCTRL_WATCH_PAUSE_MS));
        }
        // With a limit of 3 the fourth failure acts. The count is kept afterwards, so each further
        // failed ping repeats the request until an event ends or restarts the watch.
        if (failures > RCTRL_LOST_PINGS) {
          // If both watches are on, the remote start takes precedence. The lock is set only when
          // the request was accepted, while retry_ctr counts refused ones too.
          if (watch_stop) {
            syslogx(LOG_DEBUG, "remote lost, do a remotestart");
            if (meas_app_remotestart()) remotestart_lock = 1;
          } else {
            syslogx(LOG_DEBUG, "remote lost, do a remoteinit");
            if (meas_app_remoteinit()) remoteinit_lock = 1;
          }
          retry_ctr++;
        }
      }
    }
    UINT32 ev = 0;
    // NO_WAIT makes having no event the normal case, so those two errno values are not logged.
    if (eventReceive(RCTRL_EV_STARTED | RCTRL_EV_INITIALISED | RCTRL_EV_WATCH_STOP | RCTRL_EV_WATCH_DESTROY,
                     EVENTS_WAIT_ANY, NO_WAIT, &ev) != OK &&
        errno != S_objLib_OBJ_UNAVAILABLE && errno != S_objLib_OBJ_TIMEOUT)
      syslogx(LOG_ERR, "remotectrl_lost_task(): receiving clear events failed");
    // Endings are applied before new watches: if STARTED and WATCH_STOP arrive together,
    // watch_stop goes false and then true, and the new watch survives.
    if (ev & RCTRL_EV_STARTED) watch_stop = false;
    if (ev & RCTRL_EV_INITIALISED) watch_destroy = false;
    if (ev & RCTRL_EV_WATCH_STOP) watch_stop = true, remotestop_active = 1, failures = 0;
    if (ev & RCTRL_EV_WATCH_DESTROY) watch_destroy = true, failures = 0;
    if (!watch_stop && !watch_destroy) {
      lost_ip = 0;
      (void)eventClear();
    }
  }
}
} // namespace

// Returns a reply code for the listener to send, or -1 for none. It runs in the caller's task and
// can block there while a request is carried out.
int remotectrl_handle(const uint8_t m[RCTRL_MSG_BYTES]) {
  const uint32_t host = host_of(m);
  switch (m[0]) {
  case RCTRL_FLASH:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() Flash request");
    (void)meas_led_set_status(RCTRL_LED_FLASH);
    (void)error_mgr_clear_all();
    return destroy(host);
  case RCTRL_LED_CLEAR: meas_led_clr_status(RCTRL_LED_D2); return -1;
  case RCTRL_LED_SET: (void)meas_led_set_status(RCTRL_LED_D3); return -1;
  case RCTRL_CONFIG_CONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() Taloris connected");
    return destroy(host);
  // Asks for a stop where the configuration command asks for a destroy; refusals are logged as one
  // total.
  case RCTRL_ANALYSIS_CONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() Corvanta connected");
    if (!attempt([&] { return meas_app_remotestop(host) != 0; }, "remotectrl_listenQueue() meas_app_remotestop failed #%d",
                 false))
      return RCTRL_REPLY_ERROR;
    wait_while(meas_app_remotestop_busy);
    return RCTRL_REPLY_DONE;
  case RCTRL_TRANSFER_CONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() DataTransferMeas connected");
    if (!attempt([] { return meas_app_remoteTransfer() != 0; },
                 "remotectrl_listenQueue() meas_app_remoteTransferBegin failed #%d", false))
      return RCTRL_REPLY_ERROR;
    wait_while(meas_app_remoteTransferBusy);
    return RCTRL_REPLY_DONE;
  // Disconnects are requested once, without retry or waiting, and the result is dropped because no
  // reply goes out.
  case RCTRL_CONFIG_DISCONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() Taloris disconnected");
    (void)meas_app_remoteinit();
    return -1;
  case RCTRL_ANALYSIS_DISCONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() Corvanta disconnected");
    (void)meas_app_remotestart();
    return -1;
  case RCTRL_TRANSFER_DISCONNECTED:
    syslogx(LOG_NOTICE, "remotectrl_listenQueue() DataTransferMeas disconnected");
    meas_app_remoteread = 0;
    return -1;
  default:
    syslogx(LOG_ERR, "remotectrl_listenQueue() received unknown command 0x%02X", m[0]);
    return -1;
  }
}

void meas_app_remote_ini() {
  lost_ip = 0;
  remotestart_lock = 0;
  remoteinit_lock = 0;
  // A second initialisation finds the tasks running: they serve on.
  if (watch_task.load() != TASK_ID_ERROR && taskIdVerify(watch_task.load()) == OK) return;
  // The watch comes first; if it cannot be spawned, the listener is not started either.
  const TASK_ID w = taskSpawn("r_rCtrlLost", RCTRL_TASK_PRIORITY, VX_FP_TASK, RCTRL_TASK_STACK, lost_main);
  if (w == TASK_ID_ERROR) {
    syslogx(LOG_ERR, "meas_app_ini: taskSpawn error &s");
    return;
  }
  // Stored before the listener exists, so commands it handles already find the watch's task id.
  watch_task = w;
  if (taskSpawn("r_rCtrlLisQ", RCTRL_TASK_PRIORITY, VX_FP_TASK, RCTRL_TASK_STACK, listen_main) == TASK_ID_ERROR)
    syslogx(LOG_ERR, "meas_app_ini: taskSpawn error &s");
}
