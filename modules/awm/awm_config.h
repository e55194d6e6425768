// Table sizes, record layout constants, task settings and log priorities of input sampling and the virtual channels.
#pragma once

#include <cstdint>

#include "apal_config.h"
#include "raster.h"
#include "seram_layout.h"

// ---- sampling ring ------------------------------------------------------------------
constexpr uint32_t ADC_RING_SLOTS = 128;
constexpr uint32_t ADC_ANA_INPUTS = 26;
constexpr uint32_t ADC_SPEED_INPUTS = 4;
// An input number is at most 25, so 32 can never be mistaken for one; the assertion below keeps
// both input counts under it.
constexpr uint32_t ADC_NO_BLOCK = 32;   // map entry of an input that has no block
constexpr float ADC_MV_MAX = 5000.0f;
constexpr uint32_t ADC_AVG_SAMPLES = 10;
// With 128 slots the mask is 127, so slot 130 becomes 130 & 127 = 2. A size that is not a power of
// two would make the mask skip slots.
static_assert((ADC_RING_SLOTS & (ADC_RING_SLOTS - 1)) == 0, "slot arithmetic wraps by mask");
static_assert(ADC_ANA_INPUTS == ANA_INPUTS && ADC_ANA_INPUTS < ADC_NO_BLOCK && ADC_SPEED_INPUTS < ADC_NO_BLOCK);
static_assert(ADC_AVG_SAMPLES <= ADC_RING_SLOTS);

// ---- raster task ----------------------------------------------------------------------
constexpr int AWM_PERIODIC_RASTERS = 10;               // rasters 0..9 run from the sampling ring
// Indexed by raster number. The latency check of the FIR parameter table multiplies by these
// periods, so changing one means reworking that table as well.
constexpr uint32_t AWM_RASTER_TICKS[AWM_PERIODIC_RASTERS] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
constexpr int AWM_ADJUST_RASTER = R10ms;                // sensor adjustment runs right after it
static_assert(AWM_PERIODIC_RASTERS <= RASTER_IDX_ROWS && AWM_ADJUST_RASTER < AWM_PERIODIC_RASTERS);

constexpr int ADC_TASK_PRIORITY = 29;
constexpr int AWM_SS_TASK_PRIORITY = 81;
constexpr int AWM_TASK_STACK = 100000;
// One bit per CPU, so this value selects CPU 0 alone.
constexpr unsigned ADC_TASK_CPU_MASK = 1u << 0;

// ---- virtual-channel records (little-endian, back to back in CfgMat_VC_config) ----------
constexpr uint16_t VC_CFG_TAG = 0x4453;
constexpr uint16_t VC_CFG_FOOTER = 0x4542;
// Byte offsets from the start of a record, shared by the record types; the type's own fields begin
// at VC_CFG_OFF_BODY.
constexpr uint32_t VC_CFG_OFF_LEN = 2, VC_CFG_OFF_TYPE = 4, VC_CFG_OFF_ADJ_REQ = 6, VC_CFG_OFF_OUT_TYPE = 8;
constexpr uint32_t VC_CFG_OFF_ADJ_TARGET = 12, VC_CFG_OFF_CONV = 16, VC_CFG_OFF_SOURCE = 40, VC_CFG_OFF_BODY = 76;
constexpr uint32_t VC_SOURCE_SIZE = 36;
// The shortest possible record is therefore 76 + 2 = 78 bytes.
constexpr uint32_t VC_CFG_FOOTER_SIZE = 2;
// The fixed part every record has before its type's body, plus the footer.
constexpr uint32_t VC_CFG_MIN_LEN = VC_CFG_OFF_BODY + VC_CFG_FOOTER_SIZE;
constexpr uint32_t VC_CFG_AREA = sizeof(CfgMat_VC_config);
static_assert(VC_CFG_OFF_SOURCE + VC_SOURCE_SIZE == VC_CFG_OFF_BODY);
// Pins the size of the configuration area, so a change to its declaration stops the build here.
static_assert(VC_CFG_AREA == 65532);

