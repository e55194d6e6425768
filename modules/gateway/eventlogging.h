// Event logging: events of the error memory and the event channels go to every unit as command
// 0x1500; every recording unit keeps the events it receives and writes them into its measurement
// files (metadata type 6), tagged with the name of the sending application.
#pragma once

#include <atomic>
#include <cstdint>

#include "ci_msg.h"
#include "event_record.h"
#include "tsyn.h"

namespace measure::store {
class Pretrigger;
}
class eventlogger;

// ---- sizes and layout -------------------------------------------------------------------
constexpr uint16_t EVENT_CMD = 0x1500;
constexpr int EVENT_QUEUE_MSGS = 64;
constexpr int EVENT_QUEUE_MSG_BYTES = 120;     // a whole command message
constexpr int EVENT_SEND_PER_TICK = 10;
constexpr uint32_t EVENT_PAYLOAD_HEAD = 16;    // id, start, duration, kind, severity, PID
constexpr uint32_t EVENT_PAYLOAD_MAX = 98;     // head, name and text with their NULs
constexpr uint32_t EVENT_TEXT_MAX = 80;        // name and text share 80 characters
constexpr int EVENT_APPS = 64;                 // application names by PID
constexpr int EVENT_APP_NAME_MAX = 16;
constexpr int EVENT_POOL_ITEMS = 512;
constexpr int EVENT_POOL_ITEM_BYTES = 116;
constexpr int EVENT_LOGGERS = 3;               // by measurement index
constexpr uint32_t EVENT_ERR_TYPE_OVERLOAD = 46; // "Event(s) discarded due to overload"
constexpr const char* EVENT_APPS_FILE = "cfg:/apps.xml";
constexpr const char* EVENT_SERVICE_NAME = "EventService";
constexpr int EVENT_SERVICE_PRIORITY = 67;
constexpr int EVENT_SERVICE_PERIOD = 10;
constexpr int EVENT_SERVICE_STACK = 4096;
constexpr int EVENT_LOGGER_PRIORITY = 143;
constexpr int EVENT_LOGGER_STACK = 65536;
static_assert(EVENT_PAYLOAD_HEAD + EVENT_TEXT_MAX + 2 == EVENT_PAYLOAD_MAX);
static_assert(CI_HEADER_SIZE + EVENT_PAYLOAD_MAX <= EVENT_QUEUE_MSG_BYTES);

// The counters (events handed to the command interface, events not sent, records to the store):
// the signal-page variables event_send_cnt, event_send_discarded_cnt and event_write_cnt, counted
// atomically since the senders, the raster and the logger tasks all count.
struct EventCounters {
  std::atomic_ref<uint32_t> send;
  std::atomic_ref<uint32_t> discarded;
  std::atomic_ref<uint32_t> written;
};
EventCounters& event_counters();

// eventlogging_service_init → true with the send queue and the raster "EventService" made.
bool eventlogging_service_init();
// eventlogging_send: builds the 0x1500 of the event and queues it (without waiting); only while
// the time base is synchronised, else the event counts as discarded.
void eventlogging_send(const event_record_t* rec, const char* name, const char* text);
// eventloggingServiceTask: the raster body; sends at most 10 queued messages per tick.
void eventloggingServiceTask(int slot);
// eventlogging_cmd: a received 0x1500, kept by every logger.
void eventlogging_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
// eventlogging_build → the payload length of the event's 0x1500 built into msg.
uint16_t eventlogging_build(ci_msg_t* msg, const event_record_t* rec, const char* name, const char* text);

// eventLoggerInit → the logger of measurement measIdx (0 or 2), or none (logged: it records
// without events).
eventlogger* eventLoggerInit(int measIdx, measure::store::Pretrigger* pretrigger);
// eventLoggerFlushUntil → true when the events up to the timestamp were written; false for none.
bool eventLoggerFlushUntil(eventlogger* logger, tsyn_timestamp_t ts);
void eventLoggerDelete(eventlogger* logger);
// eventlogger_app_name → the name cfg:/apps.xml gives the PID ("" none).
const char* eventlogger_app_name(uint16_t pid);
// Test interface: the names are read again by the next logger.
void eventlogger_test_forget_names();
