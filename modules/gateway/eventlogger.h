// The event logger of one recording measurement: received events per sending PID, written into
// the measurement's files once they are older than the data delay or a file boundary needs them.
#pragma once

#include <atomic>
#include <cstdint>

#include "eventlogging.h"
#include "pool.h"
#include "sem.h"
#include "task.h"

// A stored event takes one pool item; a PID's node another.
struct EventItem {
  EventItem* next;
  tsyn_timestamp_t ts;   // file timestamp: start + duration
  uint16_t length;
  uint8_t payload[EVENT_PAYLOAD_MAX];
};
struct EventNode {
  EventNode* next;       // chain sorted by PID
  EventItem* first;
  EventItem* last;
  uint16_t pid;
};
static_assert(sizeof(EventItem) <= EVENT_POOL_ITEM_BYTES && sizeof(EventNode) <= EVENT_POOL_ITEM_BYTES);
// Prefix, payload, the longest name and its NUL.
constexpr uint32_t EVENT_RECORD_MAX = 4 + EVENT_PAYLOAD_MAX + EVENT_APP_NAME_MAX + 1;

class eventlogger {
public:
  // Throws a text ("invalid index", "could not create semaphore", "could not create pool",
  // "could not spawn task", or the XML reader's) when it cannot be made.
  eventlogger(int measIdx, measure::store::Pretrigger* pretrigger);
  ~eventlogger();
  eventlogger(const eventlogger&) = delete;
  eventlogger& operator=(const eventlogger&) = delete;

  void putEvent(uint16_t pid, const uint8_t* payload, uint32_t length, tsyn_timestamp_t ts);
  bool flushUntil(tsyn_timestamp_t limit);
  int measIdx() const { return measIdx_; }

private:
  static long taskEntry(long self, long, long, long, long, long, long, long, long, long);
  void taskLoop();
  void awaitEvent();
  void* take(uint16_t pid, tsyn_timestamp_t ts, int where);

  SEM_ID sem_ = nullptr;
  SEM_ID wake_ = nullptr;  // given by the first event stored into an empty logger and at the end
  std::atomic<uint32_t> stored_{0};  // events kept, changed under sem_
  EventNode* chain_ = nullptr;
  TASK_ID task_ = TASK_ID_ERROR;
  POOL_ID pool_ = nullptr;
  uint8_t prefix_[4] = {0x00, 0x01, 0x00, 0x01};
  uint8_t build_[EVENT_RECORD_MAX];
  int measIdx_;
  measure::store::Pretrigger* pretrigger_;
  bool poolFull_ = false;
  std::atomic<bool> stop_{false};
  uint32_t delay_;           // write delay in timestamp units
  tsyn_timestamp_t limit_ = 0;
};

// eventlogger_put_all: one received event to every logger.
void eventlogger_put_all(uint16_t pid, const uint8_t* payload, uint32_t length, tsyn_timestamp_t ts);
