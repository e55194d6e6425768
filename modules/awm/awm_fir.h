// FIR filter cascade (module type 256): one shared, decimating filter per PID, channel and raster, fed from the board input.
#pragma once

#include <cstdint>

#include "awm_config.h"
#include "awm_tab.h"

struct awm_meas_t;

// ---- sizes and the parameter table ------------------------------------------------------
constexpr uint16_t FIR_RASTERS = 10;        // filters exist on rasters 0..9 only
constexpr uint16_t FIR_LISTS = RASTER_IDX_ROWS;
constexpr uint16_t FIR_RING = 256;          // samples of a ring (rasters 0..6)
constexpr uint16_t FIR_RING_LAST = 6;       // rasters above take the raster-6 output as it is
constexpr uint16_t FIR_NO_SOURCE = 0xFFFF;
constexpr uint16_t FIR64D28_LEN = 28, FIR64D24_LEN = 24, FIR128D58_LEN = 58;
static_assert((FIR_RING & (FIR_RING - 1)) == 0 && FIR_RASTERS <= AWM_PERIODIC_RASTERS && FIR_RASTERS <= FIR_LISTS);
static_assert(2 * FIR128D58_LEN + 2 < FIR_RING, "a filter's span fits its source's ring");

extern const float fir64d28_coeffs[FIR64D28_LEN];
extern const float fir64d24_coeffs[FIR64D24_LEN];
extern const float fir128d58_coeffs[FIR128D58_LEN];

// Input classes the cascade takes (by the high byte of the board code).
enum fir_class_t : uint8_t { FIR_CLASS_ANALOG, FIR_CLASS_FREQ, FIR_CLASS_DIFF, FIR_CLASS_HSA, FIR_CLASSES };
enum fir_table_t : uint8_t { FIR_T_NONE, FIR_T_64D28, FIR_T_64D24, FIR_T_128D58 };
struct fir_param_t {
  fir_table_t table;
  uint16_t m;        // centre offset behind the source's newest sample, in source samples
  uint16_t latency;  // in periods of the filter's own raster
};
// The source raster of each raster's filter.
constexpr uint16_t FIR_SOURCE[FIR_RASTERS] = {FIR_NO_SOURCE, 0, 0, 2, 3, 3, 5, 6, 6, 6};
constexpr fir_param_t FIR_PARAMS[FIR_CLASSES][FIR_RASTERS] = {
    // analog 0x01, LVDT 0x06
    {{FIR_T_NONE, 0, 21}, {FIR_T_64D28, 29, 25}, {FIR_T_128D58, 59, 16}, {FIR_T_64D28, 28, 22},
     {FIR_T_64D28, 28, 25}, {FIR_T_128D58, 58, 16}, {FIR_T_64D24, 24, 20}, {FIR_T_NONE, 0, 10},
     {FIR_T_NONE, 0, 4}, {FIR_T_NONE, 0, 2}},
    // frequency 0x02, speed 0x07, QS 0x08 and 0x09
    {{FIR_T_NONE, 0, 0}, {FIR_T_64D28, 30, 15}, {FIR_T_128D58, 60, 12}, {FIR_T_64D28, 30, 21},
     {FIR_T_64D28, 29, 25}, {FIR_T_128D58, 59, 16}, {FIR_T_64D24, 24, 20}, {FIR_T_NONE, 0, 10},
     {FIR_T_NONE, 0, 4}, {FIR_T_NONE, 0, 2}},
    // differential 0x05
    {{FIR_T_NONE, 0, 15}, {FIR_T_64D28, 29, 22}, {FIR_T_128D58, 60, 15}, {FIR_T_64D28, 29, 22},
     {FIR_T_64D28, 28, 25}, {FIR_T_128D58, 58, 16}, {FIR_T_64D24, 24, 20}, {FIR_T_NONE, 0, 10},
     {FIR_T_NONE, 0, 4}, {FIR_T_NONE, 0, 2}},
    // high-speed analog 0x0A
    {{FIR_T_NONE, 0, 25}, {FIR_T_64D28, 29, 27}, {FIR_T_128D58, 60, 17}, {FIR_T_64D24, 27, 22},
     {FIR_T_64D28, 30, 26}, {FIR_T_128D58, 58, 16}, {FIR_T_64D24, 24, 20}, {FIR_T_NONE, 0, 10},
     {FIR_T_NONE, 0, 4}, {FIR_T_NONE, 0, 2}},
};

