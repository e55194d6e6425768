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
// ones are memory values (a load, a byte swap and a store each), the others go through
// seramMeasCopy_bigEndian one by one. Runs are made once, when a list is set up.
struct seram_meas_run_t {
  uint32_t first; // index of its first handle
  uint16_t count;
  uint8_t width;  // 1, 2, 4 or 8
  uint8_t plain;  // 1: every handle is seramMeasIsPlain
};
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
template <typename Word>
inline void copy_one(uint8_t* p, const seram_meas_handle_t* h) {
  Word v;
  std::memcpy(&v, reinterpret_cast<const void*>(h->source), sizeof v);
  if constexpr (sizeof(Word) == 2) v = __builtin_bswap16(v);
  if constexpr (sizeof(Word) == 4) v = __builtin_bswap32(v);
  if constexpr (sizeof(Word) == 8) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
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
}  // namespace seram_meas_detail

inline uint8_t* seramMeasCopyRuns_bigEndian(uint8_t* p, const seram_meas_run_t* runs, uint32_t n,
                                            const seram_meas_handle_t* handles) {
  using namespace seram_meas_detail;
  for (const seram_meas_run_t* r = runs; r != runs + n; ++r) {
    const seram_meas_handle_t* h = handles + r->first;
    const seram_meas_handle_t* end = h + r->count;
    if (!r->plain) {
      for (; h != end; ++h, p += r->width) seramMeasCopy_bigEndian(p, r->width, h);
      continue;
    }
    switch (r->width) {
      case 1: p = copy_plain_run<uint8_t>(p, h, end); break;
      case 2: p = copy_plain_run<uint16_t>(p, h, end); break;
      case 4: p = copy_plain_run<uint32_t>(p, h, end); break;
      case 8: p = copy_plain_run<uint64_t>(p, h, end); break;
      default: break; // no such run is made
    }
  }
  return p;
}
