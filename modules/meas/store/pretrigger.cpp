// Pretrigger: the armed buffer cut to the pretrigger time, the hand-over at the trigger, the
// re-arm of a running recording, and the fragmenter's size and age rules.
#include "pretrigger.h"

#include <cmath>
#include <cstdio>

#include "backend.h"
#include "seram_layout.h"
#include "meas_app_store.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"

namespace measure::store {

namespace {
// The signed difference stays right across the 32-bit wrap while the two times are less than 2^31
// units apart: a = 5 and b = 0xFFFFFFFE give 7, so a is the later one.
int32_t tsDiff(tsyn_timestamp_t a, tsyn_timestamp_t b) { return static_cast<int32_t>(a - b); }
constexpr tsyn_timestamp_t NEVER = 0xFFFFFFFFu;
}  // namespace

// ---- Fragmenter --------------------------------------------------------------------------

Fragmenter::Fragmenter() {
  // A size of 0 means no limit; otherwise the value is in MiB, so 4 gives 4194304 bytes.
  const uint8_t mib = FILEFRAGMENTATION_SIZE;
  sizeLimit_ = mib == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(mib) * 1048576u;
}

void Fragmenter::start(int32_t vfIdx, tsyn_timestamp_t startTs, uint32_t headerSize) {
  // File indexes only rise: a repeated or older index leaves the running counters alone. The
  // initial -1 lets index 0 through.
  if (vfIdx <= vfIdx_.load(std::memory_order_relaxed)) return;
  const uint8_t mib = FILEFRAGMENTATION_SIZE;
  sizeLimit_ = mib == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(mib) * 1048576u;
  vfIdx_.store(vfIdx, std::memory_order_relaxed);
  headerSize_ = headerSize;
  // Counting starts at 0 without the header's size, so bytes > 0 in check() means that data was
  // queued for the file.
  fileBytes_.store(0, std::memory_order_relaxed);
  buffered_.store(0, std::memory_order_relaxed);
  const uint16_t seconds = FILEFRAGMENTATION_TIME;
  if (seconds != 0) {
    // A startTs of 0 means that no start time is known, and the file's age then runs from now.
    // With startTs 1000000 and 60 seconds the deadline is 1600000.
    const tsyn_timestamp_t from = startTs != 0 ? startTs : time_getTimestamp();
    deadline_.store(from + static_cast<uint32_t>(seconds) * TS_PER_SECOND, std::memory_order_relaxed);
  }
  // Stored last and with release: a thread that reads this true with acquire also sees the index,
  // counters and deadline set above.
  active_.store(true, std::memory_order_release);
}

// Bytes for a file other than the current one are ignored, as is everything while no file is
// active.
void Fragmenter::count(int32_t vfIdx, uint32_t n) {
  if (!active_.load(std::memory_order_acquire) || vfIdx != vfIdx_.load(std::memory_order_relaxed)) return;
  if (passThrough_.load(std::memory_order_relaxed))
    fileBytes_.fetch_add(n, std::memory_order_relaxed);
  else
    buffered_.fetch_add(n, std::memory_order_relaxed);
}

// Moves n bytes from the buffered count to the file count when the pretrigger hands on a single
// action.
void Fragmenter::forwarded(int32_t vfIdx, uint32_t n) {
  if (!active_.load(std::memory_order_acquire) || vfIdx != vfIdx_.load(std::memory_order_relaxed)) return;
  const uint32_t b = buffered_.load(std::memory_order_relaxed);
  // Clamped at 0 because the task may forward an action before its count() call has run; 100 - 300
  // would otherwise wrap to 4294967096.
  buffered_.store(b > n ? b - n : 0, std::memory_order_relaxed);
  fileBytes_.fetch_add(n, std::memory_order_relaxed);
}

void Fragmenter::setPassThrough(bool on) {
  passThrough_.store(on, std::memory_order_relaxed);
  // Whatever was still held now belongs to the file: 1000 file bytes and 5000 buffered become 6000
  // and 0. The exchange takes and clears the buffered count in one step, so no concurrent addition
  // is lost.
  if (on) fileBytes_.fetch_add(buffered_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

int Fragmenter::check() const {
  if (!active_.load(std::memory_order_acquire)) return 0;
  const uint32_t bytes = fileBytes_.load(std::memory_order_relaxed);
  // Size is tested before age, so a file that is due by both reports 1.
  if (bytes >= sizeLimit_) return 1;
  const tsyn_timestamp_t deadline = deadline_.load(std::memory_order_relaxed);
  // The head alone is not worth a file of its own, however old it grows.
  if (deadline != NEVER && tsDiff(time_getTimestamp(), deadline) >= 0 && bytes > 0) return 2;
  return 0;
}

// ---- Pretrigger --------------------------------------------------------------------------

Pretrigger::Pretrigger(int32_t measIdx, float seconds, Backend* backend)
    : measIdx_(measIdx), backend_(backend) {
  // A time that is not a number or not positive is no pretrigger: everything records.
  const bool none = !std::isfinite(seconds) || seconds <= 0.0f;
  // Cut to whole 100 us units: 2.5 seconds become 25000.
  time_ = none ? 0.0f : std::trunc(seconds * static_cast<float>(TS_PER_SECOND));
  state_.store(none ? PRETRIG_NONE : PRETRIG_ARMED);
  fragmenter_.setPassThrough(none);
  syslogx(LOG_INFO, "Pretrigger::Pretrigger(%d): buffer time %.1f", measIdx + 1, none ? 0.0 : static_cast<double>(seconds));
  // Without one the task ticks as when buffering: slower when idle, the same records.
  stopWake_ = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  char name[24];
  std::snprintf(name, sizeof name, "r_MeasPretrig%d", measIdx);
  // The task may run at once, so time_, state_, the pass-through setting and the semaphore must be
  // in place before this call.
  if (!taskStart(name, PRETRIG_PRIORITY, PRETRIG_STACK, VX_FP_TASK, STORE_CORE)) {
    syslogx(LOG_ERR, "Pretrigger::Pretrigger(): could not spawn task errno %s", "task start failed");
    // With no task, nothing would ever empty the buffer. Falling back to no pretrigger sends every
    // action straight to the backend.
    state_.store(PRETRIG_NONE);
    fragmenter_.setPassThrough(true);
  }
}

Pretrigger::~Pretrigger() {
  // The state must be set before the semaphore is given: the woken task looks at it to decide
  // whether to end.
  state_.store(PRETRIG_STOP);
  request_.store(REQUEST_NONE);
  fragmenter_.setPassThrough(false);
  if (stopWake_ != nullptr) (void)semGive(stopWake_);
  (void)taskStop(WAIT_FOREVER);
  // The semaphore and the backend are used by the task, so both may go only after taskStop has
  // seen it end.
  if (stopWake_ != nullptr) (void)semDelete(stopWake_);
  delete backend_;
  buffer_.clear();
}

void Pretrigger::trigger() {
  // The task acts on the request in its next step; the caller never moves the state itself.
  request_.store(REQUEST_TRIGGER, std::memory_order_release);
  const int s = state();
  // A further trigger during a running recording must not shift the data start that the first one
  // fixed.
  if (s != PRETRIG_ARMED) {
    syslogx(LOG_DEBUG,
            "Pretrigger::trigTrigger(): trigger came without being armed, not updating trigger timestamp (%d)", s);
    return;
  }
  const tsyn_timestamp_t now = time_getTimestamp();
  triggerTs_.store(now);
  // The oldest time worth keeping: at now = 500000 with 10 seconds of pretrigger it is 400000. It
  // is 0 when the clock has run for less than the pretrigger time, as the subtraction would wrap.
  dataStart_.store(static_cast<float>(now) > time_ ? now - static_cast<tsyn_timestamp_t>(time_) : 0,
                   std::memory_order_release);
}

// Takes ownership of the action. Callers may pass the result of a failed nothrow new directly; the
// null is logged here.
void Pretrigger::putAction(Action* action) {
  if (action == nullptr) {
    syslogx(LOG_ERR, "Pretrigger::putAction() - received NULL ptr! Out of memory?");
    return;
  }
  const int s = state();
  if (s == STATE_FLUSHED || s == PRETRIG_NONE) {
    // When add() returns false the action was not taken over and has to be deleted here.
    if (!backend_->add(action, action->size())) delete action;
    return;
  }
  // During STATE_FLUSH new actions still go into the buffer, behind the older ones that have yet
  // to be handed on.
  if (!buffer_.add(action, action->size())) {
    delete action;
    return;
  }
  if (buffer_.bytes() > PRETRIG_BUFFER_MAX) capBuffer();
}

void Pretrigger::forwardOrDelete(Action* action, uint32_t* forwarded, uint32_t* deleted) {
  if (action->forward()) {
    // The index and size must be read before add(): afterwards the action belongs to the backend,
    // which may already have deleted it.
    fragmenter_.forwarded(action->vfIdx(), action->dataSize());
    if (!backend_->add(action, action->size())) delete action;
    (*forwarded)++;
  } else {
    delete action;
    (*deleted)++;
  }
}

void Pretrigger::capBuffer() {
  // A very long pretrigger time must not take all memory: the oldest frames go first.
  ScopeLock sl(&buffer_, "Pretrigger::flushUntil");
  uint32_t forwarded = 0, deleted = 0;
  while (buffer_.bytes() > PRETRIG_BUFFER_MAX) {
    Node<Action>* node = buffer_.del();
    if (node == nullptr) break;
    forwardOrDelete(node->action, &forwarded, &deleted);
    // Only the list node is freed here; its action has been passed on or deleted already.
    delete node;
  }
  if (deleted > 0)
    SYSLOGX_LIMITED(LOG_INFO, "Pretrigger(%d): buffer over %u bytes, oldest %u frames dropped", measIdx_ + 1,
                    PRETRIG_BUFFER_MAX, deleted);
}

void Pretrigger::flushUntil(tsyn_timestamp_t ts) {
  ScopeLock sl(&buffer_, "Pretrigger::flushUntil");
  uint32_t forwarded = 0, deleted = 0;
  // Stops at the first action that is not older than ts. With timestamps 100, 200 and 300 and ts =
  // 250, the first two leave; ts = 0 removes nothing.
  for (Node<Action>* head = buffer_.head(); head != nullptr && head->action->timestamp() < ts;
       head = buffer_.head()) {
    Node<Action>* node = buffer_.del();
    forwardOrDelete(node->action, &forwarded, &deleted);
    delete node;
  }
}

// Empties the buffer whatever the age of its actions, but leaves the state alone, so an armed
// pretrigger goes on buffering.
void Pretrigger::measStop() {
  ScopeLock sl(&buffer_, "Pretrigger::measStop");
  uint32_t forwarded = 0, deleted = 0;
  while (Node<Action>* node = buffer_.del()) {
    forwardOrDelete(node->action, &forwarded, &deleted);
    delete node;
  }
  // The bytes still counted as buffered belong to deleted frames and will never reach the file.
  fragmenter_.clearBuffered();
  if (forwarded + deleted > 0)
    syslogx(LOG_INFO, "Pretrigger::measStop(%d): cleaned %u, forwarded %u nodes", measIdx_, deleted, forwarded);
}

void Pretrigger::step() {
  const tsyn_timestamp_t now = time_getTimestamp();
  const tsyn_timestamp_t limit = static_cast<float>(now) > time_ ? now - static_cast<tsyn_timestamp_t>(time_) : 0;
  const int req = request_.load(std::memory_order_acquire);
  int s = state();
  // A stop may arrive while a step runs: a transition happens only from the state read, so the
  // stop is never overwritten and the task ends.
  auto advance = [this](int from, int to) { return state_.compare_exchange_strong(from, to); };
  // Only a change of request is acted on, so a trigger that stays set does not start a second
  // flush. From armed, one pass goes through STATE_FLUSH to STATE_FLUSHED.
  if (req != lastRequest_) {
    lastRequest_ = req;
    if (s == PRETRIG_ARMED && req == REQUEST_TRIGGER) {
      if (!advance(s, STATE_FLUSH)) return;
      s = STATE_FLUSH;
      fragmenter_.setPassThrough(false);
    } else if (s == STATE_FLUSH) {
      SYSLOGX_LIMITED(LOG_ERR, "Pretrigger::taskMain(): STATE_FLUSH should not happen here!");
    } else if (s == STATE_FLUSHED && req == REQUEST_ARM) {
      MeasAppStore_checkForFlushIdx(1u << measIdx_);
      // Queued while the state is still STATE_FLUSHED, so it goes directly to the backend. After
      // the change to armed it would wait in the buffer.
      putAction(new (std::nothrow) ActionFlushAll());
      if (!advance(s, PRETRIG_ARMED)) return;
      s = PRETRIG_ARMED;
      fragmenter_.setPassThrough(false);
    }
  }
  if (s == PRETRIG_ARMED) {
    flushUntil(limit);
  } else if (s == STATE_FLUSH) {
    // Cuts at the start fixed by trigger(), not at the current limit, so a late step does not cost
    // frames from the pretrigger time.
    flushUntil(dataStart_.load(std::memory_order_acquire));
    syslogx(LOG_DEBUG, "Pretrigger::taskMain(): forwarding %u entries to backend", buffer_.count());
    (void)backend_->appendAndClearSrc(&buffer_);
    // The state changes only after the hand-over; otherwise new actions could reach the backend
    // ahead of the buffered ones.
    if (!advance(STATE_FLUSH, STATE_FLUSHED)) return;
    fragmenter_.setPassThrough(true);
  } else if (s == STATE_FLUSHED && buffer_.count() > 0) {
    (void)backend_->appendAndClearSrc(&buffer_);
    // An action can still land here when putAction() read STATE_FLUSH but added it after the
    // hand-over; this branch keeps it from staying in the buffer.
    SYSLOGX_LIMITED(LOG_ERR, "Pretrigger::taskMain(): STATE_FLUSHED: should not see a count here!");
  }
}

bool Pretrigger::taskMain() {
  if (state() == PRETRIG_STOP) return false;
  step();
  // Without a pretrigger time every action goes straight to the backend and only the stop can
  // change the state, so a step would find nothing to do until then: the task sleeps instead
  // of waking every tick for nothing.
  if (state() == PRETRIG_NONE && stopWake_ != nullptr)
    (void)semTake(stopWake_, WAIT_FOREVER);
  else
    taskDelay(1);
  return state() != PRETRIG_STOP;
}

PreTrigValues Pretrigger::values() const {
  return {state(), buffer_.bytes(), buffer_.peakBytes(), buffer_.count(), buffer_.peakCount()};
}

}  // namespace measure::store
