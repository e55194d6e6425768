// The send path of event logging: each event becomes a 0x1500 to all units, queued here and sent
// by a 10 ms raster; received 0x1500s go to the loggers of the recording measurements.
#include "eventlogging.h"

#include <cstring>

#include "comint.h"
#include "errno_text.h"
#include "error_mgr.h"
#include "eventlogger.h"
#include "kfxcom_be.h"
#include "meas_man.h"
#include "msgq.h"
#include "raster.h"
#include "seram_layout.h"
#include "appman.h"
#include "syslog.h"

namespace {
// Turns local events into command messages and passes received ones to the loggers. A producer's
// event arrives through the hook, is built into a message and queued without waiting; the raster
// body later drains the queue into the command interface at a limited rate. Received messages are
// checked for sender and length, given a file timestamp and stored. eventlogging_service_init has
// to run first, since without the queue an event is only counted as discarded.
constexpr int LOG18_ERR = 147;
constexpr int LOG18_NOTICE = 150;

MSG_Q_ID EventQueueID = nullptr;
EventCounters g_counters{std::atomic_ref(event_send_cnt), std::atomic_ref(event_send_discarded_cnt),
                         std::atomic_ref(event_write_cnt)};
std::atomic<bool> g_overload{false};

// Writes up to max characters and a NUL, so the target needs max + 1 bytes; a null text counts as
// empty. The returned length leaves out the NUL.
size_t put_text(uint8_t* at, const char* text, size_t max) {
  const size_t n = text != nullptr ? strnlen(text, max) : 0;
  std::memcpy(at, text, n);
  at[n] = 0;
  return n;
}

void send_hook(const event_record_t* rec, const char* name, const char* text) { eventlogging_send(rec, name, text); }
}  // namespace

EventCounters& event_counters() { return g_counters; }

uint16_t eventlogging_build(ci_msg_t* msg, const event_record_t* rec, const char* name, const char* text) {
  ci_msg_init(*msg, app_pid, PID_BROADCAST, EVENT_CMD, 0, 0);
  uint8_t* p = msg->payload();
  be_put32(p + 0, rec->id);
  be_put32(p + 4, rec->start);
  be_put32(p + 8, rec->duration);
  p[12] = rec->kind;
  p[13] = rec->severity;
  be_put16(p + 14, app_pid);
  const size_t n = put_text(p + EVENT_PAYLOAD_HEAD, name, EVENT_TEXT_MAX);
  const size_t m = put_text(p + EVENT_PAYLOAD_HEAD + n + 1, text, EVENT_TEXT_MAX - n);
  // The 18 is the 16-byte head plus two NULs. A name of 10 and a text of 20 characters give 48;
  // since both share 80 characters, the result never exceeds 98.
  const auto len = static_cast<uint16_t>(n + m + 18);
  ci_set_length(*msg, len);
  return len;
}

void eventlogging_send(const event_record_t* rec, const char* name, const char* text) {
  if (rec == nullptr) return;
  if (!meas_man_copy_offline_data_enabled() || EventQueueID == nullptr) {
    g_counters.discarded++;
    return;
  }
  ci_msg_t msg;
  const uint16_t len = eventlogging_build(&msg, rec, name, text);
  if (msgQSend(EventQueueID, msg.bytes, CI_HEADER_SIZE + len, NO_WAIT, MSG_PRI_NORMAL) == OK) {
    if (g_overload.exchange(false)) (void)error_mgr_clear(ERROR_MGR_PATH_EVENTSOURCE);
    return;
  }
  // Fetched before logging, which could change errno.
  const int err = errnoGet();
  SYSLOGX_LIMITED(LOG18_ERR, "eventlogging_send(): cannot send msg to queue, errno %s", errno_text(err));
  g_counters.discarded++;
  // Only a full queue counts as overload, and only the first failure of an overload gets past here
  // to report it; the next successful send resets the flag.
  if (err != S_objLib_OBJ_UNAVAILABLE || g_overload.exchange(true)) return;
  (void)error_mgr_set(ERROR_MGR_PATH_EVENTSOURCE, EVENT_ERR_TYPE_OVERLOAD, 0);
  // Sent at once, not queued: the queue is what overflowed. Asynchronous, since the caller may
  // hold the error manager's mutex.
  const event_record_t lost{0, rec->start, 0, 0, EVENT_SEV_ERROR, {}};
  ci_msg_t sub;
  (void)eventlogging_build(&sub, &lost, "Event(s) discarded", "");
  (void)comint_put_cmd(&sub, 1);
  g_counters.send++;
}

void eventloggingServiceTask(int) {
  if (EventQueueID == nullptr) {
    syslogx(LOG18_ERR, "eventloggingServiceTask, queue invalid!");
    return;
  }
  int sent = 0;
  // Refused messages are dropped without using up the tick's allowance, so more than 10 may leave
  // the queue in one tick.
  while (sent < EVENT_SEND_PER_TICK) {
    ci_msg_t msg;
    if (msgQReceive(EventQueueID, msg.bytes, EVENT_QUEUE_MSG_BYTES, NO_WAIT) <= 0) break;
    if (comint_put_cmd(&msg, 1) == 1) {
      g_counters.send++;
      sent++;
    } else {
      g_counters.discarded++;
    }
  }
}

bool eventlogging_service_init() {
  if (EventQueueID == nullptr) {
    EventQueueID = msgQCreate(EVENT_QUEUE_MSGS, EVENT_QUEUE_MSG_BYTES, MSG_Q_FIFO);
    if (EventQueueID == nullptr) {
      syslogx(LOG18_ERR, "eventlogging_service_init(): could not create queue");
      return false;
    }
  }
  if (!raster_hookFunction(EVENT_SERVICE_NAME, EVENT_SERVICE_PRIORITY, EVENT_SERVICE_PERIOD, eventloggingServiceTask,
                           EVENT_SERVICE_STACK, RASTER_NO_CPU, RASTER_NO_LIMIT)) {
    syslogx(LOG18_ERR, "eventlogging_service_init, raster_hookFunction failed!");
    return false;
  }
  (void)ci_register_handler(EVENT_CMD, eventlogging_cmd);
  // Published last, so events arriving through the hook find the queue and the raster in place.
  event_send_hook.store(send_hook, std::memory_order_release);
  syslogx(LOG18_NOTICE, "Eventlogging service started.");
  return true;
}

void eventlogging_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (msg == nullptr || arrival == nullptr) return;
  const uint16_t len = ci_length(*msg);
  const uint16_t src = ci_src(*msg);
  // Events are filed under the sender's PID: one that cannot have sent it would fill another's.
  if (!ci_source_matches_arrival(*msg, *arrival)) {
    SYSLOGX_LIMITED(LOG18_ERR, "eventlogging_cmd(): event of pid 0x%.2x refused: not sent by that unit", src);
    return;
  }
  if (len < EVENT_PAYLOAD_HEAD || len > CI_MAX_PAYLOAD) {
    SYSLOGX_LIMITED(LOG18_ERR, "eventlogging_cmd(): event of pid 0x%.2x refused: payload of %u bytes", src, len);
    return;
  }
  const uint8_t* p = msg->payload();
  const uint32_t duration = be_get32(p + 8);
  // Files the event under its end: start 1000 with duration 250 gives 1250. One still open has no
  // end yet and keeps its start.
  const tsyn_timestamp_t ts = be_get32(p + 4) + (duration == EVENT_OPEN ? 0 : duration);
  eventlogger_put_all(src, p, len, ts);
}
