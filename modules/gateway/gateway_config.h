// Table sizes, layout constants, command codes and log priorities of the measurement server and the time service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfxcom_config.h"
#include "raster.h"

// ---- system log priorities ------------------------------------------------------
constexpr int GW_LOG_ERR = 147;      // facility 18
constexpr int GW_LOG_WARN = 148;
constexpr int GW_LOG_NOTICE = 149;
constexpr int GW_LOG_INFO = 150;
constexpr int GW_LOG_DEBUG = 151;
constexpr int GW_LOG19_ERR = 155;    // facility 19

// ---- time service -------------------------------------------------------------------
constexpr uint16_t TS_CMD_DISTRIBUTE = 0x0600;
constexpr uint16_t TS_CMD_NEW_SYSTEM_TIME = 0x0602;
constexpr uint16_t TS_CMD_SUGGEST_OWN_TIME = 0x0603;

constexpr int TS_MASTER_QUEUE_MSGS = 10;
constexpr int TS_MASTER_QUEUE_MSG_LEN = 4;
constexpr const char* TS_MASTER_TASK_NAME = "r_TsMr";
constexpr int TS_MASTER_TASK_PRIORITY = 27;
constexpr size_t TS_MASTER_TASK_STACK = 10000;

// 0x0600 payload (offsets from the message start).
constexpr size_t TS_OFF_NEXT_GAP = 20;
constexpr size_t TS_OFF_DATE = 24;          // seven u16: year .. millisecond
constexpr size_t TS_OFF_DIST_QUALIFIER = 40;
constexpr size_t TS_OFF_MASTER_ID = 44;
constexpr size_t TS_OFF_MASTER_BOOT = 48;
constexpr uint16_t TS_DIST_PAYLOAD = 32;
constexpr uint16_t TS_DIST_MIN_PAYLOAD = 4;        // the next gap timestamp
constexpr uint16_t TS_DIST_QUALIFIER_PAYLOAD = 24; // from here on the qualifier is present
constexpr uint16_t TS_DIST_DATE_PAYLOAD = 16;      // date without its millisecond
constexpr uint16_t TS_DIST_DATE_MS_PAYLOAD = 18;   // date with its millisecond
static_assert(TS_OFF_MASTER_BOOT + 4 == CI_HEADER_SIZE + TS_DIST_PAYLOAD);
static_assert(TS_OFF_DIST_QUALIFIER == CI_HEADER_SIZE + TS_DIST_QUALIFIER_PAYLOAD - 4);
static_assert(TS_OFF_DATE + 14 == CI_HEADER_SIZE + TS_DIST_DATE_MS_PAYLOAD);

// 0x0602 and 0x0603 payloads.
constexpr size_t TS_OFF_SET_DATE = 20;      // seven u16
constexpr size_t TS_OFF_SET_QUALIFIER = 36;
constexpr size_t TS_OFF_SUGGEST_COPY = 40;  // five u32 little-endian, read by nobody
constexpr uint16_t TS_SET_PAYLOAD = 20;
constexpr uint16_t TS_SET_DATE_PAYLOAD = 14;
constexpr uint16_t TS_SET_QUALIFIER_ABOVE = 23; // the qualifier is read from a longer payload
constexpr uint16_t TS_SUGGEST_PAYLOAD = 40;
static_assert(TS_OFF_SET_QUALIFIER + 4 == CI_HEADER_SIZE + TS_SET_PAYLOAD);
static_assert(TS_OFF_SUGGEST_COPY + 20 == CI_HEADER_SIZE + TS_SUGGEST_PAYLOAD);

constexpr uint32_t TS_QUALIFIER_USER = 5;   // a time set by a user
constexpr int TS_QUALIFIER_YEAR_ABOVE = 2000; // a clock past this year counts as set

