// Writer: the base of the drive writers; executes actions against its own copy of each file.
#pragma once

#include <atomic>
#include <cstdint>

#include "runnable.h"
#include "store_config.h"
#include "tsyn.h"

namespace measure::store {

class Action;
class Backend;

class Writer : public Runnable {
public:
  // Writer: a writer of type (WRITER_BFS, WRITER_USB, WRITER_OTHER) for measurement measIdx,
  // not subscribed (id 255), registered with backend when one is given.
  Writer(uint8_t type, int32_t measIdx, Backend* backend = nullptr);
  ~Writer() override;

  uint8_t type() const { return type_; }
  uint8_t getID() const { return id_.load(std::memory_order_acquire); }
  // setID: the subscription id (255: unsubscribed).
  void setID(uint8_t id);
  bool unsubscribed() const { return unsubscribed_.load(std::memory_order_acquire); }
  int32_t measIdx() const { return measIdx_; }
  Backend* backend() const { return backend_; }
  Action* currentAction() const { return current_; }
  tsyn_timestamp_t created() const { return created_; }
  tsyn_timestamp_t lastLoop() const { return lastLoop_.load(std::memory_order_relaxed); }
  bool mediumAvailable() const { return mediumAvailable_.load(std::memory_order_relaxed); }

  // All of these → true when done. The base does nothing and succeeds, except where noted.
  virtual bool alive();
  // write → true when the file is open or could be opened (the base writes nothing).
  virtual bool write(int32_t vfIdx, const uint8_t* data, uint32_t length);
  // writeMetaData → true when the record was written whole through write(); false when the
  // file is not open (a record never opens one) or hdrType is above 7. A start timestamp of
  // 0 is replaced, once in the writer's life, by the first timestamp of the current action.
  virtual bool writeMetaData(int32_t vfIdx, const uint8_t* data, uint32_t length, uint8_t hdrType);
  virtual bool close(int32_t vfIdx);
  virtual bool flush(int32_t vfIdx);
  virtual bool flushDir();
  virtual bool flushAll();
  virtual uint32_t getQueueCnt();
  virtual bool isOpen(int32_t vfIdx) = 0;
  virtual bool open(int32_t vfIdx) = 0;

protected:
  // setCurrentAction: the action the writer's loop is about to execute.
  void setCurrentAction(Action* action) { current_ = action; }
  void setLastLoop(tsyn_timestamp_t now) { lastLoop_.store(now, std::memory_order_relaxed); }
  void setMediumAvailable(bool on) { mediumAvailable_.store(on, std::memory_order_relaxed); }
  bool startTimePending() const { return startTimePending_; }

private:
  Action* current_ = nullptr;
  bool startTimePending_ = true;
  std::atomic<bool> unsubscribed_{true};
  std::atomic<bool> mediumAvailable_{true};
  std::atomic<tsyn_timestamp_t> lastLoop_;
  tsyn_timestamp_t created_;
  const uint8_t type_;
  const int32_t measIdx_;
  Backend* const backend_;
  std::atomic<uint8_t> id_{WRITER_ID_NONE};
};

}  // namespace measure::store
