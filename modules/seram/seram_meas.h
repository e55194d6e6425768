// Measurement by address: resolves a measurement address once into a read handle, then copies the value through it.
//
// Set-up and release run in the task that manages a measurement; copies run in the sampling
// tasks without a lock. A copy through a handle is a plain copy of 1 to 8 bytes: every lookup
// is done at set-up.
#pragma once

#include <cstdint>
#include <cstring>

#include "seram_meas_config.h"

// PID x 2^24 + a 24-bit address; the class (bits 23..18) names the source of the value.
using meas_addr_t = uint32_t;

// What a handle reads.
enum seram_meas_kind_t : uint32_t {
  SERAM_MEAS_KIND_NONE = 0,    // cleared: a copy writes zeros
  SERAM_MEAS_KIND_MEMORY = 1,  // calibration memory, ECU-master value slots, the error cell
  SERAM_MEAS_KIND_CONV = 2,    // a conversion-page entry
  SERAM_MEAS_KIND_VC = 3,      // a virtual channel's output
};

// The virtual-channel manager's measurement object (opaque here).
struct awm_meas_t;

// The read handle of one measured value, owned by the caller (embedded in its list or DAQ entry).
// A cleared handle has all three fields 0.
struct seram_meas_handle_t {
  uintptr_t source;        // kinds 1 and 3: memory address of the value's first byte; kind 2: the 24-bit address
  uint32_t kind;           // seram_meas_kind_t
  awm_meas_t* module_meas; // kind 3: the channel measurement; nullptr otherwise
};

// seramMeasSetupMeas: fills *handle (nullptr: nothing happens). An address that names nothing
// gives the error handle (a blinking 0x7F7F7F7F / 0), one log and RECORD in the error memory.
// raster goes to the virtual-channel manager, which queues the channel on it.
void seramMeasSetupMeas(meas_addr_t addr, uint16_t raster, seram_meas_handle_t* handle);
// seramMeasCopy: the value's first len bytes (1, 2, 4 or 8) into dst in memory order
// (little-endian). A cleared handle or nullptr writes len zeros and reads nothing; another
// len writes nothing.
void seramMeasCopy(void* dst, uint32_t len, const seram_meas_handle_t* handle);
// seramMeasCopy_bigEndian: seramMeasCopy, then lengths 2, 4 and 8 reversed whole (big-endian).
void seramMeasCopy_bigEndian(void* dst, uint32_t len, const seram_meas_handle_t* handle);
// A run of consecutive handles whose values have one width and are copied by one loop: plain
// ones are memory values (a load, a byte swap and a store each), a block is plain values lying
// back to back in memory (swapped eight bytes at a time), the others go through
// seramMeasCopy_bigEndian one by one. Runs are made once, when a list is set up.
enum seram_meas_run_kind_t : uint8_t {
  SERAM_RUN_OTHER = 0, // through seramMeasCopy_bigEndian
  SERAM_RUN_PLAIN = 1, // every handle is seramMeasIsPlain
  SERAM_RUN_BLOCK = 2, // plain, and each value starts where the one before ends
};
struct seram_meas_run_t {
  uint32_t first; // index of its first handle
  uint16_t count;
  uint8_t width;  // 1, 2, 4 or 8
  uint8_t plain;  // seram_meas_run_kind_t
};
// seramMeasRunAppend: handle `index` (of `width` bytes, following the handles of the runs so
// far in the copy order) joins the last of the *n runs or starts a new one; runs has room for
// one run per handle. A run that holds only back-to-back values stays a block.
void seramMeasRunAppend(seram_meas_run_t* runs, uint32_t* n, uint32_t index, uint8_t width,
                        const seram_meas_handle_t* handles);
// seramMeasIsPlain → true when a copy through handle is one load of the memory it names (the
// memory kind, the blinking error cell excepted).
bool seramMeasIsPlain(const seram_meas_handle_t* handle);
// seramMeasCopyRuns_bigEndian (below) → dst past the last value: the values of n runs over
// handles, each big-endian, one after another; the same bytes as seramMeasCopy_bigEndian value
// by value. Inline: it is the sampling passes' inner loop.
inline uint8_t* seramMeasCopyRuns_bigEndian(uint8_t* dst, const seram_meas_run_t* runs, uint32_t n,
                                            const seram_meas_handle_t* handles);
// seramMeasGetLatency → the channel's latency for kind 3; 0 for other kinds and nullptr.
uint16_t seramMeasGetLatency(const seram_meas_handle_t* handle);
// seramMeasFreeMeas → for kind 3 the manager's result of ending the channel measurement (1 once
// the module freed its object, else 0); 0 for the other kinds, which hold nothing. The fields
// stay as they are: clear the handle before reuse.
int seramMeasFreeMeas(seram_meas_handle_t* handle);
// seramMeasClearHandle: all fields 0; nullptr is ignored.
void seramMeasClearHandle(seram_meas_handle_t* handle);
// seramMeasGetAddr → the handle's source field; 0 for nullptr.
uintptr_t seramMeasGetAddr(const seram_meas_handle_t* handle);
// seramConvertAddr2SeramAddr → the measurement address (own PID in bits 31..24) of a variable
// at mem inside the calibration memory area; 0 when mem lies outside it.
meas_addr_t seramConvertAddr2SeramAddr(const void* mem);

