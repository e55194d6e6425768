// Table sizes, layout constants and log priorities of the measurement recording's configuration records.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- measurements -------------------------------------------------------------------------
constexpr int MEAS_TYPES = 3;              // measType 0 first logging, 1 telemetry, 2 second logging
constexpr int MEAS_TYPE_LOG1 = 0;
constexpr int MEAS_TYPE_TELE = 1;
constexpr int MEAS_TYPE_LOG2 = 2;

// ---- configuration record ---------------------------------------------------------------
constexpr size_t MEAS_TEXT_SIZE = 1024;    // every text field: at most 1023 characters kept
constexpr int MEAS_MAX_BLOCKS = 254;       // block number 255 would look like a metadata record
constexpr int MEAS_MAX_CONDITIONS = 62;    // condition FIFOs per measurement
constexpr int MEAS_CONDITION_OFFSET_M03 = 62; // condition numbering of the second logging

// ---- one block --------------------------------------------------------------------------
constexpr int MEAS_LIST_WORDS = 256;       // list words of BlkInfo
constexpr int MEAS_LIST_CHANNELS = 256;    // size-table entries of BlkInfo
constexpr int MEAS_MAX_SEQS = 20;          // copy sequences per block
constexpr int MEAS_MAX_SEQ_ADDRS = 200;    // addresses per copy sequence
constexpr uint32_t MEAS_CONDITION_LIST_BYTES = 12; // a condition list is counted as three words
constexpr uint32_t MEAS_TIMESTAMP_BYTES = 4;
constexpr uint32_t MEAS_RASTER_CONDITION = 3; // condition blocks start on 10 ms
constexpr uint32_t MEAS_RASTER_NONE = 19;
constexpr uint32_t MEAS_RASTERS = 20;

// What one gateway list and one FIFO slot can carry: a longer block loads but never records.
constexpr uint32_t MEAS_GW_LIST_BYTES = 480;
constexpr uint32_t MEAS_FIFO_RECORD_BYTES = 1464;

// ---- telemetry ----------------------------------------------------------------------------
constexpr int MEAS_TELE_ENTRIES = 8;       // telemetry ids 1..8

// ---- system log priorities (facility 18 and 19) ---------------------------------------------
constexpr int MEAS_LOG18_ERR = 147;
constexpr int MEAS_LOG18_WARN = 148;
constexpr int MEAS_LOG18_DEBUG = 151;

static_assert(MEAS_MAX_BLOCKS < 255);
static_assert(MEAS_MAX_CONDITIONS <= 64, "condition bits are one u64");
static_assert(MEAS_MAX_SEQS * (MEAS_MAX_SEQ_ADDRS + 2) + 1 > MEAS_LIST_WORDS,
              "a block's list is bounded by BlkInfo, not by the copy-sequence limits");

// ---- error memory -------------------------------------------------------------------------
constexpr uint32_t MEAS_ERR_PATH_TELEMETRY = 483; // "TELEMETRY"
