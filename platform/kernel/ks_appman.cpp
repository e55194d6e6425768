// Application manager calls: compatibility check, process parameters, watchdog, symbol lookup.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
// Answers the application-manager calls from the configuration and a symbol table, and runs the
// process's software watchdog. Both calls first match the caller's index and tag; the multiplexed
// one then branches on an operation number to fill the parameter block, move the watchdog state or
// look up a name. A clock tick hook compares the time of the last feed with the timeout and acts
// on it, so expiry needs watchdog_start to have run. The calls and the hook share the watchdog
// atomics, while the symbols have their own mutex.
constexpr size_t APP_PARAM_SIZE = 280;

std::mutex g_sym_lock;
// Built on first use and never freed, so symbols can be added during static initialisation and
// read during exit. Hold g_sym_lock around every use of the map.
std::map<std::string, uintptr_t>& symbols() {
  static auto* m = new std::map<std::string, uintptr_t>;
  return *m;
}

// Watchdog of this process: armed by the first feed.
enum WdState { WD_UNARMED = 0, WD_ARMED = 1, WD_STARVING = 2, WD_SHUTDOWN = 3, WD_EXPIRED = 4 };
std::atomic<int> g_wd_state{WD_UNARMED};
// Moves only while the state is unarmed or armed; a feed after starve, shutdown or expiry leaves
// it alone.
std::atomic<int64_t> g_wd_last_feed_ns{0};
int64_t g_wd_timeout_ns = WATCHDOG_TIMEOUT_MS_DEFAULT * 1000000LL;
bool g_wd_kill = true;

// Test hook: one forced result word for the next call of an operation.
std::atomic<int> g_forced_op{-1};
std::atomic<int32_t> g_forced_value{0};

void put_u16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

uint32_t conf_ipv4(const char* key, const char* def) {
  in_addr a{};
  std::string v = kernel_conf(key, def);
  if (inet_pton(AF_INET, v.c_str(), &a) != 1) inet_pton(AF_INET, def, &a);
  return ntohl(a.s_addr);
}

// Writes exactly APP_PARAM_SIZE bytes at fixed offsets; the caller's buffer must hold them all.
// The texts fill 21 to 148 and 149 to 277, terminator included, which leaves 278 and 279 for the
// PIDs.
void fill_app_param(uint8_t* p) {
  memset(p, 0, APP_PARAM_SIZE);
  p[0] = static_cast<uint8_t>(kernel_conf_long("pid", 1));
  p[1] = static_cast<uint8_t>(kernel_conf_long("core_affinity", 2));
  put_u32(p + 4, static_cast<uint32_t>(kernel_conf_long("base_boot_counter", 0)));
  put_u32(p + 8, conf_ipv4("ip", "127.0.0.1"));
  put_u32(p + 12, conf_ipv4("netmask", "255.0.0.0"));
  put_u16(p + 16, static_cast<uint16_t>(kernel_conf_long("xcp_port", 5555)));
  put_u16(p + 18, static_cast<uint16_t>(kernel_conf_long("port_offset", 0)));
  p[20] = static_cast<uint8_t>(kernel_conf_long("ccp_enable", 0));
  snprintf(reinterpret_cast<char*>(p + 21), 128, "%s", kernel_conf("home_dir", "c:").c_str());
  snprintf(reinterpret_cast<char*>(p + 149), 129, "%s", kernel_conf("nv_dir", "nv").c_str());
  // The block ends two bytes into the PID list: room for its first two entries.
  std::string list = kernel_conf("pid_list", "");
  int n = 0;
  for (const char* s = list.c_str(); *s && n < 2;) {
    char* end = nullptr;
    long v = strtol(s, &end, 0);
    // No digits were consumed, so going on would loop forever on the same character.
    if (end == s) break;
    p[278 + n++] = static_cast<uint8_t>(v);
    s = end;
    while (*s == ',' || *s == ' ') s++;
  }
}

bool index_and_tag_ok(const kfx_word_t* a) {
  return static_cast<int>(a[0]) == kernel_app_index() && a[1] == KFX_TAG_APPMAN;
}

