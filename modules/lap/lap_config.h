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

// ---- lap function module (type 0x08): record offsets, little-endian ---------------------------
constexpr uint16_t LAPFUNC_TYPE = 0x08;
constexpr uint32_t LAPFUNC_LEN = 1196;
constexpr uint32_t LF_OFF_TRIG_SRC = 40, LF_OFF_SPEED_SRC = 76, LF_OFF_LAT_SRC = 112, LF_OFF_LON_SRC = 148;
constexpr uint32_t LF_OFF_GSPEED_SRC = 184, LF_OFF_HEAD_SRC = 220;
constexpr uint32_t LF_OFF_TRACK_LEN = 256, LF_OFF_SPEED_MIN = 260, LF_OFF_DIST_MIN = 264, LF_OFF_DIST_MAX = 268;
constexpr uint32_t LF_OFF_MAIN_TRIG = 272, LF_OFF_IM_TRIG = 276, LF_OFF_MAIN_LOCK = 280, LF_OFF_IM_LOCK = 284;
constexpr uint32_t LF_OFF_LAPSEG = 288, LF_OFF_LAPSEGPRED = 688, LF_OFF_LAPTIMEPRED = 1088;
constexpr uint32_t LF_OFF_BEST_PL = 1092, LF_OFF_BEST_SET = 1096, LF_OFF_TRIG_THRESH = 1100, LF_OFF_CNTDOWN = 1104;
constexpr uint32_t LF_OFF_ACT_LVL = 1108, LF_OFF_LAP_PRESET = 1110, LF_OFF_OUT_PRESET = 1112;
constexpr uint32_t LF_OFF_SEGTIME_MODE = 1114, LF_OFF_CNTDOWN_MODE = 1116;
// The six command levels, read at the active page every cycle: reset lap, reset outing, reset
// lap distance, lap increment, set best lap, reset segments.
constexpr uint32_t LF_OFF_MACRO_LAP = 1118, LF_OFF_MACRO_OUT = 1120, LF_OFF_MACRO_LAPDIST = 1122;
constexpr uint32_t LF_OFF_MACRO_LAPTRG = 1124, LF_OFF_MACRO_LAPTIBEST = 1126, LF_OFF_MACRO_SEGTIME = 1128;
constexpr uint32_t LF_OFF_GPS_LON = 1132, LF_OFF_GPS_LAT = 1136, LF_OFF_GPS_RADIUS = 1140;
constexpr uint32_t LF_OFF_OUT_SRC = 1144, LF_OFF_OUT_EDGE = 1180, LF_OFF_SEG_PERCENT = 1182;
constexpr uint32_t LF_OFF_TRACKDET = 1184, LF_OFF_GPSSEG_P1 = 1186, LF_OFF_GPSSEG_P2 = 1188;
constexpr uint32_t LF_GPS_TRIGGER_ADDR = 0xFFFFFFFFu;  // lap trigger source: the GPS position
static_assert(LF_OFF_TRIG_SRC + 6 * 36 == LF_OFF_TRACK_LEN && LF_OFF_LAPSEG + 4 * LAP_SEGMENTS == LF_OFF_LAPSEGPRED &&
              LF_OFF_LAPSEGPRED + 4 * LAP_SEGMENTS == LF_OFF_LAPTIMEPRED);
static_assert(LF_OFF_MACRO_SEGTIME + 2 + 2 == LF_OFF_GPS_LON && LF_OFF_OUT_SRC + 36 == LF_OFF_OUT_EDGE &&
              LF_OFF_GPSSEG_P2 + 2 + 6 == LAPFUNC_LEN);

constexpr float LF_KMH_TO_MS = 0.2777777777777778f;
constexpr float LF_BEST_DEFAULT = 100000.0f;    // element 3's best lap time when repaired
constexpr float LF_SEG_DEFAULT = 6000.0f;       // element 5's segment times when repaired
constexpr uint16_t LF_OUT_BLOCK_CYCLES = 400;   // 4 s of 10 ms cycles between outing increments
constexpr uint8_t LF_REQ_HOLD_CYCLES = 3;       // 10 ms cycles a command request's level is held for the model
constexpr uint32_t LF_SUBCHANNELS = 98;         // 1..98
constexpr float LF_GPS_DIST_LIMIT = 10000.0f;   // 0.1 m units of the GPS distance subchannels
constexpr int LAPFUNC_PRIO_INFO = 150;
constexpr int LAPFUNC_PRIO_ERROR19 = 155;

// ---- fuel consumption module (type 0x0A): record offsets ---------------------------------------
constexpr uint16_t FUELCONS_TYPE = 0x0A;
constexpr uint32_t FUELCONS_LEN = 148;
constexpr uint32_t FC_OFF_RESET_SRC = 40, FC_OFF_FUEL_SRC = 76, FC_OFF_ADAPTION = 112, FC_OFF_CORRECTION = 116;
constexpr uint32_t FC_OFF_TANK = 120, FC_OFF_TARGET = 124, FC_OFF_RESET_THRESH = 128, FC_OFF_ACT_LVL = 132;
constexpr uint32_t FC_OFF_LAPREM_MODE = 134, FC_OFF_RESET_MODE = 136, FC_OFF_INPUT_MODE = 138;
constexpr uint32_t FC_OFF_MACRO_TOTAL = 140, FC_OFF_MACRO_CONS = 142;
static_assert(FC_OFF_FUEL_SRC + 36 == FC_OFF_ADAPTION && FC_OFF_MACRO_CONS + 2 + 4 == FUELCONS_LEN);
constexpr uint8_t FC_RESET_AT_START = 1, FC_RESET_BY_INPUT = 2;
constexpr uint32_t FC_SUBCHANNELS = 6;
