// Data FIFOs: one column-wise ring per data block between the gateway's delivery and the
// recording raster; aligns delayed channels, holds records for the data delay, applies the
// block's dividers by its gating condition, counts errors and keeps per-raster load maxima.
#pragma once

#include <cstdint>

#include "meas_fifo_cond.h"

constexpr int FIFO_DATA_COUNT = 500;
constexpr int FIFO_DATA_CHANNELS = 512;
constexpr uint32_t FIFO_DATA_DEPTH_MAX = 65536; // slots; a longer data delay is refused
constexpr int FIFO_LOAD_ROWS = 20;             // internal maxima, by load-statistics index
constexpr int FIFO_LOAD_PUBLISHED = 13;        // R1ms .. Rlap_sb
constexpr uint32_t FIFO_STATUS_BIT = 0x20000;  // status light: no FIFO error in the last second
constexpr uint32_t FIFO_INVALID_REPORT_EVERY = 1000;

struct fifo_data_request_t {
  uint16_t fifo;                            // entry in data_mem
  uint16_t channels;
  uint8_t sizes[FIFO_DATA_CHANNELS];        // 1, 2 or 4
  uint16_t latencies[FIFO_DATA_CHANNELS];   // in slots of the list's raster
  uint16_t raster;                          // raster_idx_t
  uint16_t false_div, true_div;
  uint16_t condition;                       // condition FIFO + 1, 0 none
  uint16_t blk_mode;                        // not interpreted
  uint16_t pid;                             // serving unit, for messages
  uint16_t blk_id;                          // for messages
};

// fifo_data_request → 0; -1 index outside the table, -2 in use, -4 a size not 1/2/4 or more
// than 512 channels, -5 no memory or a data delay deeper than FIFO_DATA_DEPTH_MAX, -9 raster.
[[nodiscard]] int fifo_data_request(const fifo_data_request_t& req);
// fifo_data_release → 0; -1 index outside the table, -6 no FIFO.
int fifo_data_release(uint32_t fifo);
// fifo_data_release_all → 0; also zeroes the load values.
int fifo_data_release_all();
// fifo_data_put → 0 stored or duplicate ignored; -10 stamp in the future, -7 full (slot lost),
// -3 no FIFO, -1 index outside the table.
int fifo_data_put(uint32_t fifo, const uint8_t* slot);
// fifo_data_get → the record length when a record was released into record; -16 nothing, -11
// head not yet due, -13 gating condition not yet known, -10 only empty slots, -8 no buffer,
// -3 no FIFO, -1 index outside the table. *ts: the head's timestamp.
int fifo_data_get(uint32_t fifo, uint8_t* record, bool hold, tsyn_timestamp_t* ts);
void fifo_data_set_curr_ts(tsyn_timestamp_t now);
void fifo_data_time_resync(bool flag);
// 1 s error report; 100 ms publication of the load maxima; zeroing of both.
void meas_fifo_data_syslog();
void meas_fifo_data_update_load_vars();
void meas_fifo_data_init_load_vars();
// The depth a request got (0 when no FIFO), for reports and tests.
uint32_t fifo_data_depth(uint32_t fifo);
