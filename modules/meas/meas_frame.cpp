// Packed data frames: append with delta timestamps, byte-plane transposition, run-length packing.
#include "meas_frame.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "meas_config.h"
#include "syslog.h"
#include "time_util.h"

namespace {

// Collects records of one block into a buffer and turns them into one packed frame. MeasFrame_put
// appends records with delta timestamps, MeasFrame_recode_for_V5_V6 rewrites them in place as
// packed byte planes, and MeasFrame_get writes the head, gives the buffer away and installs an
// empty one. That order matters: the head and the handed-out length come from packedLen, which
// only the recoding step fills. The frame itself has no lock; only this allocation countdown is
// atomic.
std::atomic<int> g_failAfter{-1};

// With g_failAfter at 2, two calls pass (2 to 1, 1 to 0); the third finds 0, leaves -1 and returns
// nullptr, after which allocations go through normally. A failed exchange reloads left, so two
// threads cannot use up the same count.
void* frame_malloc(size_t n) {
  int left = g_failAfter.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (g_failAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 0) return nullptr;
      break;
    }
  }
  return std::malloc(n);
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The spare bytes belong to the buffer because packing writes back over the record area and may
// end up longer than the records were.
uint32_t buffer_size(const MeasFrame* f) { return MEAS_FRAME_HEAD + f->capacity + MEAS_FRAME_SPARE; }

// Leaves firstTs, lastTs and the index table alone; the table stays valid because the record
// layout does not change between fills.
void reset(MeasFrame* f) {
  f->wr = f->buffer + MEAS_FRAME_HEAD;
  f->end = f->wr + f->capacity;
  f->count = 0;
  f->total = 0;
  f->packedLen = 0;
}

// Byte j of record i to i + j x R; for high speed the rows after the timestamp interleave the
// sub-samples of each record (see the file layout).
void transpose(const MeasFrame* f, uint32_t record_len, uint8_t* plane) {
  const uint32_t R = f->count;
  const uint8_t* rec = f->buffer + MEAS_FRAME_HEAD;
  if (f->subSamples < 2) {
    for (uint32_t i = 0; i < R; ++i)
      for (uint32_t j = 0; j < record_len; ++j) plane[i + j * R] = rec[i * record_len + j];
    return;
  }
  // e is the number of bytes one sub-sample takes across all channels.
  const uint32_t n = f->subSamples, e = (record_len - MEAS_TIMESTAMP_BYTES) / n;
  for (uint32_t i = 0; i < R; ++i)
    for (uint32_t j = 0; j < MEAS_TIMESTAMP_BYTES; ++j) plane[i + j * R] = rec[i * record_len + j];
  // Each row k holds byte k of every sub-sample of every record. With R = 2 and n = 4, byte 1 of
  // sub-sample 2 in record 1 lands at 1*8 + 1*4 + 2 = 14.
  uint8_t* rows = plane + MEAS_TIMESTAMP_BYTES * R;
  for (uint32_t k = 0; k < e; ++k)
    for (uint32_t i = 0; i < R; ++i)
      for (uint32_t l = 0; l < n; ++l) rows[k * n * R + i * n + l] = rec[i * record_len + f->indexTable[l * e + k]];
}

} // namespace

void MeasFrame_test_failAllocAfter(int skip) { g_failAfter.store(skip, std::memory_order_relaxed); }

MeasFrame* MeasFrame_alloc(uint32_t max_records, uint32_t max_bytes, uint32_t record_len, uint32_t n) {
  // n == 0 is tested before the modulo, which would otherwise divide by zero.
  if (record_len < MEAS_TIMESTAMP_BYTES || n == 0 || (n > 1 && (record_len - MEAS_TIMESTAMP_BYTES) % n != 0)) {
    SYSLOGX_LIMITED(MEAS_FRAME_LOG_ERR, "MeasFrame_alloc():Error: record length %u does not hold %u sub-samples",
                    record_len, n);
    return nullptr;
  }
  if (max_bytes > MEAS_FRAME_PLANE_BYTES) max_bytes = MEAS_FRAME_PLANE_BYTES;
  // Keeps records times sub-samples within the one-byte sample count of the head: n = 16 allows
  // 200 / 16 = 12 records, 192 samples.
  if (n > 1 && max_records * n > MEAS_FRAME_MAX_SAMPLES) max_records = MEAS_FRAME_MAX_SAMPLES / n;
  if (max_records > MEAS_FRAME_MAX_RECORDS) max_records = MEAS_FRAME_MAX_RECORDS;
  uint32_t capacity = record_len * max_records;
  // Rounds down to whole records: 50 records of 100 bytes against 4096 bytes become 40 records and
  // a capacity of 4000.
  if (capacity > max_bytes) {
    max_records = max_bytes / record_len;
    capacity = record_len * max_records;
  }
  auto* f = static_cast<MeasFrame*>(frame_malloc(sizeof(MeasFrame)));
  if (f != nullptr) {
    // Zeroing comes before the buffer allocation so that indexTable is null until a table is
    // built.
    std::memset(f, 0, sizeof *f);
    f->maxRecords = max_records;
    f->subSamples = n;
    f->capacity = capacity;
    f->buffer = static_cast<uint8_t*>(frame_malloc(buffer_size(f)));
  }
  if (f == nullptr || f->buffer == nullptr) {
    std::free(f);
    SYSLOGX_LIMITED(MEAS_FRAME_LOG_ERR, "MeasFrame_alloc():Error: MeasFrame memory allocation!");
    return nullptr;
  }
  reset(f);
  return f;
}

