// What the condition and data FIFOs share: entry locks made once for the process, a scoped hold,
// and the order of timestamps that wrap.
#pragma once

#include <cstdint>

#include "sem.h"
#include "tsyn.h"

// fifo_make_locks → true when every entry of the table has its lock (made at the first call).
template <class Entry, int N>
bool fifo_make_locks(Entry (&table)[N]) {
  for (auto& e : table)
    if (e.lock == nullptr && (e.lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE)) == nullptr) return false;
  return true;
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
