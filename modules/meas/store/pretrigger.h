// Pretrigger: in front of a measurement's backend, keeps the last pretrigger-time of actions
// while the measurement waits for its start condition and hands them on at the trigger; its
// Fragmenter tells the application when the current file is due to close, by size or by age.
#pragma once

#include <atomic>
#include <cstdint>

#include "action.h"
#include "list.h"
#include "rtos_types.h"
#include "runnable.h"
#include "store_config.h"
#include "tsyn.h"

namespace measure::store {

class Backend;

enum preTrig_state_e : int {
  PRETRIG_ARMED = 1,
  STATE_FLUSH = 2,
  STATE_FLUSHED = 3,
  PRETRIG_STOP = 4,
  PRETRIG_NONE = 5,
};

enum PreTrigRequest : int { REQUEST_NONE = 0, REQUEST_TRIGGER = 1, REQUEST_ARM = 2 };

// Counters only: written by callers and the pretrigger task without a lock.
class Fragmenter {
public:
  Fragmenter();
  void start(int32_t vfIdx, tsyn_timestamp_t startTs, uint32_t headerSize);
  // count: n bytes queued for vfIdx (to the file in pass-through, else held in the buffer).
  void count(int32_t vfIdx, uint32_t n);
  // forwarded: n bytes held in the buffer went on to the file.
  void forwarded(int32_t vfIdx, uint32_t n);
  void setPassThrough(bool on);
  void clearBuffered() { buffered_.store(0, std::memory_order_relaxed); }
  // check → 0, 1 (size limit reached) or 2 (deadline passed and the file holds data).
  int check() const;
  void triggerFragment() { active_.store(false, std::memory_order_relaxed); }
  uint32_t fileBytes() const { return fileBytes_.load(std::memory_order_relaxed); }
  uint32_t buffered() const { return buffered_.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> active_{false};
  std::atomic<int32_t> vfIdx_{-1};
  std::atomic<tsyn_timestamp_t> deadline_{0xFFFFFFFFu};
  std::atomic<uint32_t> fileBytes_{0};
  uint32_t headerSize_ = 0;
  uint32_t sizeLimit_;
  std::atomic<bool> passThrough_{true};
  std::atomic<uint32_t> buffered_{0};
};

struct PreTrigValues {
  int state;
  uint32_t bytes, peakBytes, count, peakCount;
};

class Pretrigger : public Runnable {
public:
  // Pretrigger: takes ownership of backend. seconds of 0 or less, or not finite: no pretrigger.
  Pretrigger(int32_t measIdx, float seconds, Backend* backend);
  ~Pretrigger() override;

  int32_t measIdx() const { return measIdx_; }
  Backend* backend() const { return backend_; }
  Fragmenter& fragmenter() { return fragmenter_; }
  int state() const { return state_.load(std::memory_order_acquire); }
  void arm() { request_.store(REQUEST_ARM, std::memory_order_release); }
  void trigger();
  // putAction: queues an action (to the backend when passing through, else into the buffer).
  void putAction(Action* action);
  void measStop();
  PreTrigValues values() const;
  tsyn_timestamp_t dataStart() const { return dataStart_.load(std::memory_order_acquire); }

  // step: one pass of the task (it calls it every tick while there is a pretrigger time).
  void step();

protected:
  bool taskMain() override;

private:
  void flushUntil(tsyn_timestamp_t ts);
  void forwardOrDelete(Action* action, uint32_t* forwarded, uint32_t* deleted);
  void capBuffer();

  int32_t measIdx_;
  float time_;  // 100 us units
  std::atomic<int> state_;
  std::atomic<int> request_{REQUEST_NONE};
  int lastRequest_ = REQUEST_NONE;
  std::atomic<tsyn_timestamp_t> triggerTs_{0};
  std::atomic<tsyn_timestamp_t> dataStart_{0};
  List<Action> buffer_;
  Backend* backend_;
  Fragmenter fragmenter_;
  SEM_ID stopWake_ = nullptr;  // given by the destructor: ends the sleep without a pretrigger
};

}  // namespace measure::store