// ---- channels and module types ----------------------------------------------------------
constexpr uint32_t AWM_CHANNELS = 256;
constexpr uint16_t AWM_TAB_ROWS = 258;          // type codes 0..257
constexpr uint16_t AWM_TYPE_FIR = 256;          // never a record type
constexpr int AWM_DEFAULT_RASTER = R10ms;
constexpr uint32_t VC_ADDR_CLASS = 31;          // bits 23..18 of a channel's measurement address
// The channel takes ten bits, 17..8, below the class. Channel 5 gives 31 << 18 | 5 << 8 =
// 0x7C0500.
constexpr uint32_t VC_ADDR_CLASS_SHIFT = 18, VC_ADDR_CHAN_SHIFT = 8, VC_ADDR_CHAN_MASK = 0x3FF;
static_assert(sizeof(CfgMat_Board_Channel) / sizeof(CfgMat_Board_Channel[0]) == AWM_CHANNELS);
static_assert(sizeof(CfgMat_AdjIndex) / sizeof(CfgMat_AdjIndex[0]) == AWM_CHANNELS);
// The highest channel, 255, must fit the ten-bit field, or two channels would share an address.
static_assert(AWM_CHANNELS - 1 <= VC_ADDR_CHAN_MASK);

// ---- calculation modules (record offsets) -----------------------------------------------
constexpr uint32_t CALC_INPUTS = 4;
// Four sources of 36 bytes start at 40, 76, 112 and 148 and end at 184, where the lower limit
// begins.
constexpr uint32_t CALC_OFF_OUT_CONV = 16, CALC_OFF_SOURCE0 = 40, CALC_OFF_LOWER = 184, CALC_OFF_UPPER = 188;
constexpr uint32_t CALC_OFF_PROG = 192;
constexpr uint32_t MATH_OFF_RASTER = 292, MATH_LEN = 300;
// A condition record holds three 100-byte areas at 192, 292 and 392. The first shares its offset
// with the program of a math record, and its THEN area starts where that record has its raster.
constexpr uint32_t COND_OFF_THEN = 292, COND_OFF_ELSE = 392, COND_OFF_DEFAULT = 492, COND_OFF_RASTER = 496;
constexpr uint32_t COND_LEN = 504;
constexpr uint16_t CALC_RASTER_NONE = 0xFFFF;
constexpr uint32_t CALC_OUT_RESULT = 0, CALC_OUT_BOOL = 1, MATH_OUT_X0 = 2;
static_assert(CALC_OFF_SOURCE0 + CALC_INPUTS * VC_SOURCE_SIZE == CALC_OFF_LOWER);
// The raster word, 4 more bytes and the footer close the record: 292 + 2 + 4 + 2 = 300.
static_assert(CALC_OFF_PROG + 100 == MATH_OFF_RASTER && MATH_OFF_RASTER + 2 + 4 + VC_CFG_FOOTER_SIZE == MATH_LEN);
static_assert(COND_OFF_ELSE + 100 == COND_OFF_DEFAULT && COND_OFF_RASTER + 2 + 4 + VC_CFG_FOOTER_SIZE == COND_LEN);

