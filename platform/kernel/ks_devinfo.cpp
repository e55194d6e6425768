// Device-information store, real-time clock and the board's 1-wire ROM id, from unit.conf.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
// Keeps a table of small device items, sets the real-time clock and hands out the ROM id. At start
// each item is loaded from the configuration, then a few are overlaid from nv/devinfo.bin; reads
// copy from that memory, and a write changes it and then replaces the whole file. The store's
// calls share the item table and the write switch under g_lock. Clock calls go to the platform
// clock and keep no state here.
constexpr int DEVINFO_ITEMS = 11;
constexpr int ROM_ID_LEN = 8;

// Item layouts: what the process reads and writes, fixed sizes for the rest.
struct Item {
  const char* key;
  // Bytes copied to or from the caller's buffer, at most the 16 of a slot in g_items.
  int size;
  char kind; // 'u' u32, 'f' float, 's' text, 'b' bytes (hex)
};
// The position is the item number callers pass and also the slot in g_items and the saved file, so
// reordering would misread stored data. Item 7 has no key and is refused by reads and writes.
constexpr Item ITEMS[DEVINFO_ITEMS] = {
    {"mac", 6, 'b'},          {"life_time", 4, 'u'},   {"max_tecu", 4, 'f'},  {"part_number", 16, 's'},
    {"serial_number", 16, 's'}, {"revision_id", 4, 'u'}, {"revision_dates", 16, 's'}, {nullptr, 0, 0},
    {"crash_counter", 4, 'u'}, {"brick_counter", 4, 'u'}, {"max_tdisp", 4, 'f'},
};

std::mutex g_lock;
uint8_t g_items[DEVINFO_ITEMS][16];
// Lives in memory only: each start allows writes until control operation 2 turns them off.
bool g_writes_enabled = true;

// Skips separators before each pair, so "0a:1b" gives 0x0A, 0x1B. Bytes without input stay zero,
// and digits beyond n bytes are ignored.
int hex_bytes(const std::string& s, uint8_t* out, int n) {
  memset(out, 0, static_cast<size_t>(n));
  int got = 0;
  for (size_t i = 0; i + 1 < s.size() + 1 && got < n;) {
    while (i < s.size() && !isxdigit(static_cast<unsigned char>(s[i]))) i++;
    if (i + 1 >= s.size() + 0 && i >= s.size()) break;
    if (i + 1 > s.size() - 1 + 1 || i + 1 >= s.size() + 1) break;
    // A lone last digit becomes the high half of its byte: "1" gives 0x10.
    char pair[3] = {s[i], i + 1 < s.size() ? s[i + 1] : '0', 0};
    out[got++] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    i += 2;
  }
  return got;
}

void load_item(int n) {
  const Item& it = ITEMS[n];
  uint8_t* p = g_items[n];
  memset(p, 0, sizeof g_items[n]);
  if (!it.key) return;
  // A missing key reads as empty text, which turns into zero for numbers and bytes.
  std::string v = kernel_conf(it.key, "");
  switch (it.kind) {
    case 'u': { uint32_t u = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0)); memcpy(p, &u, 4); break; }
    case 'f': { float f = strtof(v.c_str(), nullptr); memcpy(p, &f, 4); break; }
    // The bound of 16 includes the terminator, so at most 15 characters are kept.
    case 's': snprintf(reinterpret_cast<char*>(p), 16, "%s", v.c_str()); break;
    default: hex_bytes(v, p, it.size); break;
  }
}

std::string state_path() { return unit_path("nv/devinfo.bin"); }

// Written items survive a restart; unit.conf gives the first values.
bool save_state() {
  if (file_replace(state_path(), g_items, sizeof g_items)) return true;
  // Logging may change errno, so it is put back for the caller of devinfo_write.
  int err = errno;
  kernel_record("device information: cannot store %s: %s", state_path().c_str(), strerror(err));
  errno = err;
  return false;
}

void load_state() {
  // Configuration values come first, so they stand when the file is absent or shorter than the 11
  // x 16 = 176 bytes read as one block.
  for (int n = 0; n < DEVINFO_ITEMS; n++) load_item(n);
  FILE* f = fopen(state_path().c_str(), "rb");
  if (!f) return;
  uint8_t buf[DEVINFO_ITEMS][16];
  if (fread(buf, sizeof buf, 1, f) == 1) {
    // Only the items the process writes come from the saved state.
    memcpy(g_items[1], buf[1], 16);
    memcpy(g_items[2], buf[2], 16);
    memcpy(g_items[8], buf[8], 16);
    memcpy(g_items[9], buf[9], 16);
  }
  fclose(f);
}

bool ok_head(const kfx_word_t* a, kfx_word_t tag) {
  if (static_cast<int>(a[0]) != kernel_app_index() || a[1] != tag) {
    errno = EINVAL;
    return false;
  }
  return true;
}

long devinfo_check(const kfx_word_t* a) { return ok_head(a, KFX_TAG_DEVINFO) ? 0 : -1; }

long devinfo_ctrl(const kfx_word_t* a) {
  if (!ok_head(a, KFX_TAG_DEVINFO)) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  switch (a[2]) {
    case 0:
      if (a[3]) *reinterpret_cast<int32_t*>(a[3]) = 1;
      return 0;
    case 1: g_writes_enabled = true; return 0;
    case 2: g_writes_enabled = false; return 0;
    default: errno = EINVAL; return -1;
  }
}

