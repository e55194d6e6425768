// Sizes, limits, log priorities and task settings of the recording store, in one place.
#pragma once

#include <cstdint>

#include "meas_config.h"

namespace measure::store {

// ---- lists ----------------------------------------------------------------------------
constexpr unsigned LIST_ITERATORS_MAX = 16;
constexpr uint32_t NODE_CHARGE = 16;  // bytes charged to a list per node, on top of the action

// ---- measurements and virtual files ----------------------------------------------------
constexpr int MEAS_COUNT = MEAS_TYPES;        // measurement indexes 0..2
constexpr int VFILE_SLOTS = 32;               // live virtual files per measurement
constexpr int WRITER_IDS_PER_MEAS = 8;        // bit measIdx x 8 + id of a writer mask
static_assert(MEAS_COUNT * WRITER_IDS_PER_MEAS <= 32, "writer masks are 32-bit words");
constexpr unsigned FILE_NAME_MAX = 40;        // characters of a file name, without the NUL
constexpr uint32_t CLOSE_TS_OPEN = 0xFFFFFFFFu;

// ---- writer types ----------------------------------------------------------------------
constexpr uint8_t WRITER_BFS = 1;    // flash drive
constexpr uint8_t WRITER_USB = 2;
constexpr uint8_t WRITER_OTHER = 4;  // a third kind that no configuration makes
constexpr uint8_t WRITERS_ALL = WRITER_BFS | WRITER_USB | WRITER_OTHER;
constexpr uint8_t WRITERS_DRIVES = WRITER_BFS | WRITER_USB;
constexpr uint8_t WRITER_ID_NONE = 255;

// ---- log priorities (facility x 8 + severity) ------------------------------------------
constexpr int LOG_CRIT = 19 * 8 + 2;    // 154
constexpr int LOG_ERR = 19 * 8 + 3;     // 155
constexpr int LOG_INFO = 19 * 8 + 6;    // 158
constexpr int LOG_DEBUG = 19 * 8 + 7;   // 159
constexpr int LOG18_CRIT = 18 * 8 + 2;  // 146
constexpr int LOG18_ERR = 18 * 8 + 3;   // 147
static_assert(LOG_ERR == 155 && LOG_CRIT == 154 && LOG18_CRIT == 146 && LOG18_ERR == 147);

// ---- the file copy task ----------------------------------------------------------------
constexpr int COPY_TASK_PRIORITY = 160;
constexpr int COPY_TASK_STACK = 20480;
constexpr unsigned COPY_TEXT_MAX = 40;

}  // namespace measure::store
