// What the condition and data FIFOs share: one lock per table entry, made when the entry is
// first requested and kept for the process (a put racing a release never meets a deleted lock),
// a scoped hold, and the order of timestamps that wrap.
#pragma once

#include <atomic>
#include <cstdint>

#include "sem.h"
#include "tsyn.h"

// fifo_entry_lock → the entry's lock, made now when make is set and it has none; nullptr when
// it has none (the entry never had a FIFO) or none could be made.
inline SEM_ID fifo_entry_lock(std::atomic<SEM_ID>& slot, bool make) {
  SEM_ID s = slot.load(std::memory_order_acquire);
  if (s != nullptr || !make) return s;
  SEM_ID fresh = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (fresh == nullptr) return nullptr;
  if (slot.compare_exchange_strong(s, fresh, std::memory_order_acq_rel)) return fresh;
  (void)semDelete(fresh); // another caller made it first
  return s;
}

struct FifoHeld {
  explicit FifoHeld(SEM_ID s) : s_(s) { (void)semTake(s_, WAIT_FOREVER); }
  ~FifoHeld() { (void)semGive(s_); }
  FifoHeld(const FifoHeld&) = delete;
  FifoHeld& operator=(const FifoHeld&) = delete;
  SEM_ID s_;
};

// fifo_later → a lies after b (differences modulo 2^32).
inline bool fifo_later(tsyn_timestamp_t a, tsyn_timestamp_t b) { return int32_t(a - b) > 0; }
