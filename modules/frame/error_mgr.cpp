// Error manager: raising, clearing and restoring the error memory, its 100 ms publication and 1 s persistent write.
#include "error_mgr.h"

#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "clock.h"
#include "kfx_shell.h"
#include "errno_text.h"
#include "event_record.h"
#include "nvram_dbs.h"
#include "power.h"
#include "raster.h"
#include "sem.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
constexpr int PRIO_ERROR = 147;
constexpr int PRIO_WARNING = 148;
constexpr int PRIO_DEBUG = 151;
constexpr int DISPLAY_TICKS = 10;  // each rotating display shows an entry for 11 ticks of 100 ms
// Published in place of a path or type where there is no entry to show.
constexpr uint16_t NONE16 = 0xFFFF;

// Display state of the 100 ms step (its task only).
int g_disp_idx = -1;
int g_disp_countdown = 0;
int g_act_idx = -1;
// Starts full, so the first 100 ms step searches for an active error at once.
int g_act_counter = DISPLAY_TICKS;
int g_store_calls = 0;

// Sets the flag bits too, so is_active is true for a free entry. Loops that test it must therefore
// stop at ErrorMgr_State.used.
void free_entry(error_mgr_entry_t& e) { memset(&e, 0xFF, sizeof e); }
bool is_active(const error_mgr_entry_t& e) { return (e.flags & ERROR_MGR_ACTIVE) != 0; }
uint32_t wall_now() { return static_cast<uint32_t>(plat_time(nullptr)); }

void reset_display() {
  error_location_rotate = NONE16;
  error_type_rotate = NONE16;
  error_active_rotate = 0;
  error_act_loc_rotate = NONE16;
  error_act_type_rotate = NONE16;
  error_state = 0;
}

// Index of the used entry with this path code, or -1.
int find(uint16_t path) {
  for (uint32_t k = 0; k < ErrorMgr_State.used; k++)
    if (ErrorMgr_DataBlock[k].path == path) return static_cast<int>(k);
  return -1;
}

// The codes of a raise or clear; false when they cannot name an entry (logged).
bool codes_of(uint32_t path, uint32_t type, uint16_t* path_code, uint16_t* type_code) {
  if (path < ERROR_MGR_RAW_PATH) {
    *path_code = static_cast<uint16_t>(error_mgr_path_event[path].code);
    if (type >= ERROR_MGR_TYPES) {
      SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_set(): type index out of range (%u >= %u)", type, ERROR_MGR_TYPES);
      return false;
    }
    *type_code = static_cast<uint16_t>(error_mgr_type_event[type].code);
    return true;
  }
  // A raw path code of 0xFFFF (or more) would be stored as a free entry.
  if (path >= ERROR_MGR_FREE || type > 0xFFFF) {
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_set(): raw code out of range (path 0x%x, type 0x%x)", path, type);
    return false;
  }
  *path_code = static_cast<uint16_t>(path);
  *type_code = static_cast<uint16_t>(type);
  return true;
}

// Writes records 0..19 of the snapshot; → -1 when all were written, else the failing record.
int write_records(const error_mgr_entry_t* entries) {
  for (int k = 0; k < ERROR_MGR_ENTRIES; k++)
    if (nvram_dbs_write_lowprio(nvram_error_mgr, k, &entries[k], sizeof entries[k]) != sizeof entries[k]) return k;
  return -1;
}

// Writes the memory when it changed since the last complete write.
void store_if_changed() {
  error_mgr_entry_t snapshot[ERROR_MGR_ENTRIES];
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return;
  const uint32_t changes = ErrorMgr_State.changes;
  const bool changed = changes != ErrorMgr_State.written;
  memcpy(snapshot, ErrorMgr_DataBlock, sizeof snapshot);
  (void)semGive(ErrorMgr_State.mutex);
  if (!changed) return;
  const int failed = write_records(snapshot);
  if (failed >= 0) {
    // The written count stays behind, so the next call tries all records again.
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_WriteIntoMedia(): nvwrite all error %d", failed);
    return;
  }
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return;
  // Takes the count that belongs to the snapshot, not the current one. If it was 7 at the copy and
  // an error made it 8 during the write, 7 is noted and the next call writes again.
  ErrorMgr_State.written = changes;
  (void)semGive(ErrorMgr_State.mutex);
}