long appman_check(const kfx_word_t* a) {
  if (!index_and_tag_ok(a)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// Multiplexed call: (index, tag, op, result word address, argc, argument vector address).
long appman_mux(const kfx_word_t* a) {
  if (!index_and_tag_ok(a)) {
    errno = EINVAL;
    return -1;
  }
  auto* result = reinterpret_cast<int32_t*>(a[3]);
  auto argc = static_cast<long>(a[4]);
  auto* argv = reinterpret_cast<const kfx_word_t*>(a[5]);
  // Checked for every operation, so even a feed, which reads no argument, must pass a non-null
  // first one.
  if (argc < 1 || !argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  // A local copy, because a failed exchange overwrites its expected value with the pending
  // operation.
  int forced = static_cast<int>(a[2]);
  // The exchange uses up the forced result, so one call gets it and the operation itself is
  // skipped. Without a result word it stays pending.
  if (result && g_forced_op.compare_exchange_strong(forced, -1)) {
    *result = g_forced_value.load();
    return 0;
  }
  switch (a[2]) {
    case 0: // process parameters
      fill_app_param(reinterpret_cast<uint8_t*>(argv[0]));
      if (result) *result = 1;
      return 0;
    case 1: { // feed
      int s = g_wd_state.load();
      if (s == WD_UNARMED) {
        g_wd_state.store(WD_ARMED);
        kernel_record("watchdog armed");
      }
      if (s == WD_UNARMED || s == WD_ARMED) g_wd_last_feed_ns.store(plat_clock_now_ns());
      return 0;
    }
    case 2: // starve
      if (g_wd_state.load() != WD_EXPIRED) g_wd_state.store(WD_STARVING);
      kernel_record("watchdog starved by the process");
      return 0;
    case 3: // enter shutdown
      if (g_wd_state.load() != WD_EXPIRED) g_wd_state.store(WD_SHUTDOWN);
      kernel_record("watchdog: process entered shutdown");
      return 0;
    case 4: { // symbol lookup: (name[, address of a pointer-wide value])
      std::lock_guard<std::mutex> g(g_sym_lock);
      auto it = symbols().find(reinterpret_cast<const char*>(argv[0]));
      // An unknown name is no error: the call succeeds and yields 0.
      uintptr_t v = it == symbols().end() ? 0 : it->second;
      if (result) *result = static_cast<int32_t>(v); // the low 32 bits, for callers of the word alone
      if (argc >= 2 && argv[1]) *reinterpret_cast<uintptr_t*>(argv[1]) = v;
      return 0;
    }
    default:
      errno = ENOSYS;
      return -1;
  }
}

void watchdog_tick(uint64_t, void*) {
  int s = g_wd_state.load();
  if (s != WD_ARMED && s != WD_STARVING) return;
  // A feed exactly as old as the timeout still counts; expiry needs more.
  if (plat_clock_now_ns() - g_wd_last_feed_ns.load() <= g_wd_timeout_ns) return;
  g_wd_state.store(WD_EXPIRED);
  kernel_record("watchdog expired: no feed for more than %lld ms", static_cast<long long>(g_wd_timeout_ns / 1000000));
  if (g_wd_kill) {
    // SIGKILL gives no later chance to write the log, so the expiry record must go out first.
    kernel_log_flush();
    // As a hung process is ended: no clean-up, no exit handlers.
    kill(getpid(), SIGKILL);
  }
}
}  // namespace

void appman_install() {
  syscall_register(KFX_SYSCALL(43, 0), appman_check);
  syscall_register(KFX_SYSCALL(43, 1), appman_mux);
}

// The timeout and action are plain variables read by the hook, so they are set before it is added.
// Any action but "record" kills; "record" leaves the process running in the expired state.
void watchdog_start() {
  g_wd_timeout_ns = kernel_conf_long("watchdog_timeout_ms", WATCHDOG_TIMEOUT_MS_DEFAULT) * 1000000LL;
  g_wd_kill = kernel_conf("watchdog_action", "kill") != "record";
  plat_clock_add_tick_hook(watchdog_tick, nullptr);
}

}  // namespace kern

int kernel_watchdog_state() { return kern::g_wd_state.load(); }

void kernel_appman_result_next(int op, int32_t value) {
  // The value goes in before the operation, since a call that matches the operation reads the
  // value at once.
  kern::g_forced_value.store(value);
  kern::g_forced_op.store(op);
}

void kernel_symbol_add(const char* name, uintptr_t value) {
  if (!name) return;
  std::lock_guard<std::mutex> g(kern::g_sym_lock);
  kern::symbols()[name] = value;
}