// (index, tag, n, result word, argc, {buffer}).
long devinfo_read(const kfx_word_t* a) {
  if (!ok_head(a, KFX_TAG_DEVINFO)) return -1;
  kfx_word_t n = a[2];
  const auto* argv = reinterpret_cast<const kfx_word_t*>(a[5]);
  // The item number is unsigned, so a negative one from the caller turns huge and fails here too.
  if (n >= DEVINFO_ITEMS || !ITEMS[n].key) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  // Handled ahead of the argument checks because this item needs no argument vector.
  if (n == 9) { // the brick counter answers in the result word
    if (!a[3]) return -1;
    memcpy(reinterpret_cast<void*>(a[3]), g_items[9], 4);
    return 0;
  }
  if (static_cast<long>(a[4]) < 1 || !argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  // Copies the item's full size whatever the caller's buffer holds; nothing passes that buffer's
  // length.
  memcpy(reinterpret_cast<void*>(argv[0]), g_items[n], static_cast<size_t>(ITEMS[n].size));
  return 0;
}

long devinfo_write(const kfx_word_t* a) {
  if (!ok_head(a, KFX_TAG_DEVINFO)) return -1;
  kfx_word_t n = a[2];
  const auto* argv = reinterpret_cast<const kfx_word_t*>(a[5]);
  if (n >= DEVINFO_ITEMS || !ITEMS[n].key || static_cast<long>(a[4]) < 1 || !argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  // Tested under the lock, so a control call cannot flip the switch halfway through a write.
  if (!g_writes_enabled) {
    errno = EACCES;
    return -1;
  }
  // The whole slot is saved, whatever the item's size, to undo the change if storing fails.
  uint8_t before[sizeof g_items[0]];
  memcpy(before, g_items[n], sizeof before);
  if (n == 9) {
    // The new count is the low byte of the second argument; with one argument the counter goes
    // back to 0. The first must still be non-null.
    uint32_t v = static_cast<uint8_t>(static_cast<long>(a[4]) >= 2 ? argv[1] : 0);
    memcpy(g_items[9], &v, 4);
  } else {
    memcpy(g_items[n], reinterpret_cast<const void*>(argv[0]), static_cast<size_t>(ITEMS[n].size));
  }
  // A write that does not reach the file did not happen: the item keeps its value.
  if (!save_state()) {
    int err = errno;
    memcpy(g_items[n], before, sizeof before);
    errno = err;
    return -1;
  }
  return 0;
}

long rtc_check(const kfx_word_t* a) { return ok_head(a, KFX_TAG_RTC) ? 0 : -1; }

// (index, tag, 0, result word, 1, {date}): the clock keeps the date and the
// process's wall clock follows it.
long rtc_write(const kfx_word_t* a) {
  if (!ok_head(a, KFX_TAG_RTC)) return -1;
  const auto* argv = reinterpret_cast<const kfx_word_t*>(a[5]);
  if (static_cast<long>(a[4]) < 1 || !argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  // Year, month, day, hour, minute, second, millisecond. Copying them out avoids relying on the
  // alignment of the caller's buffer.
  uint16_t d[7];
  memcpy(d, reinterpret_cast<const void*>(argv[0]), sizeof d);
  if (d[0] < 1970 || d[0] > 2099 || d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31 || d[3] > 23 || d[4] > 59 ||
      d[5] > 59 || d[6] > 999) {
    errno = EINVAL;
    // A date out of range also clears the result word; a missing argument leaves it untouched.
    if (a[3]) *reinterpret_cast<int32_t*>(a[3]) = 0;
    return -1;
  }
  tm t{};
  // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  t.tm_year = d[0] - 1900;
  t.tm_mon = d[1] - 1;
  t.tm_mday = d[2];
  t.tm_hour = d[3];
  t.tm_min = d[4];
  t.tm_sec = d[5];
  // timegm reads the fields as UTC whatever the process's time zone. Milliseconds become
  // nanoseconds: 250 gives 250000000.
  timespec ts{timegm(&t), static_cast<long>(d[6]) * 1000000L};
  plat_clock_settime(CLOCK_REALTIME, &ts);
  kernel_record("rtc set to %04u-%02u-%02u %02u:%02u:%02u.%03u", d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
  if (a[3]) *reinterpret_cast<int32_t*>(a[3]) = 1;
  return 0;
}

// (8-byte buffer).
long rom_id(const kfx_word_t* a) {
  auto* out = reinterpret_cast<uint8_t*>(a[0]);
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  std::string v = kernel_conf("onewire_rom_id", "");
  if (v.empty()) {
    errno = ENODEV;
    return -1;
  }
  hex_bytes(v, out, ROM_ID_LEN);
  return 0;
}
}  // namespace

void devinfo_install() {
  // Loaded before the calls are registered, so no read can meet an empty table.
  load_state();
  std::string rtc = kernel_conf("rtc", "");
  if (!rtc.empty()) {
    tm t{};
    // Text that does not match the format leaves the clock as it was.
    if (strptime(rtc.c_str(), "%Y-%m-%d %H:%M:%S", &t)) {
      timespec ts{timegm(&t), 0};
      plat_clock_settime(CLOCK_REALTIME, &ts);
    }
  }
  syscall_register(KFX_SYSCALL(42, 10), rom_id);
  syscall_register(KFX_SYSCALL(57, 0), devinfo_check);
  syscall_register(KFX_SYSCALL(57, 1), devinfo_ctrl);
  syscall_register(KFX_SYSCALL(57, 2), devinfo_read);
  syscall_register(KFX_SYSCALL(57, 3), devinfo_write);
  syscall_register(KFX_SYSCALL(61, 0), rtc_check);
  syscall_register(KFX_SYSCALL(61, 1), rtc_write);
}

}  // namespace kern