// A fresh store for this identifier: 20 free records and the identifier.
bool reset_store(const char (&epk)[ERROR_MGR_EPK_RECORD]) {
  // The identifier goes last: if a record fails, the old identifier stays and the next start
  // resets the store again.
  if (write_records(ErrorMgr_DataBlock) >= 0) return false;
  return nvram_dbs_write_lowprio(nvram_error_mgr_id, 0, epk, ERROR_MGR_EPK_RECORD) == ERROR_MGR_EPK_RECORD;
}

// Restore at start: entries of the stored memory when it belongs to this identifier.
bool restore() {
  char epk[ERROR_MGR_EPK_RECORD] = {};
  strncpy(epk, seramGetEPKPtr(), ERROR_MGR_EPK_MAX);
  // Comes before the identifier checks because reset_store writes this array as the set of free
  // records.
  for (error_mgr_entry_t& e : ErrorMgr_DataBlock) free_entry(e);
  ErrorMgr_State.used = 0;

  // The extra zero byte ends the text for the log when the record fills all its bytes.
  char stored[ERROR_MGR_EPK_RECORD + 1] = {};
  const int got = nvram_dbs_read(nvram_error_mgr_id, 0, stored, ERROR_MGR_EPK_RECORD);
  if (got != static_cast<int>(ERROR_MGR_EPK_RECORD)) {
    SYSLOGX_LIMITED(PRIO_WARNING, "error_mgr_init: nv error memory id is invalid, reset entries and set id.");
    return reset_store(epk);
  }
  if (strncmp(epk, stored, ERROR_MGR_EPK_RECORD) != 0) {
    SYSLOGX_LIMITED(PRIO_WARNING,
                    "error_mgr_init: nv error memory id is different. pst: [%s], nv: [%s], reset entries and set id.",
                    epk, stored);
    return reset_store(epk);
  }

  int taken = 0;
  // Closes gaps while reading: if record 2 is unreadable, record 3 moves to slot 2 and is written
  // there. taken never exceeds r, so no record is overwritten before it was read.
  for (int r = 0; r < ERROR_MGR_ENTRIES; r++) {
    error_mgr_entry_t e;
    if (nvram_dbs_read(nvram_error_mgr, r, &e, sizeof e) != sizeof e) {
      SYSLOGX_LIMITED(PRIO_WARNING, "error_mgr_init: error memory %d was corrupt, skipping entry.", r);
      continue;
    }
    // Compares with the entry taken just before. Free records are exempt, since they follow one
    // another with the same path.
    if (e.path != ERROR_MGR_FREE && taken > 0 && ErrorMgr_DataBlock[taken - 1].path == e.path) {
      SYSLOGX_LIMITED(PRIO_WARNING, "error_mgr_init: error memory %d was doublet, skipping entry.", r);
      continue;
    }
    ErrorMgr_DataBlock[taken] = e;
    if (taken != r && nvram_dbs_write_lowprio(nvram_error_mgr, taken, &e, sizeof e) != sizeof e) return false;
    taken++;
  }
  // Slots left over by skipped records are written as free; otherwise the moved entries would
  // still stand at their old places at the next start.
  for (int k = taken; k < ERROR_MGR_ENTRIES; k++)
    if (nvram_dbs_write_lowprio(nvram_error_mgr, k, &ErrorMgr_DataBlock[k], sizeof ErrorMgr_DataBlock[k]) !=
        sizeof ErrorMgr_DataBlock[k])
      return false;

  uint32_t n = 0;
  // The first free path ends the used part. No error counts as active after a start until it is
  // raised again, while its time, count and duration are kept.
  while (n < ERROR_MGR_ENTRIES && ErrorMgr_DataBlock[n].path != ERROR_MGR_FREE) {
    ErrorMgr_DataBlock[n].flags &= static_cast<uint8_t>(~ERROR_MGR_ACTIVE);
    n++;
  }
  ErrorMgr_State.used = n;
  return true;
}

// The date fields of a wall time.
void publish_date(uint32_t wall, uint32_t* yyyymmdd, uint32_t* hhmmss) {
  timespec t{static_cast<time_t>(wall), 0};
  date_kfx_t d{};
  if (wall == 0 || !conv_time_to_date(&t, &d)) {
    *yyyymmdd = *hhmmss = 0;
    return;
  }
  *yyyymmdd = d.YEAR * 10000u + d.MONTH * 100u + d.DAY;
  *hhmmss = d.HOUR * 10000u + d.MINUTE * 100u + d.SECOND;
}

