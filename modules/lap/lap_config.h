// Table sizes and fixed constants of the model hooks and of the lap and fuel model, in one place.
#pragma once

#include <cstdint>

// ---- model hooks ---------------------------------------------------------------------------
constexpr int CODEGEN_PARTITIONS = 3;    // partitions 1..3, indexes 0..2
constexpr int CODEGEN_SLOTS = 29;        // slots 0..28 of each partition
constexpr int CODEGEN_RASTER_SLOTS = 10; // slots 0..9: the periodic rasters 1 ms .. 1000 ms
constexpr int CODEGEN_RASTER_PARTITIONS = 2; // the raster bodies run partition indexes 0 and 1
static_assert(CODEGEN_RASTER_PARTITIONS <= CODEGEN_PARTITIONS && CODEGEN_RASTER_SLOTS < CODEGEN_SLOTS);

// A timer counter at this value: the time has been reached.
constexpr uint32_t UTIL_TIMER_REACHED = 0xFFFFFFFFu;

// ---- lap and fuel model --------------------------------------------------------------------
constexpr int LAP_SEGMENTS = 100;        // entries of LAPSEG, LAPSEGPRED and the lapseg_* tables
constexpr int LAP_SEGNUM_MAX = 255;      // the segment number is a byte
constexpr float LAP_BEST_RESET = 100000.0f;  // best lap time after a reset of the segments
constexpr float LAP_SEG_RESET = 6000.0f;     // segment times after that reset
constexpr int LAP_HOLD_STEPS = 300;      // 3 s of 10 ms steps: the lap-end deltas are held
constexpr int LAP_PHASE_CTR_MAX = 511;   // the phase step counter saturates here
constexpr float LAP_STEP1_S = 0.01f;     // sample time of the 10 ms step
constexpr float LAP_STEP2_S = 0.1f;      // sample time of the 100 ms step
constexpr float FUEL_REM_MAX = 1000.0f;  // remaining fuel used for the laps estimate at most
constexpr float LAPREM_NO_DIVISOR = 100.0f;
// The lap timestamp: ts * 13421773 >> 27 is ts / 10 in fixed point.
constexpr uint64_t LAPTS_MUL = 13421773u;
constexpr int LAPTS_SHIFT = 27;
// Partition 1's conversion table.
constexpr uint32_t LAP_CONV_ENTRIES = 2;
constexpr uint32_t LAP_CONV_RULES = 1;
// Log priority of the model hooks' failures (error).
constexpr int LAP_PRIO_ERROR = 147;
