// Backend: subscription slots, the trimming pass and the oversize rule.
#include "backend.h"

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "syslog.h"
#include "task.h"
#include "virtual_file.h"
#include "writer.h"

namespace measure::store {

namespace {
_Vx_ticks_t ticksMainLoop() { return sysClkRateGet() / 10; }
int32_t ticksOversizeMax() { return sysClkRateGet() * 10; }
}  // namespace

// The modulo keeps the number to two digits, so the longest name takes 13 + 2 + 1 = 16 of the 20
// bytes: measIdx 0 gives "r_MeasBackend1", measIdx 99 gives "r_MeasBackend0".
Backend::Backend(int32_t measIdx) : measIdx_(measIdx) {
  char name[20];
  std::snprintf(name, sizeof name, "r_MeasBackend%d", (measIdx + 1) % 100);
  if (!taskStart(name, BACKEND_PRIORITY, BACKEND_STACK, VX_FP_TASK, STORE_CORE))
    throw "Backend::Backend() taskStart failed.";
}

Backend::~Backend() {
  (void)taskStop(WAIT_FOREVER);
  Writer* owned[BACKEND_WRITERS] = {};
  {
    ScopeLock sl(this, "~Backend");
    // The stop is requested from all writers first, so they wind down in parallel. The waiting
    // happens after the lock is released, because deleting a writer brings it back into
    // deregisterWriter(), which needs this lock.
    for (int i = 0; i < BACKEND_WRITERS; i++) {
      owned[i] = registered_[i];
      if (owned[i] != nullptr) owned[i]->taskStopAsync();
    }
  }
  // Every registered writer goes, subscribed or not: one left running would reach this
  // backend after it is gone.
  for (int i = 0; i < BACKEND_WRITERS; i++) {
    Writer* w = owned[i];
    if (w == nullptr) continue;
    (void)unsubscribeData(w);
    if (!w->taskStop(sysClkRateGet() * 3)) {
      syslogx(LOG_CRIT, "Backend::~Backend() taskStop on writer %u failed - dangling reference!", i);
      continue;
    }
    delete w;  // deregisters itself
  }
  for (int i = 0; i < BACKEND_WRITERS; i++) {
    delete iterators_[i];
    iterators_[i] = nullptr;
    std::free(names_[i]);
    names_[i] = nullptr;
  }
  clear();
}

bool Backend::registerWriter(Writer* writer) {
  ScopeLock sl(this, "Backend::registerWriter");
  for (Writer*& slot : registered_) {
    if (slot == nullptr) {
      slot = writer;
      return true;
    }
  }
  return false;
}

bool Backend::deregisterWriter(Writer* writer) {
  ScopeLock sl(this, "Backend::deregisterWriter");
  for (int i = 0; i < BACKEND_WRITERS; i++) {
    if (held_[i] == writer) held_[i] = nullptr;
    if (registered_[i] == writer) {
      registered_[i] = nullptr;
      return true;
    }
  }
  return false;
}

bool Backend::subscribeData(Writer* writer) {
  ScopeLock sl(this, "Backend::subscribeData");
  if (writer == nullptr || writer->getID() != WRITER_ID_NONE || subscribedCount_ >= BACKEND_WRITERS) return false;
  // releaseHeld() takes the backend lock again while this method holds it, so the lock must allow
  // nesting. Without the release, a writer coming back would block its old slot.
  releaseHeld(writer);
  // During the start phase step() removes nothing, so a writer joining then can still read the
  // queue from its beginning. Later ones start at the tail.
  const bool fromTail = !startPhase_.load(std::memory_order_acquire);
  Iterator<Action>* it = createIterator(fromTail ? "List::tailIterator" : "List::iterator", fromTail);
  if (it == nullptr) return false;
  int slot = -1;
  // The search begins behind the slot given out last and wraps round. A held slot is passed over
  // although nobody is subscribed there: its iterator still limits the trimming, and its former
  // writer may be using it.
  for (int n = 0; n < BACKEND_WRITERS; n++) {
    const int s = (nextSlot_ + n) % BACKEND_WRITERS;
    if (subscribed_[s] == nullptr && held_[s] == nullptr) {
      slot = s;
      break;
    }
  }
  // This can happen although subscribedCount_ is below BACKEND_WRITERS, since held slots are not
  // counted as subscribed.
  if (slot < 0) {
    delete it;
    return false;
  }
  // detachLocked() leaves the previous occupant's iterator in place, so it is freed here, when the
  // slot is given out again, or in the destructor.
  delete iterators_[slot];
  std::free(names_[slot]);
  virtualFiles().registerWriter(measIdx_, static_cast<uint8_t>(slot));
  // The position before the first action handed out: nothing of this queue executed yet.
  done_[slot].store(it->current() != nullptr ? it->position() : it->position() - 1, std::memory_order_release);
  iterators_[slot] = it;
  char task[21] = {};
  get_task_name(task, sizeof task);
  names_[slot] = strdup(task);
  subscribed_[slot] = writer;
  // The ID is given only after iterator, position and name are in place, because next() finds the
  // slot through it without taking the lock.
  writer->setID(static_cast<uint8_t>(slot));
  subscribedCount_++;
  syslogx(LOG_INFO, "Backend::subscribeData() writer attached %s (%u)", task, slot);
  nextSlot_ = static_cast<uint8_t>((slot + 1) % BACKEND_WRITERS);
  return true;
}

bool Backend::unsubscribeData(Writer* writer) {
  ScopeLock sl(this, "Backend::unsubscribeData");
  return detachLocked(writer, false);
}

// The caller must hold the backend lock. A null writer, or one that is already out, gives false
// and changes nothing, so detaching twice does not lower the count twice.
bool Backend::detachLocked(Writer* writer, bool hold) {
  const uint8_t id = writer != nullptr ? writer->getID() : WRITER_ID_NONE;
  if (id >= BACKEND_WRITERS || subscribed_[id] != writer) return false;
  subscribedCount_--;
  subscribed_[id] = nullptr;
  // The writer may be executing its current action right now: its position stays a trim
  // limit until the writer has seen that it is out.
  if (hold) held_[id] = writer;
  // The iterator is detached but not deleted: next() may be working with it without the lock, and
  // step() still reads its position for a held slot.
  Iterator<Action>* it = iterators_[id];
  if (it != nullptr) it->detach();
  writer->setID(WRITER_ID_NONE);
  virtualFiles().deregisterWriter(measIdx_, id);
  syslogx(LOG_INFO, "Backend::unsubscribeData() writer detached %s (%u)", names_[id] ? names_[id] : "", id);
  std::free(names_[id]);
  names_[id] = nullptr;
  return true;
}

void Backend::releaseHeld(Writer* writer) {
  ScopeLock sl(this, "Backend::releaseHeld");
  for (Writer*& h : held_)
    if (h == writer) h = nullptr;
}

Action* Backend::next(Writer* writer) {
  const uint8_t id = writer->getID();
  if (id == WRITER_ID_NONE) return nullptr;  // taken out between the writer's check and here
  if (id >= BACKEND_WRITERS) {
    SYSLOGX_LIMITED(LOG_CRIT, "Backend::next() called with illegal writer id (%u)", id);
    return nullptr;
  }
  Iterator<Action>* it = iterators_[id];
  if (it == nullptr || !it->valid()) return nullptr;
  // A writer asks for the next action only once it has executed the one it holds.
  if (it->current() != nullptr) done_[id].store(it->position(), std::memory_order_release);
  return it->next();
}

// Positions count from the start of the recording: with 100 actions removed and 5 queued, the last
// is 104, and a writer has to have 104 in done_. As done_ moves on in next(), the last action
// counts only once the writer comes back for more. With no matching writer the result is true.
bool Backend::isWriterDataFlushed(uint8_t mask) {
  ScopeLock sl(this, "Backend::isWriterDataFlushed");
  if (count() == 0) return true;
  const auto last = static_cast<int32_t>(removed() + count() - 1);
  for (int i = 0; i < BACKEND_WRITERS; i++) {
    Writer* w = subscribed_[i];
    if (w == nullptr || (w->type() & mask) == 0) continue;
    if (done_[i].load(std::memory_order_acquire) < last) return false;
  }
  return true;
}

void Backend::taskStartCallback() {
  const uint32_t start = tickGet();
  const uint32_t wait = BACKEND_START_PHASE_MS * static_cast<uint32_t>(sysClkRateGet()) / 1000;
  while (isRunning() && tickGet() - start < wait) taskDelay(ticksMainLoop());
  startPhase_.store(false, std::memory_order_release);
}

bool Backend::taskMain() {
  step();
  taskDelay(ticksMainLoop());
  return true;
}

// Must run once per pass, since each call takes a tenth of a second off the timer; ten seconds are
// 100 passes. oversizeLevel_ 0 means that no window is running. The result is true only if the
// queue is at least as large at the end of a window as at its start; a shrinking queue gets a new
// window from its smaller size.
bool Backend::oversizeCheck() {
  const uint32_t b = bytes();
  if (oversizeLevel_ == 0) {
    if (b > BACKEND_OVERSIZE_BYTES) {
      oversizeLevel_ = b;
      oversizeTimer_ = ticksOversizeMax();
    }
    return false;
  }
  oversizeTimer_ -= static_cast<int32_t>(ticksMainLoop());
  if (b <= BACKEND_OVERSIZE_BYTES) {
    oversizeLevel_ = 0;
    return false;
  }
  if (oversizeTimer_ > 0) return false;
  const bool fire = b >= oversizeLevel_;
  oversizeLevel_ = b;
  oversizeTimer_ = ticksOversizeMax();
  return fire;
}

void Backend::step() {
  const bool oversize = oversizeCheck();
  List<Action>* drop = nullptr;
  {
    ScopeLock sl(this, "Backend::run_checkWriters");
    if (!sl.locked()) return;
    if (count() == 0) return;
    // The limit starts at the last queued action and drops to the slowest position. With 100
    // removed and 5 queued it starts at 104; a writer at 102 lowers it to 102, and 102 - 100 = 2
    // actions go. The action a writer stands on stays queued, as it may still be executing.
    auto limit = static_cast<int32_t>(removed() + count() - 1);
    int slowest = -1;
    for (int i = 0; i < BACKEND_WRITERS; i++) {
      Writer* w = subscribed_[i];
      if (w == nullptr && held_[i] == nullptr) continue;
      const Iterator<Action>* it = iterators_[i];
      const int32_t pos = it == nullptr ? limit : it->position();
      if (pos < limit) {
        limit = pos;
        // A held slot limits the trimming but has no subscriber left to take out, so it clears
        // slowest.
        slowest = w != nullptr ? i : -1;
      }
      if (w != nullptr && !w->alive()) {
        syslogx(LOG_ERR, "Backend::taskMain(): removing writer %s (%u) that is no longer alive!",
                names_[i] ? names_[i] : "", i);
        (void)detachLocked(w, true);
      }
    }
    const auto head = static_cast<int32_t>(removed());
    if (!startPhase_.load(std::memory_order_acquire) && limit > head)
      drop = removeSublist(static_cast<uint32_t>(limit - head));
    // The loop above may have just detached the slowest writer as dead, hence the second look at
    // its slot. The list to drop is already fixed, so removing a writer here lets the queue shrink
    // only in a later pass.
    if (oversize && slowest >= 0 && subscribed_[slowest] != nullptr) {
      syslogx(LOG_ERR, "Backend::taskMain(): removing writer %s (%u) list size exceeded!",
              names_[slowest] ? names_[slowest] : "", slowest);
      (void)detachLocked(subscribed_[slowest], true);
    }
  }
  delete drop;  // outside the lock: producers are not held up by freeing
}

}  // namespace measure::store