// Step 2 and 3 of the 100 ms step: the two rotating displays.
void rotate_displays(uint32_t n) {
  if (g_disp_countdown == 0 && n > 0) {
    // Wraps to 0 at the end of the list, and also when the list has become shorter than the index.
    g_disp_idx = g_disp_idx + 1 < static_cast<int>(n) ? g_disp_idx + 1 : 0;
    const error_mgr_entry_t& e = ErrorMgr_DataBlock[g_disp_idx];
    error_location_rotate = e.path;
    error_type_rotate = e.type;
    error_active_rotate = is_active(e) ? 1 : 0;
    g_disp_countdown = DISPLAY_TICKS;
  } else if (g_disp_countdown > 0) {
    g_disp_countdown--;
  }

  // The shown error stays until the counter is full, even if it is cleared meanwhile.
  if (g_act_counter < DISPLAY_TICKS) {
    g_act_counter++;
    return;
  }
  // Starts behind the entry shown last and comes to that one at the end: with n = 3 and g_act_idx
  // = 1 the order is 2, 0, 1. If none is active the counter stays full, so the search repeats at
  // each step.
  for (uint32_t step = 1; step <= n; step++) {
    const int k = static_cast<int>((static_cast<uint32_t>(g_act_idx + 1) + step - 1) % n);
    if (is_active(ErrorMgr_DataBlock[k])) {
      g_act_idx = k;
      error_act_loc_rotate = ErrorMgr_DataBlock[k].path;
      error_act_type_rotate = ErrorMgr_DataBlock[k].type;
      g_act_counter = 0;
      return;
    }
  }
  error_act_loc_rotate = NONE16;
  error_act_type_rotate = NONE16;
}
}  // namespace

// Oldest entry first; new ones are appended at index used.
error_mgr_entry_t ErrorMgr_DataBlock[ERROR_MGR_ENTRIES];
error_mgr_state_t ErrorMgr_State{};

// The periodic steps are hooked only after the restore, so they find a mutex and a complete
// memory. A failed hook is logged and start-up goes on, but a failed mutex or restore returns 0.
int error_mgr_init() {
  reset_display();
  g_disp_idx = -1;
  g_disp_countdown = 0;
  g_act_idx = -1;
  g_act_counter = DISPLAY_TICKS;
  g_store_calls = 0;
  ErrorMgr_State = {};
  // Waiters are served by priority, and a low-priority holder inherits the priority of a waiting
  // task.
  ErrorMgr_State.mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (!ErrorMgr_State.mutex) {
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_init(): SemMCreate error: %d", errnoGet());
    return 0;
  }
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return 0;
  const bool restored = restore();
  (void)semGive(ErrorMgr_State.mutex);
  if (!restored) return 0;
  if (!raster_hookFunction("ErrorMgr_StateMachine", 72, 100, error_mgr_100ms, 4096, RASTER_NO_CPU, RASTER_NO_LIMIT))
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_init, raster_hookFunction failed! (ErrorMgr_StateMachine)");
  if (!raster_hookFunction("ErrorMgr_Storage", 89, 1000, error_mgr_1000ms, 4096, RASTER_NO_CPU, RASTER_NO_LIMIT))
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_init, raster_hookFunction failed! (ErrorMgr_Storage)");
  return kfx_shellAddCommand("err_mgr_vkt", error_mgr_vkt);
}