// ---- condition modules (record offsets) -------------------------------------------------
constexpr uint32_t CONDEVAL_LEN = 152, CONDCOMB_LEN = 532, GEARLOOKUP_LEN = 164, HYST_LEN = 104;
// Source A sits in the common source slot; source B follows at 76, inside the body, and ends where
// the words start.
constexpr uint32_t CONDEVAL_OFF_SRC_A = 40, CONDEVAL_OFF_SRC_B = 76, CONDEVAL_OFF_WORDS = 112;
constexpr uint32_t CONDEVAL_OFF_COUNT = 144, CONDEVAL_OFF_OP = 145, CONDEVAL_OFF_MODE = 146;
// Words are 4 bytes, so the ladder starts at 112 + 3 * 4 = 124 and has room for the five words
// 3..7.
constexpr uint32_t CONDEVAL_WORDS = 8, CONDEVAL_LADDER_FIRST = 3;  // ladder thresholds from word 3 on
constexpr uint32_t CONDCOMB_CONDS = 16, CONDCOMB_GROUPS = 4;
// The 16 addresses end at 104. Six more 4-byte values per condition, 384 bytes in all, fill the
// gap up to the data types at 488.
constexpr uint32_t CONDCOMB_OFF_ADDR = 40, CONDCOMB_OFF_DTYPE = 488, CONDCOMB_OFF_INVERT = 520;
constexpr uint32_t CONDCOMB_OFF_ON = 522, CONDCOMB_OFF_OFF = 524, CONDCOMB_OFF_MODE = 526;
// Keys take 4 bytes and results one, so entry 3 has its key at 76 + 12 = 88 and its result at 143.
constexpr uint32_t GEAR_KEYS = 16, GEAR_OFF_KEYS = 76, GEAR_OFF_RESULTS = 140, GEAR_OFF_DEFAULT = 156;
constexpr uint32_t GEAR_OFF_COUNT = 157;
constexpr uint32_t HYST_OFF_ON_THR = 76, HYST_OFF_LEVEL1 = 80, HYST_OFF_OFF_THR = 84, HYST_OFF_LEVEL0 = 88;
constexpr uint32_t HYST_OFF_BLOCK = 92, HYST_OFF_ON_DELAY = 94, HYST_OFF_OFF_DELAY = 96, HYST_OFF_INIT = 98;
// A delay of 50 ms thus lasts 5 passes.
constexpr uint32_t COND_PASS_MS = 10;  // delays and times count down by this per pass
static_assert(CONDEVAL_OFF_WORDS + 4 * CONDEVAL_WORDS == CONDEVAL_OFF_COUNT && CONDEVAL_OFF_MODE + 4 + 2 == CONDEVAL_LEN);
static_assert(CONDCOMB_CONDS == 4 * CONDCOMB_GROUPS && CONDCOMB_OFF_ADDR + 4 * CONDCOMB_CONDS + 6 * 4 * CONDCOMB_CONDS ==
                                                           CONDCOMB_OFF_DTYPE);
static_assert(CONDCOMB_OFF_DTYPE + 2 * CONDCOMB_CONDS == CONDCOMB_OFF_INVERT && CONDCOMB_OFF_MODE + 4 + 2 == CONDCOMB_LEN);
static_assert(GEAR_OFF_KEYS + 4 * GEAR_KEYS == GEAR_OFF_RESULTS && GEAR_OFF_RESULTS + GEAR_KEYS == GEAR_OFF_DEFAULT &&
              GEAR_OFF_COUNT + 1 + 4 + 2 == GEARLOOKUP_LEN);
static_assert(HYST_OFF_INIT + 1 + 3 + 2 == HYST_LEN && VC_CFG_OFF_BODY == HYST_OFF_ON_THR);

// ---- LED and shift-light module (record offsets) ------------------------------------------
constexpr uint32_t LED_LEN = 1968;
constexpr uint32_t LED_CONDS = 32, LED_MAX = 10, LED_COLOURS = 14, LED_GEARS = 8, LED_SHIFT_TABLES = 9;
// The gap from 168 to 936 holds six 4-byte values for each of the 32 conditions, after their
// addresses, as in the combination record.
constexpr uint32_t LED_OFF_ADDR = 40, LED_OFF_DTYPE = 936, LED_OFF_SPEED = 1000, LED_OFF_GEAR = 1036;
// Patterns take one byte per condition and LED: condition 2, LED 3 is at 1128 + 2 * 10 + 3 = 1151.
constexpr uint32_t LED_OFF_COLOURS = 1072, LED_OFF_PATTERNS = 1128, LED_OFF_BLINK = 1448, LED_OFF_THRESH = 1480;
constexpr uint32_t LED_OFF_SHIFT_CODES = 1844, LED_OFF_GEAR_VALUES = 1944, LED_OFF_PRIO = 1958, LED_OFF_COUNT = 1961;
// Lies outside the colour indexes 0..13, so it cannot collide with a table entry.
constexpr uint8_t LED_TRANSPARENT = 15;
constexpr uint32_t LED_SLOW_PERIOD = 80, LED_FAST_PERIOD = 40;  // passes of one blink cycle
constexpr uint32_t LED_DEBUG_TEXT = 167;                        // characters of one log line's pairs
static_assert(LED_OFF_ADDR + 4 * LED_CONDS + 6 * 4 * LED_CONDS == LED_OFF_DTYPE &&
              LED_OFF_DTYPE + 2 * LED_CONDS == LED_OFF_SPEED && LED_OFF_SPEED + 36 == LED_OFF_GEAR &&
              LED_OFF_GEAR + 36 == LED_OFF_COLOURS && LED_OFF_COLOURS + 4 * LED_COLOURS == LED_OFF_PATTERNS);
