// Lap stack: additions with their two-step count, the check and repair of the stored stack, resets, the status-block copy.
#include "sb_lapstack.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "nvram_dbs.h"
#include "syslog.h"

namespace {

constexpr int LOG_ERR = 147, LOG_DEBUG = 151;

// Every caller (lap timing, the command task, the status block, the recording position) goes
// through this lock, so an addition and a reading never interleave.
std::recursive_mutex g_lock;
// Working copy of the stored records; check_read loads it again before each addition and each
// reading.
tLapStack g_stack{};
tLapStack g_pd{};               // the stack as it was when the unit went down
bool g_pd_valid = false;
bool g_pd_occurred = false;     // Lapstack_pd_occurred
bool g_reset_marker = false;    // lapstack_reset_marker

void write_counts() {
  uint8_t b[SB_LAPSTACK_COUNT_BYTES] = {uint8_t(g_stack.started), uint8_t(g_stack.started >> 8),
                                        uint8_t(g_stack.completed), uint8_t(g_stack.completed >> 8)};
  (void)nvram_dbs_write(nvram_lapStackCnt, 0, b, sizeof b);
}

// Expects g_lock to be held. Clearing the marker here means that the next mark starts again with a
// delayed reset.
void reset_history() {
  g_reset_marker = false;
  // Must run before the stack is cleared. g_pd_valid keeps later resets from replacing this copy
  // with a newer, possibly empty stack.
  if (g_pd_occurred && !g_pd_valid) {
    g_pd = g_stack;
    g_pd_valid = true;
  }
  std::memset(&g_stack, 0, sizeof g_stack);
  // The zero counts go out before the records, so a reset cut short in the loop below leaves old
  // entries that no count refers to.
  write_counts();
  for (uint32_t r = 0; r < SB_LAPSTACK_ENTRIES; r++)
    (void)nvram_dbs_write(nvram_lapStack, r, g_stack.entry[r], SB_LAPSTACK_ENTRY_BYTES);
}

// check_read: the stored stack into g_stack; unreadable or inconsistent records empty it, an
// addition cut between its two counts loses only its own entry.
void check_read() {
  uint8_t b[SB_LAPSTACK_COUNT_BYTES];
  int n = nvram_dbs_read(nvram_lapStackCnt, 0, b, sizeof b);
  if (n != int(sizeof b)) {
    syslogx(LOG_ERR, "sb_lapstack_check_read: error reading lapstack entry, num %u != %u; initializing", unsigned(n),
            SB_LAPSTACK_ENTRY_BYTES);
    reset_history();
    return;
  }
  g_stack.started = uint16_t(b[0] | b[1] << 8);
  g_stack.completed = uint16_t(b[2] | b[3] << 8);
  for (uint32_t r = 0; r < SB_LAPSTACK_ENTRIES; r++) {
    n = nvram_dbs_read(nvram_lapStack, r, g_stack.entry[r], SB_LAPSTACK_ENTRY_BYTES);
    if (n != int(SB_LAPSTACK_ENTRY_BYTES)) {
      syslogx(LOG_ERR, "sb_lapstack_check_read: error reading lapstack cnt %u, num %u != %u; initializing", r,
              unsigned(n), SB_LAPSTACK_ENTRY_BYTES);
      reset_history();
      return;
    }
  }
  if (g_stack.started == g_stack.completed) return;
  // The cast makes the comparison wrap like the counts do: completed 65535 pairs with started 0.
  if (g_stack.started == uint16_t(g_stack.completed + 1)) {
    syslogx(LOG_ERR, "sb_lapstack_check_read: last entry not written correctly, deleting last entry");
    // Going back to completed, for example from 301 to 300, lets the next addition write the same
    // record again.
    g_stack.started = g_stack.completed;
    write_counts();
    return;
  }
  syslogx(LOG_ERR, "sb_lapstack_check_read: lapstack corrupt, deleting...");
  reset_history();
}

uint16_t fuel_word(float fuel) {
  // 12.34 becomes 1234. The range checks come before the cast because converting NaN or an
  // out-of-range double to uint16_t is undefined.
  const double v = std::round(double(fuel) * 100.0); // half away from zero
  if (!(v > 0)) return 0;                              // negative and NaN
  return v >= 65535.0 ? 65535 : uint16_t(v);
}

} // namespace

