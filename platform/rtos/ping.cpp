// Ping stand-in: a table of answering loopback hosts; a silent host costs the caller its time-out.
#include "ping.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "task.h"
#include "clock.h"

namespace {
// Each ping to a loopback address is decided by the host's map entry, which holds an answering
// flag and a ping counter and is shared under g_lock with the calls that set and read it.
constexpr uint32_t LOOPBACK_NET = 0x7F000000u, LOOPBACK_MASK = 0xFF000000u;
std::mutex g_lock;
// Allocated once and never deleted, so calls during static destruction still find the map.
std::map<uint32_t, std::pair<bool, uint32_t>>& hosts() { // answering, pings
  static auto* m = new std::map<uint32_t, std::pair<bool, uint32_t>>;
  return *m;
}
} // namespace

int ping(uint32_t ip, int timeout_ms) {
  if ((ip & LOOPBACK_MASK) != LOOPBACK_NET) {
    errno = ENETUNREACH;
    return -1;
  }
  bool answers;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // An unknown host gets a silent entry here, so its pings are counted too.
    auto& h = hosts()[ip];
    h.second++;
    answers = h.first;
  }
  if (answers) return 0;
  // The lock is already released, so a waiting caller holds up nobody. Ticks round up: 1 ms at
  // rate 60 gives 1059 / 1000 = 1.
  const int rate = sysClkRateGet();
  (void)taskDelay(timeout_ms > 0 ? (timeout_ms * rate + 999) / 1000 : 0);
  errno = ETIMEDOUT;
  return -1;
}

void ping_set_answering(uint32_t ip, bool answering) {
  std::lock_guard<std::mutex> hold(g_lock);
  hosts()[ip].first = answering;
}

bool ping_answering(uint32_t ip) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = hosts().find(ip);
  return it != hosts().end() && it->second.first;
}

uint32_t ping_count(uint32_t ip) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = hosts().find(ip);
  return it == hosts().end() ? 0 : it->second.second;
}