// Returns 1 on every path, so the result does not tell whether the error was stored.
int error_mgr_set(uint32_t path, uint32_t type, int mil) {
  if (!power_getPwrGood()) return 1;
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_set_mdl(): semTake error");
    return 1;
  }
  uint16_t path_code = 0, type_code = 0;
  if (!codes_of(path, type, &path_code, &type_code)) {
    (void)semGive(ErrorMgr_State.mutex);
    return 1;
  }
  int k = find(path_code);
  // Raising the same active error again changes nothing, so a caller may repeat it in every cycle
  // without new counts or events.
  if (k >= 0 && is_active(ErrorMgr_DataBlock[k]) && ErrorMgr_DataBlock[k].type == type_code) {
    (void)semGive(ErrorMgr_State.mutex);
    return 1;
  }
  if (k < 0) {
    // A full memory drops its oldest entry, whatever its state: used goes from 20 to 19, and the
    // new entry takes index 19.
    if (ErrorMgr_State.used == ERROR_MGR_ENTRIES) {
      memmove(&ErrorMgr_DataBlock[0], &ErrorMgr_DataBlock[1], (ERROR_MGR_ENTRIES - 1) * sizeof ErrorMgr_DataBlock[0]);
      ErrorMgr_State.used--;
    }
    k = static_cast<int>(ErrorMgr_State.used++);
    error_mgr_entry_t& fresh = ErrorMgr_DataBlock[k];
    free_entry(fresh);
    // The fill with 0xFF would otherwise leave the entry active with the highest count, and the
    // branch for a newly raised error would be skipped.
    fresh.duration = 0;
    fresh.count = 0;
    fresh.flags = 0;
  }
  error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
  // Entered only on the change from inactive to active. A new type on an active error replaces the
  // type code but keeps start time, count and the type index of its opening event.
  if (!is_active(e)) {
    e.wall_time = wall_now();
    if (e.count < ERROR_MGR_COUNT_MAX) e.count++;
    // Raw codes are no table index and so have no event text; the two named paths are recorded
    // without an event as well.
    if (path < ERROR_MGR_RAW_PATH && path != ERROR_MGR_PATH_EVENTSOURCE && path != ERROR_MGR_PATH_EVENTLOGGING) {
      e.timestamp = time_getTimestamp();
      e.type_index = static_cast<uint16_t>(type);
      event_send({EVENT_ID_ERROR + path, e.timestamp, EVENT_OPEN, EVENT_KIND_ERROR, EVENT_SEV_ERROR, {}},
                 error_mgr_path_event[path].text, error_mgr_type_event[type].text);
    }
  }
  e.path = path_code;
  e.type = type_code;
  e.flags = static_cast<uint8_t>(ERROR_MGR_ACTIVE | (mil ? ERROR_MGR_MIL : 0));
  // Marks the memory as changed for the next store.
  ErrorMgr_State.changes++;
  (void)semGive(ErrorMgr_State.mutex);
  return 1;
}

// The entry stays in the list as inactive, and a later raise of the same path counts it up again.
// Clearing an unknown or inactive path does nothing.
int error_mgr_clear(uint32_t path) {
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_clear(): semTake error");
    return 1;
  }
  const uint32_t code = path < ERROR_MGR_RAW_PATH ? error_mgr_path_event[path].code : path;
  // Checked before narrowing, since 0x10005 would otherwise be cut to 5 and could match another
  // entry.
  const int k = code < ERROR_MGR_FREE ? find(static_cast<uint16_t>(code)) : -1;
  if (k >= 0 && is_active(ErrorMgr_DataBlock[k])) {
    error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    e.flags &= static_cast<uint8_t>(~ERROR_MGR_ACTIVE);
    if (!(e.flags & ERROR_MGR_MIL_KEEP)) e.flags &= static_cast<uint8_t>(~ERROR_MGR_MIL);
    ErrorMgr_State.changes++;
    // The event repeats the opening timestamp and adds the time since then as its duration. The
    // text comes from the type index saved at the opening.
    if (path < ERROR_MGR_RAW_PATH && path != ERROR_MGR_PATH_EVENTSOURCE && path != ERROR_MGR_PATH_EVENTLOGGING)
      event_send({EVENT_ID_ERROR + path, e.timestamp, time_getTimestamp() - e.timestamp, EVENT_KIND_ERROR,
                  EVENT_SEV_ERROR, {}},
                 error_mgr_path_event[path].text, error_mgr_type_event[e.type_index].text);
  }
  (void)semGive(ErrorMgr_State.mutex);
  return 0;
}

// Active errors survive as if newly raised, with count 1, duration 0 and the current time; the
// rest are freed.
int error_mgr_clear_all() {
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return 1;
  uint32_t kept = 0;
  const uint32_t now = wall_now();
  for (uint32_t k = 0; k < ErrorMgr_State.used; k++) {
    if (!is_active(ErrorMgr_DataBlock[k])) continue;
    error_mgr_entry_t e = ErrorMgr_DataBlock[k];
    e.count = 1;
    e.duration = 0;
    e.wall_time = now;
    // kept never exceeds k, so moving entries down overwrites only those already handled.
    ErrorMgr_DataBlock[kept++] = e;
  }
  for (uint32_t k = kept; k < ERROR_MGR_ENTRIES; k++) free_entry(ErrorMgr_DataBlock[k]);
  ErrorMgr_State.used = kept;
  ErrorMgr_State.changes++;
  (void)semGive(ErrorMgr_State.mutex);
  reset_display();
  SYSLOGX_LIMITED(PRIO_DEBUG, "error_mgr_clear_all called");
  return 0;
}