namespace awm_fir_detail {
constexpr uint16_t table_len(fir_table_t t) {
  return t == FIR_T_64D28 ? FIR64D28_LEN : t == FIR_T_64D24 ? FIR64D24_LEN : t == FIR_T_128D58 ? FIR128D58_LEN : 0;
}
// Every stage's latency is its source's latency plus its centre offset, in milliseconds; a
// stage reads no further back than its source's ring holds.
constexpr bool consistent() {
  for (const auto& row : FIR_PARAMS)
    for (uint16_t r = 1; r < FIR_RASTERS; r++) {
      const uint16_t s = FIR_SOURCE[r];
      const fir_param_t& p = row[r];
      if (s >= r || (r <= FIR_RING_LAST) != (p.table != FIR_T_NONE)) return false;
      if (p.latency * AWM_RASTER_TICKS[r] != (row[s].latency + p.m) * AWM_RASTER_TICKS[s]) return false;
      if (p.m + table_len(p.table) >= FIR_RING) return false;
    }
  return true;
}
static_assert(consistent(), "the latency table follows the cascade");
}  // namespace awm_fir_detail

// ---- filter objects and their lists -----------------------------------------------------
struct fir_filter_t {
  uint16_t raster;
  uint16_t board_code;
  uint32_t addr;                 // PID in bits 31..24, channel in bits 17..8
  awm_meas_t* source;            // the source filter's measurement, nullptr on raster 0
  const fir_filter_t* src;       // the source filter itself
  uint16_t ring_size, taps, len, m, source_raster, latency;
  const float* coeffs;           // nullptr on rasters 0 and 7..9
  float* ring;                   // ring_size samples, nullptr for none
  uint16_t write_pos, last_pos, warm;
  float out;                     // every user's value pointer points here
  uint16_t links;
};

struct fir_llist_entry_t {
  uint32_t addr;
  fir_llist_entry_t* prev;  // in the table's own entry: the list's last entry; nullptr while empty
  fir_llist_entry_t* next;
  fir_filter_t* filter;
};
extern fir_llist_entry_t fir_filter_llist[FIR_LISTS];

extern const awm_entry_t entry_fir_filter;

// awm_fir_filter_ini: empties the lists (their filters are forgotten with the scheduler's).
void awm_fir_filter_ini();
// awm_fir_filter_setupmeas → the filter of addr's PID and channel on raster, shared when it
// runs (one more link, its sources too) or made with its sources; nullptr when refused
// (logged: a raster without filters, an input class without one, no memory).
void* awm_fir_filter_setupmeas(uint32_t addr, uint16_t raster, void** value);
// awm_fir_filter_meas: one computation on the filter's raster.
void awm_fir_filter_meas(void* filter, uint32_t timestamp);
// awm_fir_filter_getLatency → in periods of the filter's raster, 0 for none.
uint16_t awm_fir_filter_getLatency(void* filter);
// awm_fir_filter_shutdownMeasure → 1 once the filter is freed (its last link), else 0; each
// call releases one link of its source chain as well.
int awm_fir_filter_shutdownMeasure(void* filter);
uint16_t awm_fir_filter_link_count(const void* filter);
uint8_t awm_fir_filter_get_pid(const void* filter);
uint16_t awm_fir_filter_get_VC_NUM(const void* filter);
uint16_t awm_fir_filter_get_raster(const void* filter);
// awm_fir_filter_matches → true when filter is the one of addr's PID and channel on raster.
bool awm_fir_filter_matches(const void* filter, uint32_t addr, uint16_t raster);

// Set-up and release of filter measurements, from any task, one at a time (the manager takes
// it across its search of the raster list and the queueing; nesting is allowed).
void awm_fir_filter_lock();
void awm_fir_filter_unlock();

// ---- test interface -------------------------------------------------------------------------
// → the filters on the lists, all rasters.
int awm_fir_filter_count();
