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