void sb_lapstack_add_entry(uint32_t lap, uint32_t laptime, float fuel) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // A marked reset runs before check_read, so the new lap becomes the first entry of an empty
  // stack.
  if (g_reset_marker) reset_history();
  const uint16_t f = fuel_word(fuel);
  // Lap 300 with time 8345 and fuel 12.34 gives 44, 1, 23, 45, D2, 04: the low byte of the lap,
  // 1:23.45, and 1234 with its low byte first.
  const uint8_t e[SB_LAPSTACK_ENTRY_BYTES] = {uint8_t(lap),           uint8_t(laptime / 6000),
                                              uint8_t(laptime / 100 % 60), uint8_t(laptime % 100),
                                              uint8_t(f),             uint8_t(f >> 8)};
  check_read();
  // The count before the increment picks the record, so count 300 goes to record 44 and replaces
  // the entry of count 44.
  const uint16_t at = g_stack.started;
  g_stack.started++;
  write_counts();
  std::memcpy(g_stack.entry[at % SB_LAPSTACK_ENTRIES], e, sizeof e);
  (void)nvram_dbs_write(nvram_lapStack, at % SB_LAPSTACK_ENTRIES, e, sizeof e);
  // Counted only after the entry is written; until then the stored counts differ by one, which
  // check_read recognises as an unfinished addition.
  g_stack.completed++;
  write_counts();
}

void sb_lapstack_mark_for_reset() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // The marker lives in memory only, so a restart before the next addition forgets it.
  if (g_reset_marker)
    reset_history();
  else
    g_reset_marker = true;
}

void sb_lapstack_reset_history() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  reset_history();
}

uint32_t sb_lapstack_get(uint8_t* dst, uint32_t size) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // Runs before the arguments are checked, so even a call that returns 0 repairs the stored stack.
  check_read();
  if (dst == nullptr || size < SB_LAPSTACK_HEAD_BYTES) return 0;
  // Once a power-down copy exists it is served in place of the live stack, so laps added later do
  // not show here.
  const tLapStack& s = g_pd_valid ? g_pd : g_stack;
  const uint32_t c = s.completed;
  const uint32_t n = c < SB_LAPSTACK_ENTRIES ? c : SB_LAPSTACK_ENTRIES;
  // With 300 completed, record 44 holds the oldest entry and 256 are copied from there, wrapping
  // after record 255; with 10 completed, copying starts at record 0.
  const uint32_t first = c < SB_LAPSTACK_ENTRIES ? 0 : c % SB_LAPSTACK_ENTRIES;
  uint32_t copied = 0;
  uint8_t* out = dst + SB_LAPSTACK_HEAD_BYTES;
  for (; copied < n; copied++) {
    // Two bytes at the end of dst stay unused: size 16 takes two entries (14 bytes), size 15 only
    // one. size is at least 2 here, so the subtraction cannot wrap.
    if (SB_LAPSTACK_HEAD_BYTES + SB_LAPSTACK_ENTRY_BYTES * (copied + 1) > size - 2) {
      syslogx(LOG_DEBUG, "sb_lapstack_get(): canceled copy of LapStack to SB. Size error. alloc. remsize: %d, size: %d ",
              int(size - SB_LAPSTACK_HEAD_BYTES - SB_LAPSTACK_ENTRY_BYTES * copied), int(size));
      break;
    }
    const uint8_t* e = s.entry[(first + copied) % SB_LAPSTACK_ENTRIES];
    std::memcpy(out, e, 4);
    out[4] = e[5]; // fuel word big-endian
    out[5] = e[4];
    out += SB_LAPSTACK_ENTRY_BYTES;
  }
  // Written last because a small buffer can end the loop early; the head gives the entries really
  // copied, not the completed count.
  dst[0] = uint8_t(copied >> 8);
  dst[1] = uint8_t(copied);
  return SB_LAPSTACK_HEAD_BYTES + SB_LAPSTACK_ENTRY_BYTES * copied;
}

void sb_lapstack_power_down() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // Only sets a flag; the copy itself is made by the first reset that follows.
  g_pd_occurred = true;
}

void sb_lapstack_test_reset() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // The persistent records stay as they are, so the next addition or reading loads them again.
  std::memset(&g_stack, 0, sizeof g_stack);
  std::memset(&g_pd, 0, sizeof g_pd);
  g_pd_valid = g_pd_occurred = g_reset_marker = false;
}
