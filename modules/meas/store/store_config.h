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
constexpr int LOG18_WARN = 18 * 8 + 4;  // 148
constexpr int LOG18_DEBUG = 18 * 8 + 7; // 151
static_assert(LOG_ERR == 155 && LOG_CRIT == 154 && LOG18_CRIT == 146 && LOG18_ERR == 147);

// ---- the file copy task ----------------------------------------------------------------
constexpr int COPY_TASK_PRIORITY = 160;
constexpr int COPY_TASK_STACK = 20480;
constexpr unsigned COPY_TEXT_MAX = 40;


// ---- backend ----------------------------------------------------------------------------
constexpr int BACKEND_WRITERS = 8;                    // registered and subscribed writer slots
static_assert(BACKEND_WRITERS <= WRITER_IDS_PER_MEAS);
constexpr uint32_t BACKEND_OVERSIZE_BYTES = 26214400; // 25 MiB of queued action sizes
constexpr uint32_t BACKEND_START_PHASE_MS = 25000;
constexpr int BACKEND_PRIORITY = 146;
constexpr size_t BACKEND_STACK = 10000;
constexpr int STORE_CORE = 0;                         // the store's tasks run on core 0

// ---- drive writers ----------------------------------------------------------------------
constexpr int WRITER_FILES = 32;                      // file entries, by vfIdx modulo 32
constexpr uint32_t WRITER_ALIVE_TIMEOUT = 100000;     // 10 s in 100 us units
constexpr uint32_t WRITER_FLUSH_AGE = 5000;           // 500 ms in 100 us units
constexpr uint32_t WRITER_FLUSH_BYTES = 16384;        // unflushed bytes that force a flush
constexpr unsigned WRITER_PATH_MAX = 39;              // characters of "drive/name"
constexpr int WRITER_PRIORITY = 146;
constexpr size_t WRITER_STACK = 10000;

// ---- pretrigger -------------------------------------------------------------------------
constexpr int PRETRIG_PRIORITY = 142;
constexpr size_t PRETRIG_STACK = 65536;
constexpr uint32_t PRETRIG_BUFFER_MAX = 26214400;     // armed buffer bytes kept at most
constexpr uint32_t TS_PER_SECOND = 10000;             // time base units (100 us) per second
constexpr int LOG_WARN = 19 * 8 + 4;                  // 156

// ---- error memory: the drive a failed write raises, with "Media error" -------------------
constexpr uint32_t ERR_PATH_REC_PART_01 = 486;        // "meas:"
constexpr uint32_t ERR_PATH_REC_PART_02 = 487;        // "meas2:"
constexpr uint32_t ERR_PATH_USB = 488;                // "usb_meas:"
constexpr uint32_t ERR_TYPE_MEDIA = 36;               // "Media error"

}  // namespace measure::store
