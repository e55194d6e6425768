// Error manager: the 20-entry error memory with its path and type tables, its persistent copy and its published variables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rtos_types.h"

constexpr int ERROR_MGR_PATHS = 511;
constexpr int ERROR_MGR_TYPES = 48;
constexpr int ERROR_MGR_ENTRIES = 20;
constexpr uint32_t ERROR_MGR_RAW_PATH = 510;       // a path index from here on carries raw codes
constexpr uint16_t ERROR_MGR_FREE = 0xFFFF;        // path code of a free entry
constexpr uint32_t ERROR_MGR_PATH_EVENTSOURCE = 496;
constexpr uint32_t ERROR_MGR_PATH_EVENTLOGGING = 497;
constexpr uint32_t ERROR_MGR_EPK_MAX = 63;         // characters of the identifier kept with the memory
constexpr uint32_t ERROR_MGR_EPK_RECORD = 64;
constexpr uint16_t ERROR_MGR_DURATION_MAX = 65535; // 0.1 s
constexpr uint8_t ERROR_MGR_COUNT_MAX = 255;
constexpr int ERROR_MGR_STORE_DELAY = 3;           // first calls of the 1 s step that store nothing

// Entry flags.
constexpr uint8_t ERROR_MGR_ACTIVE = 1u << 0;
constexpr uint8_t ERROR_MGR_MIL = 1u << 1;
constexpr uint8_t ERROR_MGR_MIL_KEEP = 1u << 2;    // MIL stays when the error is cleared

// A row of the path or type table.
struct error_mgr_event_t {
  uint32_t code;
  const char* text;
};
extern const std::array<error_mgr_event_t, ERROR_MGR_PATHS> error_mgr_path_event;
extern const std::array<error_mgr_event_t, ERROR_MGR_TYPES> error_mgr_type_event;

// One entry; also the persistent record (element 256, records 0..19, little-endian).
struct error_mgr_entry_t {
  uint16_t path;        // code; ERROR_MGR_FREE for a free entry (all 20 bytes 0xFF)
  uint16_t type;        // code
  uint32_t wall_time;   // seconds since 1970 of the last activation
  uint32_t timestamp;   // network timestamp (100 us) of the last activation
  uint16_t type_index;  // type table row of the last activation
  uint16_t duration;    // active time in 0.1 s
  uint8_t count;        // activations
  uint8_t flags;        // ERROR_MGR_ACTIVE, ERROR_MGR_MIL, ERROR_MGR_MIL_KEEP
  uint8_t reserved[2];
};
static_assert(sizeof(error_mgr_entry_t) == 20 && offsetof(error_mgr_entry_t, type_index) == 12 &&
              offsetof(error_mgr_entry_t, flags) == 17);

// The export record of error_mgr_get_data (little-endian).
struct error_mgr_diag_t {
  uint16_t path;
  uint16_t type;
  uint32_t wall_time;
  uint16_t duration;
  uint8_t count;
  uint8_t flags;  // bit 0 active
};
static_assert(sizeof(error_mgr_diag_t) == 12 && offsetof(error_mgr_diag_t, flags) == 11);

// The memory: used entries first, oldest first.
extern error_mgr_entry_t ErrorMgr_DataBlock[ERROR_MGR_ENTRIES];
struct error_mgr_state_t {
  SEM_ID mutex;
  uint32_t used;     // n
  uint8_t mil;       // OR of the MIL bits of the used entries
  uint32_t changes;  // incremented by every change
  uint32_t written;  // changes at the last complete persistent write
};
extern error_mgr_state_t ErrorMgr_State;

// error_mgr_init → 1 when the memory is restored and its command registered, 0 otherwise.
[[nodiscard]] int error_mgr_init();
// error_mgr_set → 1 always: raises path (index; from ERROR_MGR_RAW_PATH on a raw path code, with
// type then a raw type code). Refused (logged): a table path with a type index past the
// type table, a raw code that does not fit an entry or reads as a free entry.
int error_mgr_set(uint32_t path, uint32_t type, int mil);
// error_mgr_clear → 0, or 1 when the memory could not be locked: ends the path's active error.
int error_mgr_clear(uint32_t path);
// error_mgr_clear_all → 0, or 1 when the memory could not be locked: drops the inactive
// entries and restarts the active ones.
int error_mgr_clear_all();
// error_mgr_get_state → 0 with *out 0 empty, 1 only inactive entries, 2 an active one;
// 1 (out unchanged) without out or lock.
int error_mgr_get_state(uint8_t* out);
// error_mgr_get_data → the error_mgr_diag_t records written into buf: min(size / 12, entries).
int error_mgr_get_data(void* buf, uint32_t size);
// error_mgr_get_version → 1 with *out = 1, 0 without out.
int error_mgr_get_version(uint8_t* out);
// error_mgr_shutdown → 0: writes the memory to its persistent records when it changed.
int error_mgr_shutdown();

// Raster bodies: "ErrorMgr_StateMachine" (100 ms) and "ErrorMgr_Storage" (1000 ms).
void error_mgr_100ms(int slot);
void error_mgr_1000ms(int slot);
// The shell command "err_mgr_vkt": prints the memory → 0.
int error_mgr_vkt(int argc, char** argv);
