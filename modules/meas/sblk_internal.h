// The status-block pages and task state, shared by the checks and the task (and by tests).
#pragma once

#include <atomic>
#include <cstdint>

#include "meas_app_store.h"
#include "sblk.h"
#include "sem.h"

constexpr int SB_PAGES = 2;  // 0 first logging, 1 second logging
// Closing files whose status block waits behind the one in progress on their page: files of one
// logging that close within the half second a lap status block may wait (laps close together).
constexpr int SB_QUEUED_MAX = 4;
// After a lap trigger the task stays in its fast mode at least this long for the status block the
// closing file asks for: the file's close grace, then that block's own time-out.
constexpr uint32_t SB_LAP_BEGIN_WINDOW = MAS_CLOSE_GRACE + SB_TIMEOUT;

struct SbQueued {
  MeasAppStore_SbRequest desc;
  int kind;
};

struct SbPage {
  uint8_t area[SB_AREA];
  uint32_t pos;              // write position: the record is area[0..pos)
  bool initialised;
  uint32_t sb_expected, sb_written, lr_expected, lr_written;
  uint64_t lap_pending, lap_received, per_pending, per_received;
  MeasAppStore_SbRequest desc;
  uint8_t page01[SB_PAGE01_SIZE];
  uint16_t dyn;              // SB_DYN_*
  int kind;                  // SB_KIND_*
  bool closing;              // the file closes after its status block
  tsyn_timestamp_t start;
  SbQueued queued[SB_QUEUED_MAX];  // oldest first, under SbState::queue_lock
  int queued_count;
};

struct SbState {
  SbPage page[SB_PAGES];
  std::atomic<bool> fast;
  std::atomic<tsyn_timestamp_t> fast_since;  // when the last lap trigger set the fast flag
  int prescaler;
  std::atomic<bool> switched_off;
  volatile bool entered;     // a request is being taken: a concurrent check waits
  uint64_t lapstack_controllers;  // ALL_LAPSTACK_CONTROLLERS
  SEM_ID entry;              // taken without waiting by every check
  SEM_ID queue_lock;         // the pages' queued requests only; nothing is taken while it is held
  SEM_ID wake;
  SEM_ID started;
  bool running;
};

SbState& sb_state();
void sb_init(int page);
void sb_init_hdr_data(SbPage& p);