// ---- the copy runs' loop ----------------------------------------------------------------
namespace seram_meas_detail {
// One value from src to p, its bytes reversed.
template <typename Word>
inline void copy_swapped(uint8_t* p, const void* src) {
  Word v;
  std::memcpy(&v, src, sizeof v);
  if constexpr (sizeof(Word) == 2) v = __builtin_bswap16(v);
  if constexpr (sizeof(Word) == 4) v = __builtin_bswap32(v);
  if constexpr (sizeof(Word) == 8) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

template <typename Word>
inline void copy_one(uint8_t* p, const seram_meas_handle_t* h) {
  copy_swapped<Word>(p, reinterpret_cast<const void*>(h->source));
}

// Four values a step: the loop's own count and branch are paid once for them.
template <typename Word>
inline uint8_t* copy_plain_run(uint8_t* p, const seram_meas_handle_t* h, const seram_meas_handle_t* end) {
  for (; end - h >= 4; h += 4, p += 4 * sizeof(Word)) {
    copy_one<Word>(p, h);
    copy_one<Word>(p + sizeof(Word), h + 1);
    copy_one<Word>(p + 2 * sizeof(Word), h + 2);
    copy_one<Word>(p + 3 * sizeof(Word), h + 3);
  }
  for (; h != end; ++h, p += sizeof(Word)) copy_one<Word>(p, h);
  return p;
}

// Back-to-back values: eight bytes are loaded, swapped lane by lane and stored at once (a
// 64-bit swap reverses the lanes' order as well, which the rotation or the lane swap undoes).
template <typename Word>
inline uint64_t swap_lanes(uint64_t v) {
  if constexpr (sizeof(Word) == 2) return ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  if constexpr (sizeof(Word) == 4) {
    v = __builtin_bswap64(v);
    return v << 32 | v >> 32;
  }
  return __builtin_bswap64(v);
}

template <typename Word>
inline uint8_t* copy_block(uint8_t* p, const uint8_t* src, uint32_t count) {
  constexpr uint32_t lanes = 8 / sizeof(Word);
  for (; count >= 4 * lanes; count -= 4 * lanes, src += 32, p += 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    std::memcpy(&c, src + 16, 8);
    std::memcpy(&d, src + 24, 8);
    a = swap_lanes<Word>(a);
    b = swap_lanes<Word>(b);
    c = swap_lanes<Word>(c);
    d = swap_lanes<Word>(d);
    std::memcpy(p, &a, 8);
    std::memcpy(p + 8, &b, 8);
    std::memcpy(p + 16, &c, 8);
    std::memcpy(p + 24, &d, 8);
  }
  for (; count >= lanes; count -= lanes, src += 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    v = swap_lanes<Word>(v);
    std::memcpy(p, &v, 8);
  }
  for (; count > 0; count--, src += sizeof(Word), p += sizeof(Word)) copy_swapped<Word>(p, src);
  return p;
}
}  // namespace seram_meas_detail

inline uint8_t* seramMeasCopyRuns_bigEndian(uint8_t* p, const seram_meas_run_t* runs, uint32_t n,
                                            const seram_meas_handle_t* handles) {
  using namespace seram_meas_detail;
  for (const seram_meas_run_t* r = runs; r != runs + n; ++r) {
    const seram_meas_handle_t* h = handles + r->first;
    // One dispatch per run on its kind and width together.
    switch (r->plain << 4 | r->width) {
      case SERAM_RUN_BLOCK << 4 | 4:
        p = copy_block<uint32_t>(p, reinterpret_cast<const uint8_t*>(h->source), r->count);
        break;
      case SERAM_RUN_BLOCK << 4 | 2:
        p = copy_block<uint16_t>(p, reinterpret_cast<const uint8_t*>(h->source), r->count);
        break;
      case SERAM_RUN_BLOCK << 4 | 8:
        p = copy_block<uint64_t>(p, reinterpret_cast<const uint8_t*>(h->source), r->count);
        break;
      case SERAM_RUN_BLOCK << 4 | 1:
      case SERAM_RUN_PLAIN << 4 | 1: p = copy_plain_run<uint8_t>(p, h, h + r->count); break;
      case SERAM_RUN_PLAIN << 4 | 2: p = copy_plain_run<uint16_t>(p, h, h + r->count); break;
      case SERAM_RUN_PLAIN << 4 | 4: p = copy_plain_run<uint32_t>(p, h, h + r->count); break;
      case SERAM_RUN_PLAIN << 4 | 8: p = copy_plain_run<uint64_t>(p, h, h + r->count); break;
      default:
        if (r->plain == SERAM_RUN_OTHER)
          for (const seram_meas_handle_t* end = h + r->count; h != end; ++h, p += r->width)
            seramMeasCopy_bigEndian(p, r->width, h);
        break; // a plain run of another width is never made
    }
  }
  return p;
}