// Records keep all sub-samples of a channel together, while the table is ordered by sub-sample.
// With c4 = 1, c2 = 1 and n = 2, e is 6: counted after the timestamp, source bytes 0-3 go to
// entries 0-3, 4-7 to 6-9, 8-9 to 4-5 and 10-11 to 10-11.
int MeasFrame_HSL_calc_IndexTranslation(MeasFrame* f, uint32_t c4, uint32_t c2, uint32_t c1) {
  if (f == nullptr || f->subSamples < 2) return 1;
  const uint32_t n = f->subSamples, e = 4 * c4 + 2 * c2 + c1;
  if (e == 0 || e > MEAS_FRAME_PLANE_BYTES) return 1;
  // The capacity is an exact multiple of the record length, so the division recovers it; a frame
  // of 0 records skips the check.
  if (f->maxRecords > 0 && f->capacity / f->maxRecords != MEAS_TIMESTAMP_BYTES + n * e) return 1;
  auto* t = static_cast<uint16_t*>(frame_malloc(sizeof(uint16_t) * n * e));
  if (t == nullptr) {
    SYSLOGX_LIMITED(MEAS_FRAME_LOG_ERR, "MeasFrame_alloc():Error: MeasFrame memory allocation!");
    return 1;
  }
  uint16_t src = MEAS_TIMESTAMP_BYTES;
  const struct {
    uint32_t count, size, first;
  } groups[3] = {{c4, 4, 0}, {c2, 2, 4 * c4}, {c1, 1, 4 * c4 + 2 * c2}};
  for (const auto& g : groups)
    for (uint32_t c = 0; c < g.count; ++c)
      for (uint32_t l = 0; l < n; ++l)
        for (uint32_t b = 0; b < g.size; ++b) t[l * e + g.first + g.size * c + b] = src++;
  // The old table is released only once the new one is complete, so a failed call leaves the frame
  // as it was.
  std::free(f->indexTable);
  f->indexTable = t;
  return 0;
}

int MeasFrame_put(MeasFrame* f, const uint8_t* record, uint32_t record_len) {
  if (f == nullptr || record == nullptr || record_len < MEAS_TIMESTAMP_BYTES || f->count >= f->maxRecords ||
      record_len > uint32_t(f->end - f->wr))
    return 1;
  const tsyn_timestamp_t ts = be32(record);
  tsyn_timestamp_t prev = f->lastTs;
  if (f->count == 0) {
    f->firstPutTime = time_get_time_100us();
    f->firstTs = ts;
    // The first record is stored with its full timestamp, later ones with the difference: 1000,
    // 1010, 1025 become 1000, 10, 15. Unsigned subtraction keeps the difference right across a
    // wrap.
    prev = 0;
  }
  // The delta is written into the copy, so the caller's record keeps its absolute timestamp.
  std::memcpy(f->wr, record, record_len);
  put_be32(f->wr, ts - prev);
  f->wr += record_len;
  f->lastTs = ts;
  ++f->count;
  f->total = uint16_t(f->total + record_len);
  return f->count >= f->maxRecords ? 2 : 0;
}