constexpr uint32_t TS_MULTI_MASTER_FOREIGN = 2;   // added per message of another master
constexpr uint32_t TS_MULTI_MASTER_LIMIT = 20;    // the error above this
constexpr uint32_t TS_MULTI_MASTER_REPORTED = 1000;
constexpr uint16_t TS_MASTER_CHANGE_ABOVE = 9;    // the tenth consecutive message changes over
constexpr int64_t TS_AHEAD_NS = 500000000;        // a master time further ahead sets the clock

// Time export packet to other equipment.
constexpr uint32_t TS_EXPORT_GROUP = 0xEFEFEF0F;  // 239.239.239.15
constexpr uint16_t TS_EXPORT_PORT = 9830;
constexpr size_t TS_EXPORT_SIZE = 20;
constexpr uint32_t TS_EXPORT_MARK = 1;            // the first word, little-endian
constexpr size_t TS_EXPORT_OFF_NEXT_GAP = 4;
constexpr size_t TS_EXPORT_OFF_DATE = 8;          // six u16: year .. second
static_assert(TS_EXPORT_OFF_DATE + 12 == TS_EXPORT_SIZE);

// Measurement time: 100 us units, one base tick is 1 ms.
constexpr uint32_t TS_MEASTIME_PER_TICK = 10;
constexpr uint32_t TS_RASTER_SYNC_LEAD = 10;      // the rasters are re-phased one tick ahead
constexpr uint32_t TS_XSTATE_FULL_EXTERNAL = 7;
constexpr uint32_t TS_XSTATE_NONE = 0xFF;

// ---- measurement server by address ------------------------------------------------
constexpr uint16_t MM_CMD_CREATE = 0x0500;
constexpr uint16_t MM_CMD_CREATE_REPLY = 0x0501;
constexpr uint16_t MM_CMD_BREAK = 0x0502;
constexpr uint16_t MM_CMD_SPEED = 0x0503;
constexpr uint16_t MM_CMD_KILL_MINE = 0x0504;
constexpr uint16_t MM_CMD_STATE = 0x0505;
constexpr uint16_t MM_CMD_TIMESTAMP_ERROR = 0x0506;
constexpr uint16_t MM_CMD_PATH_NOTICE = 0x1100;

constexpr uint32_t MM_TAG_CREATED = 0xDEAD0EA5;
constexpr uint32_t MM_TAG_SERVING = 0x0EA5E518;
constexpr uint16_t MM_TYPE_OFFLINE_FIFO = 1u << 0;
constexpr uint16_t MM_TYPE_OFFLINE_DATA = 1u << 1;
constexpr uint16_t MM_TYPE_KEEP_TIMESTAMP = 1u << 2;

// 0x0500 request (offsets from the message start).
constexpr size_t MM_OFF_RASTER = 20;
constexpr size_t MM_OFF_DIVISOR = 22;
constexpr size_t MM_OFF_SLOT_SIZE = 24;
constexpr size_t MM_OFF_LIST_LEN = 26;
constexpr size_t MM_OFF_SLOT_COUNT = 28;
constexpr size_t MM_OFF_TYPE = 30;
constexpr size_t MM_OFF_LIST = 32;
constexpr uint16_t MM_REQUEST_FIELDS = MM_OFF_LIST - CI_HEADER_SIZE;
constexpr uint16_t MM_LIST_MAX = 480;
constexpr uint32_t MM_LIST_WORDS_MAX = MM_LIST_MAX / 4;
static_assert(MM_REQUEST_FIELDS + MM_LIST_MAX <= CI_MAX_PAYLOAD, "a whole list fits one request");
constexpr uint32_t MM_ADDR_CLEARED_BELOW = 512; // such addresses read zeros
constexpr uint16_t MM_SLOT_TIMESTAMP = 4;
// 0x0501 reply: the receiving FIFO's handle, then one u16 latency per address.
constexpr size_t MM_OFF_REPLY_FIFO = 20;
constexpr size_t MM_OFF_REPLY_LATENCY = 24;
static_assert(4 + 2 * MM_LIST_WORDS_MAX <= CI_MAX_PAYLOAD);
constexpr size_t MM_OFF_SPEED_DIVISOR = 20;

