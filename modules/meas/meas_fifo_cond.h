// Condition FIFOs: rings of timestamped truth values of the gating conditions, sampled every 5 ms,
// with a pretrigger window marked before every change; data FIFOs ask them for the state at a time.
#pragma once

#include <cstdint>

#include "tsyn.h"

constexpr int FIFO_COND_COUNT = 124;        // 0..61 first logging, 62..123 second logging
constexpr uint32_t FIFO_COND_DEPTH = 6768;  // 33.84 s of 5 ms entries
constexpr uint32_t FIFO_COND_RASTER = 2;    // R5ms, the only raster conditions are sampled on
constexpr uint32_t FIFO_COND_ENTRY = 5;     // u32 timestamp + state byte
constexpr uint32_t FIFO_COND_WINDOW_OWN = 200;   // 20 ms added to the pretrigger on this unit
constexpr uint32_t FIFO_COND_WINDOW_OTHER = 400; // 40 ms for a condition of another unit
constexpr uint32_t FIFO_COND_KNOWN_AGE = 2000;   // 200 ms: a newer last entry may still be followed
constexpr uint32_t FIFO_FUTURE_MARGIN = 1000;    // 100 ms: a later slot stamp is refused
constexpr tsyn_timestamp_t FIFO_TS_UNUSED = 0xFFFFFFFFu;

// Entry states.
constexpr int FIFO_COND_FALSE = 0, FIFO_COND_TRUE = 1, FIFO_COND_PRETRIG = 2, FIFO_COND_BADSIZE = 255;

// Result codes shared with the data FIFOs.
enum : int {
  MF_OK = 0,
  MF_ERR_COND_NUM = -1,
  MF_ERR_FIFO_IN_USE = -2,
  MF_ERR_NO_FIFO = -3,
  MF_ERR_TYPE = -4,
  MF_ERR_MEM_ALLOC = -5,
  MF_ERR_RELEASE = -6,
  MF_ERR_FULL = -7,
  MF_ERR_NO_BUFFER = -8,
  MF_ERR_RASTER = -9,
  MF_ERR_TS_INVALID = -10,
  MF_ERR_WAIT = -11,
  MF_ERR_TOO_OLD = -12,
  MF_ERR_COND_WAIT = -13,
  MF_ERR_EMPTY = -14,
  MF_ERR_STALE = -15,
  MF_ERR_NOTHING = -16,
};

struct fifo_cond_request_t {
  uint8_t fifo;        // entry in cond_mem
  uint8_t size;        // bytes of the condition value: 1, 2 or 4
  uint16_t latency;    // of the condition channel, in its raster's slots (0 without)
  uint16_t raster;     // must be FIFO_COND_RASTER
  uint16_t pid;        // serving unit
  uint16_t blk_id;     // global block id, for messages
  uint16_t pretrigger; // ms
};

// fifo_condition_request → 0; -1 number above 123, -2 in use, -4 size not 1/2/4, -5 no memory,
// -9 raster not 2.
[[nodiscard]] int fifo_condition_request(const fifo_cond_request_t& req);
// fifo_condition_release → 0; -1 number above 123, -6 no FIFO.
int fifo_condition_release(uint32_t fifo);
// fifo_condition_release_all → 0.
int fifo_condition_release_all();
// fifo_condition_put → 0 stored (or too early for the latency); -10 stamp in the future,
// -1 number above 123, -3 no FIFO. slot: u32 BE timestamp, then the value (size bytes).
int fifo_condition_put(uint32_t fifo, const uint8_t* slot);
// fifo_condition_check → state 0, 1, 2 or 255 at time t; -1, -3, -10, -11, -12, -14, -15.
int fifo_condition_check(uint32_t fifo, tsyn_timestamp_t t);
// fifo_condition_init: forgets which missing FIFOs were already reported.
void fifo_condition_init();
// fifo_cond_set_curr_ts: the local time put and check compare with.
void fifo_cond_set_curr_ts(tsyn_timestamp_t now);