// The nine threshold tables take 4 * 10 * 9 = 360 bytes, and 4 more bytes follow before the shift
// codes at 1844.
static_assert(LED_OFF_PATTERNS + LED_CONDS * LED_MAX == LED_OFF_BLINK && LED_OFF_BLINK + LED_CONDS == LED_OFF_THRESH &&
              LED_OFF_THRESH + 4 * LED_MAX * LED_SHIFT_TABLES + 4 == LED_OFF_SHIFT_CODES);
static_assert(LED_OFF_SHIFT_CODES + LED_MAX * LED_MAX == LED_OFF_GEAR_VALUES &&
              LED_OFF_GEAR_VALUES + LED_GEARS + 6 == LED_OFF_PRIO && LED_OFF_PRIO + 3 == LED_OFF_COUNT &&
              LED_OFF_COUNT + 5 + VC_CFG_FOOTER_SIZE == LED_LEN);

// ---- board inputs -----------------------------------------------------------------------
constexpr uint32_t AWM_HWT_ROWS = 34;           // 26 analog, then the speed inputs
// Speed inputs take rows 26..29, which leaves rows 30..33 to neither group.
constexpr uint32_t AWM_HWT_SPEED_FIRST = 26;
// How every used speed input is configured: at least 2 periods per measurement, 0.5 s timeout,
// 1 ms shortest period, filter threshold 16 and hysteresis 8, first edge.
constexpr float REV_ZMIN = 2.0f, REV_TMAX_S = 0.5f, REV_TMIN_S = 0.001f;
constexpr uint32_t REV_FILTER_TH = 16, REV_FILTER_HY = 8, REV_EDGE = 0;
// The analog, frequency and speed values equal the high byte of the board codes that the FIR
// filters accept; digital has no filter class there.
constexpr uint16_t BOARD_CLASS_ANALOG = 0x1, BOARD_CLASS_FREQ = 0x2, BOARD_CLASS_DIGITAL = 0x3, BOARD_CLASS_SPEED = 0x7;
// Paths are consecutive, so ANA05 has path 1 + 4 = 5.
constexpr uint32_t AWM_ERR_PATH_ANA1 = 1;       // ANA01..ANA26
// REV03 has path 193 + 2 = 195.
constexpr uint32_t AWM_ERR_PATH_REV1 = 193;     // REV01..REV04
constexpr uint32_t AWM_ERR_TYPE_NOT_CONFIGURED = 15;
static_assert(sizeof(CfgMat_HWTindex) / sizeof(CfgMat_HWTindex[0]) == AWM_HWT_ROWS);
// Both limit tables need one 32-bit value per hardware row, so that one row number indexes either
// of them.
static_assert(sizeof(CfgMat_HWTRangeMonLower) == sizeof(CfgMat_HWTRangeMonUpper) &&
              sizeof(CfgMat_HWTRangeMonLower) / sizeof(int32_t) == AWM_HWT_ROWS);
static_assert(AWM_HWT_SPEED_FIRST == ADC_ANA_INPUTS && AWM_HWT_SPEED_FIRST + ADC_SPEED_INPUTS <= AWM_HWT_ROWS);

// ---- log priorities (facility 18 and 19) ---------------------------------------------------
constexpr int AWM_PRIO_ERROR = 147;
constexpr int AWM_PRIO_WARNING = 148;
constexpr int AWM_PRIO_INFO = 150;
constexpr int AWM_PRIO_DEBUG = 151;
// The same error severity under facility 19: 19 * 8 + 3 = 155.
constexpr int AWM_PRIO_ERROR19 = 155;