constexpr int MM_CHAINS = RASTER_IDX_ROWS;
static_assert(MM_CHAINS == 20 && RDAQ < MM_CHAINS);
// The one raster sampled by two tasks (lap events and the periodic status block): its passes
// are serialised, since each FIFO has one producer. Every other raster has one sampling task.
constexpr int MM_SHARED_RASTER = RLAP_SB;
static_assert(MM_SHARED_RASTER < MM_CHAINS && MM_SHARED_RASTER != RDAQ);

// ---- lists by name (0x0510 .. 0x0515) ----------------------------------------------------
constexpr uint16_t MM2_CMD_CREATE = 0x0510;
constexpr uint16_t MM2_CMD_CREATE_REPLY = 0x0511;
constexpr uint16_t MM2_CMD_BREAK = 0x0512;
constexpr uint16_t MM2_CMD_BREAK_REPLY = 0x0513;
constexpr uint16_t MM2_CMD_SPEED = 0x0514;
constexpr uint16_t MM2_CMD_SPEED_REPLY = 0x0515;
constexpr uint16_t MM2_CMD_TIMESTAMP_ERROR = 0x0518;
// 0x0510 request (offsets from the message start): requester handle at 8, its receiving FIFO at 12.
constexpr size_t MM2_OFF_RASTER = 20;
constexpr size_t MM2_OFF_DIVISOR = 22;
constexpr size_t MM2_OFF_NAMES_LEN = 24;
constexpr size_t MM2_OFF_NAMES_COUNT = 26;
constexpr size_t MM2_OFF_SLOT_COUNT = 28;
constexpr size_t MM2_OFF_TYPE = 30;
constexpr size_t MM2_OFF_NAMES = 32;
constexpr uint16_t MM2_REQUEST_FIELDS = MM2_OFF_NAMES - CI_HEADER_SIZE;
constexpr size_t MM2_NAME_MAX = 200;        // a name this long or longer is ignored
constexpr size_t MM2_INDEX_DIGITS_MAX = 9;  // "[123456789]": an index below 10^9
constexpr uint32_t MM2_ADDRESS_MASK = 0xFFFFFF;
// 0x0511 reply: server handle, slot count, slot size, type, raster, then the entries and 4 zero bytes.
constexpr size_t MM2_REPLY_ENTRIES = 12;
constexpr size_t MM2_ENTRY_SIZE = 20;
constexpr size_t MM2_REPLY_TAIL = 4;
constexpr uint16_t MM2_FAIL_PAYLOAD = 12;
// As many channels as one reply can describe.
constexpr uint32_t MM2_CHANNELS_MAX = (CI_MAX_PAYLOAD - MM2_REPLY_ENTRIES - MM2_REPLY_TAIL) / MM2_ENTRY_SIZE;
static_assert(MM2_CHANNELS_MAX == 23);
// The list: per group a width code and its end, then the closing 0.
constexpr uint32_t MM2_LIST_WORDS = MM2_CHANNELS_MAX + 2 * 3 + 1;

// Synchronisation gate, in calls of the 10 ms raster.
constexpr int MM_GATE_ON_SYNC_DELAY = 10;   // opens on the 11th tick of full synchronisation
constexpr int MM_GATE_HOLD = 500;           // closes 5 s after it is lost
constexpr int MM_GATE_GRACE = 100;          // no error within 1 s of opening an offline list
constexpr int MM_STATS_EVERY = 100;
// A reclaim queued for the command task and not served is queued again after this many 10 ms ticks.
constexpr int MM_RECLAIM_REQUEUE_TICKS = 10;

// ---- error memory rows (path and type indexes) ------------------------------------
constexpr uint32_t GW_ERR_PATH_SYNC = 482;
constexpr uint32_t GW_ERR_TYPE_LOGGING_SYNC = 32;
constexpr uint32_t GW_ERR_TYPE_MULTI_MASTER = 33;