int MeasFrame_recode_for_V5_V6(MeasFrame* f, uint32_t record_len, tsyn_timestamp_t* first, tsyn_timestamp_t* last) {
  if (f == nullptr) return 1;
  // Set even for an empty frame, which then reports the stamps of its previous fill, or 0 if it
  // never had one.
  if (first != nullptr) *first = f->firstTs;
  if (last != nullptr) *last = f->lastTs;
  if (f->count == 0) return 0;
  if (f->subSamples >= 2 && f->indexTable == nullptr) return 1;
  uint8_t plane[MEAS_FRAME_PLANE_BYTES];
  const uint32_t len = uint32_t(f->wr - (f->buffer + MEAS_FRAME_HEAD));
  // Records of differing lengths would break the fixed stride of the transposition. len fits the
  // plane because the capacity is capped at MEAS_FRAME_PLANE_BYTES.
  if (record_len * f->count != len) return 1;
  transpose(f, record_len, plane);
  f->packedLen = uint16_t(MeasFrame_packBits(plane, f->buffer + MEAS_FRAME_HEAD, len));
  f->wr = f->buffer + MEAS_FRAME_HEAD + f->packedLen;
  return 0;
}

int MeasFrame_get(MeasFrame* f, uint32_t block_number, uint8_t** record, uint32_t* length, uint16_t* total,
                  uint16_t* packed) {
  if (f == nullptr) return 1;
  if (record != nullptr) *record = nullptr;
  if (length != nullptr) *length = 0;
  if (total != nullptr) *total = 0;
  if (packed != nullptr) *packed = 0;
  if (f->count == 0) return 0;
  // Allocated before the old buffer is touched, so a failure leaves the frame's contents intact.
  auto* fresh = static_cast<uint8_t*>(frame_malloc(buffer_size(f)));
  if (fresh == nullptr) {
    SYSLOGX_LIMITED(MEAS_FRAME_LOG_ERR, "MeasFrame_get():Error: no memory for a fresh frame buffer");
    return 1;
  }
  uint8_t* out = f->buffer;
  out[0] = uint8_t(block_number);
  out[1] = uint8_t(f->count * (f->subSamples < 2 ? 1 : f->subSamples));
  out[2] = uint8_t(f->packedLen >> 8);
  out[3] = uint8_t(f->packedLen);
  if (record != nullptr) *record = out;
  else std::free(out);
  if (length != nullptr) *length = MEAS_FRAME_HEAD + f->packedLen;
  if (total != nullptr) *total = f->total;
  if (packed != nullptr) *packed = f->packedLen;
  f->buffer = fresh;
  reset(f);
  return 0;
}

uint32_t MeasFrame_getAgeTS(const MeasFrame* f) {
  if (f == nullptr || f->count == 0) return 0;
  return time_get_time_100us() - f->firstPutTime;
}

int MeasFrame_free(MeasFrame* f) {
  if (f == nullptr) return 0;
  if (f->count != 0) return 3;
  std::free(f->indexTable);
  std::free(f->buffer);
  std::free(f);
  return 0;
}

// Repetitions get a negative header, -1 for 3 bytes down to -128 for 130; literals get 0 to 127
// for 1 to 128 bytes. AA AA AA AA BB CC has runs 4 3 2 1 1 1 and packs to FE AA 01 BB CC.
uint32_t MeasFrame_packBits(const uint8_t* plane, uint8_t* out, uint32_t len) {
  if (len == 0) return 0;
  // Pass 1, from the end: run[i] = equal bytes from i on, started afresh before it reaches 131.
  uint8_t local[MEAS_FRAME_PLANE_BYTES];
  uint8_t* run = len <= sizeof local ? local : static_cast<uint8_t*>(std::malloc(len));
  if (run == nullptr) return 0;
  run[len - 1] = 1;
  for (uint32_t i = len - 1; i-- > 0;)
    run[i] = (plane[i] == plane[i + 1] && run[i + 1] < MEAS_FRAME_RUN_MAX) ? uint8_t(run[i + 1] + 1) : 1;
  // Pass 2: repetitions of three or more, literal stretches in between.
  uint32_t o = 0;
  for (uint32_t i = 0; i < len;) {
    if (run[i] >= 3) {
      out[o++] = uint8_t(int8_t(2 - int(run[i])));
      out[o++] = plane[i];
      i += run[i];
      continue;
    }
    // Pairs stay inside the literal, since coding them apart saves nothing. The first byte has a
    // run below 3, so the stretch is at least one byte long and its header cannot become negative.
    uint32_t j = i;
    while (j < len && run[j] < 3 && j - i < MEAS_FRAME_LITERAL_MAX) ++j;
    out[o++] = uint8_t(j - i - 1);
    std::memcpy(out + o, plane + i, j - i);
    o += j - i;
    i = j;
  }
  if (run != local) std::free(run);
  return o;
}