// Gives 0 for an empty memory, 1 when all entries are inactive and 2 when at least one is active.
int error_mgr_get_state(uint8_t* out) {
  if (!out || semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return 1;
  uint8_t state = ErrorMgr_State.used > 0 ? 1 : 0;
  for (uint32_t k = 0; k < ErrorMgr_State.used; k++)
    if (is_active(ErrorMgr_DataBlock[k])) state = 2;
  (void)semGive(ErrorMgr_State.mutex);
  *out = state;
  return 0;
}

int error_mgr_get_data(void* buf, uint32_t size) {
  if (!buf || semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) return 0;
  // Only whole records are delivered: a buffer with room for two and a half gets two, and one
  // smaller than a record gets none.
  uint32_t n = size / sizeof(error_mgr_diag_t);
  if (n > ErrorMgr_State.used) n = ErrorMgr_State.used;
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t k = 0; k < n; k++) {
    const error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    const error_mgr_diag_t d{e.path, e.type, e.wall_time, e.duration, e.count,
                             static_cast<uint8_t>(e.flags & ERROR_MGR_ACTIVE)};
    // Copied bytewise because the caller's buffer need not be aligned for the record.
    memcpy(out + k * sizeof d, &d, sizeof d);
  }
  (void)semGive(ErrorMgr_State.mutex);
  return static_cast<int>(n);
}

int error_mgr_get_version(uint8_t* out) {
  if (!out) return 0;
  *out = 1;
  return 1;
}

int error_mgr_shutdown() {
  // Goes straight to the store, without the start delay that error_mgr_1000ms observes.
  store_if_changed();
  return 0;
}

void error_mgr_100ms(int) {
  if (semTake(ErrorMgr_State.mutex, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(PRIO_ERROR, "error_mgr_100ms(): semTake error");
    return;
  }
  const uint32_t n = ErrorMgr_State.used;
  uint8_t mil = 0, active = 0;
  for (uint32_t k = 0; k < n; k++) {
    error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    // Tested before the active check, because an inactive entry can still hold this flag.
    if (e.flags & ERROR_MGR_MIL) mil = 1;
    if (!is_active(e)) continue;
    active++;
    // Duration counts steps of 100 ms and stops at its maximum. Each increment marks a change, so
    // the 1 s step rewrites the memory while an active error is still counting.
    if (e.duration < ERROR_MGR_DURATION_MAX) {
      e.duration++;
      ErrorMgr_State.changes++;
    }
  }
  ErrorMgr_State.mil = mil;
  rotate_displays(n);
  error_state = n == 0 ? 0 : active > 0 ? 2 : 1;
  error_num_entries = static_cast<uint8_t>(n);
  error_num_act = active;
  // Covers all slots, so those behind the last used entry are reset to "none" when the list
  // shrinks.
  for (uint32_t k = 0; k < ERROR_MGR_ENTRIES; k++) {
    const error_mgr_entry_t& e = ErrorMgr_DataBlock[k];
    const bool used = k < n;
    error_location[k] = used ? e.path : NONE16;
    error_type[k] = used ? e.type : NONE16;
    error_duration[k] = used ? e.duration : 0;
    error_timestamp[k] = used ? e.wall_time : 0;
    publish_date(used ? e.wall_time : 0, &error_timestamp_yyyymmdd[k], &error_timestamp_hhmmss[k]);
    error_count[k] = used ? e.count : 0;
    error_active[k] = used && is_active(e) ? 1 : 0;
    error_mil[k] = used && (e.flags & ERROR_MGR_MIL) ? 1 : 0;
  }
  (void)semGive(ErrorMgr_State.mutex);
}

void error_mgr_1000ms(int) {
  // The first ERROR_MGR_STORE_DELAY calls only count, which holds back periodic writes after the
  // start.
  if (g_store_calls < ERROR_MGR_STORE_DELAY) {
    g_store_calls++;
    return;
  }
  store_if_changed();
}
