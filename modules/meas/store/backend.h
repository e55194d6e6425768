// Backend: the one action queue of a recording measurement, read by every drive writer at its
// own pace; a task drops what all writers have passed and drops writers that died or hold back
// an oversized queue.
#pragma once

#include <cstdint>

#include "action.h"
#include "list.h"
#include "runnable.h"
#include "store_config.h"

namespace measure::store {

class Writer;

struct BackendValues {
  uint32_t bytes, peakBytes, count, peakCount;
};

class Backend : public List<Action>, public Runnable {
public:
  // Backend: starts the task "r_MeasBackend<measIdx+1>"; throws "Backend::Backend() taskStart
  // failed." when it cannot.
  explicit Backend(int32_t measIdx);
  ~Backend() override;

  bool registerWriter(Writer* writer);
  bool deregisterWriter(Writer* writer);
  bool subscribeData(Writer* writer);
  bool unsubscribeData(Writer* writer);
  // releaseHeld: the writer has seen that the backend took it out; its position no longer
  // holds back the trimming.
  void releaseHeld(Writer* writer);
  // next → the writer's next action, or nullptr (none yet, not subscribed). Lock-free: only
  // the writer's own task advances its iterator.
  Action* next(Writer* writer);
  // isWriterDataFlushed → true when every subscribed writer of a type in mask has executed
  // the last queued action.
  bool isWriterDataFlushed(uint8_t mask);
  int32_t measIdx() const { return measIdx_; }
  BackendValues getMeasValues() const { return {bytes(), peakBytes(), count(), peakCount()}; }
  bool inStartPhase() const { return startPhase_.load(std::memory_order_acquire); }

  // step: one pass of the task's trimming and writer checks (the task calls it every 100 ms).
  void step();

protected:
  void taskStartCallback() override;
  bool taskMain() override;

private:
  bool oversizeCheck();
  bool detachLocked(Writer* writer, bool hold);

  Writer* registered_[BACKEND_WRITERS] = {};
  Writer* subscribed_[BACKEND_WRITERS] = {};
  char* names_[BACKEND_WRITERS] = {};
  Iterator<Action>* iterators_[BACKEND_WRITERS] = {};
  Writer* held_[BACKEND_WRITERS] = {};  // taken out by the backend, not yet seen by the writer
  std::atomic<int32_t> done_[BACKEND_WRITERS] = {};  // position of the last executed action
  std::atomic<bool> startPhase_{true};
  uint8_t subscribedCount_ = 0;
  uint8_t nextSlot_ = 0;
  int32_t measIdx_;
  uint32_t oversizeLevel_ = 0;
  int32_t oversizeTimer_ = 0;
};

}  // namespace measure::store
