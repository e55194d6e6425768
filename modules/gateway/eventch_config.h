// Table sizes, texts and task settings of the event channels, in one place.
#pragma once

#include <cstdint>

#include "raster.h"

constexpr uint32_t EVCH_EVENTS = 50;          // events of one configuration, indexes 0..49
constexpr uint32_t EVCH_NAME_SIZE = 21;       // 20 characters and the NUL
constexpr uint32_t EVCH_TEXT_SIZE = 61;       // 60 characters and the NUL
constexpr uint32_t EVCH_CHAN_TEXT_SIZE = 256; // channel and value-table names: 255 and the NUL
constexpr uint32_t EVCH_ID_BASE = 0x02000000;
constexpr uint8_t EVCH_KIND = 2;              // the event record's kind of an event channel
constexpr uint32_t EVCH_DELAY_MAX_MS = 250;
constexpr uint32_t EVCH_TICK_MS = 10;
constexpr uint32_t EVCH_DURATION_OPEN = 0xFFFFFFFFu;
constexpr uint16_t EVCH_RASTER_KEY = R10ms;
constexpr uint16_t EVCH_LIST_BYTE_LIMIT = 464;
constexpr uint16_t EVCH_LIST_SLOTS = 4;
constexpr uint16_t EVCH_LIST_TIMEOUT = 5;
constexpr uint16_t EVCH_SLOT_HEAD = 4;        // the slot's timestamp
constexpr uint16_t EVCH_NODATA_LIMIT = 5;     // consecutive no-data calls before the values count as lost
constexpr uint32_t EVCH_GW_PARAM = 100;
constexpr const char* EVCH_FILE = "cfg:/eventcfg.xml";
constexpr const char* EVCH_TASK_NAME = "evChInit";
constexpr int EVCH_TASK_PRIORITY = 68;
constexpr int EVCH_TASK_STACK = 65536;
constexpr int EVCH_PRIO_ERROR = 147;
constexpr int EVCH_PRIO_INFO = 150;
static_assert(EVCH_EVENTS <= 0xFF && EVCH_DELAY_MAX_MS / EVCH_TICK_MS <= 0xFF);
