// Packed data frames of the measurement file: records of one block appended, transposed into
// byte planes with delta timestamps, run-length packed and handed out as one frame record.
#pragma once

#include <cstdint>

#include "tsyn.h"

// ---- layout ------------------------------------------------------------------------------------
constexpr uint32_t MEAS_FRAME_HEAD = 4;          // block number, sample count, packed length (u16 BE)
constexpr uint32_t MEAS_FRAME_PLANE_BYTES = 4096; // records area and plane buffer, at most
constexpr uint32_t MEAS_FRAME_SPARE = 129;       // worst growth of packing: one header per 128 literals
constexpr uint32_t MEAS_FRAME_MAX_SAMPLES = 200; // records x sub-samples of a high-speed frame
constexpr uint32_t MEAS_FRAME_MAX_RECORDS = 255; // the sample count is one byte
constexpr uint32_t MEAS_FRAME_RUN_MAX = 130;     // longest repetition one header byte codes
constexpr uint32_t MEAS_FRAME_LITERAL_MAX = 128; // longest literal stretch one header byte codes
constexpr int MEAS_FRAME_LOG_ERR = 155;
static_assert(MEAS_FRAME_SPARE >= MEAS_FRAME_PLANE_BYTES / MEAS_FRAME_LITERAL_MAX + 1);
static_assert(MEAS_FRAME_PLANE_BYTES + MEAS_FRAME_HEAD + MEAS_FRAME_SPARE <= 0xFFFF, "packed length is a u16");
static_assert(MEAS_FRAME_MAX_SAMPLES <= MEAS_FRAME_MAX_RECORDS);

struct MeasFrame {
  uint8_t* wr;              // where the next record goes
  uint8_t* end;             // end of the record area
  uint32_t maxRecords;      // capacity in records
  uint8_t count;            // records held
  uint16_t packedLen;       // packed payload after recoding
  uint16_t total;           // record bytes appended since the last hand-out
  uint32_t firstPutTime;    // local time (100 us) of the first record's append
  tsyn_timestamp_t firstTs; // timestamp of the first record
  tsyn_timestamp_t lastTs;  // timestamp of the last record
  uint32_t subSamples;      // n of the block
  uint16_t* indexTable;     // high-speed source offsets, n x e entries (n >= 2 only)
  uint32_t capacity;        // bytes of the record area
  uint8_t* buffer;          // frame head, record area, spare bytes
};

// MeasFrame_alloc → a frame for records of record_len bytes (n sub-samples), or none (logged).
// A record longer than max_bytes gives a frame of 0 records that takes nothing.
MeasFrame* MeasFrame_alloc(uint32_t max_records, uint32_t max_bytes, uint32_t record_len, uint32_t n);
// MeasFrame_HSL_calc_IndexTranslation → 0, or 1 (no memory, no frame, or counts that do not
// make up the record length).
[[nodiscard]] int MeasFrame_HSL_calc_IndexTranslation(MeasFrame* f, uint32_t c4, uint32_t c2, uint32_t c1);
// MeasFrame_put → 0 appended, 2 appended and now full, 1 no room (not taken) or no frame.
[[nodiscard]] int MeasFrame_put(MeasFrame* f, const uint8_t* record, uint32_t record_len);
// MeasFrame_recode_for_V5_V6 → 0 (also empty), 1 no frame or a high-speed frame without its
// index table. Rewrites the records into the packed payload; call once, before MeasFrame_get.
[[nodiscard]] int MeasFrame_recode_for_V5_V6(MeasFrame* f, uint32_t record_len, tsyn_timestamp_t* first,
                                             tsyn_timestamp_t* last);
// MeasFrame_get → 0, or 1 (no frame, or no memory for the fresh buffer: nothing handed out, the
// records kept). Empty: *record none, *length 0. The handed-out buffer (malloc) is the receiver's.
[[nodiscard]] int MeasFrame_get(MeasFrame* f, uint32_t block_number, uint8_t** record, uint32_t* length,
                                uint16_t* total, uint16_t* packed);
// MeasFrame_getAgeTS → local time (100 us) since the first record of the frame, 0 when empty.
uint32_t MeasFrame_getAgeTS(const MeasFrame* f);
// MeasFrame_free → 0 freed or none, 3 refused: the frame still holds records.
[[nodiscard]] int MeasFrame_free(MeasFrame* f);
// MeasFrame_packBits → packed length of len bytes of plane into out (room for len + len/128 + 1).
uint32_t MeasFrame_packBits(const uint8_t* plane, uint8_t* out, uint32_t len);

// Test seam: the next `skip` allocations of the packer succeed, the one after fails (-1: none fails).
void MeasFrame_test_failAllocAfter(int skip);
