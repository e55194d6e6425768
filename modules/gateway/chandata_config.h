// Sizes, list layout and log priorities of the channel descriptions (ChanData).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CHAN_TEXT_SIZE = 256;       // name and value-table name: 255 characters and the NUL
constexpr int CHAN_COEFFICIENTS = 6;         // a .. f
constexpr int CHAN_ATTRIBUTES = 12;          // type, adr, mask, a .. f, pid, name, vtab
constexpr int CHAN_TYPES = 8;                // "UINT8" .. "BOOL"
constexpr uint32_t CHAN_PID_LIMIT = 64;      // pid must stay below
constexpr uint16_t CHAN_LIST_BYTES = 16;     // {-width, address, 0, 0}
constexpr uint16_t CHAN_LIST_SLOTS = 4;
constexpr uint16_t CHAN_SLOT_HEAD = 4;       // the slot's timestamp
constexpr uint32_t CHAN_ADDR_MASK = 0xFFFFFF;

constexpr int CHAN_LOG_ERR = 147;            // facility 18
static_assert(CHAN_TEXT_SIZE == 256);
static_assert(CHAN_ATTRIBUTES == 3 + CHAN_COEFFICIENTS + 3);
