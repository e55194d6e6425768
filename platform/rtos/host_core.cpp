// Keeps the host real-time threads of the unit on one host core.
//
// The target runs its urgent tasks on one core of its own. On a multi-core host each wake-up of
// a real-time thread on another core costs a cross-core interrupt and a migration; for the
// chain the tick releases every millisecond (tick, notifier, 1 ms raster, sampling) that was
// about three quarters of the idle unit's whole host time.
#include "host_core.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace rtos {
namespace {
// Read before main, while the only thread is the one the process started with.
cpu_set_t read_process_cores() {
  cpu_set_t s;
  CPU_ZERO(&s);
  if (sched_getaffinity(0, sizeof s, &s) != 0) CPU_ZERO(&s);
  return s;
}
const cpu_set_t g_process_cores = read_process_cores();

int choose_rt_core() {
  if (CPU_COUNT(&g_process_cores) < 2) return -1;
  const char* pin = getenv("LOGGER_PIN_CORES");
  if (pin && strcmp(pin, "1") == 0) return -1; // the tasks' own masks apply
  const char* e = getenv("LOGGER_RT_CPU");
  if (e && *e) {
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end == '\0' && v >= 0 && v < CPU_SETSIZE && CPU_ISSET(v, &g_process_cores)) return static_cast<int>(v);
  }
  for (int c = CPU_SETSIZE - 1; c >= 0; c--)
    if (CPU_ISSET(c, &g_process_cores)) return c;
  return -1;
}
}  // namespace

bool host_rt_wanted() {
  const char* rt = getenv("LOGGER_RT_PRIO");
  return rt && strcmp(rt, "1") == 0;
}

int host_core_of_rt() {
  static const int core = choose_rt_core();
  return core;
}

void host_core_follow(pthread_t thread, bool rt, bool* on_core, bool force) {
  const int core = host_core_of_rt();
  if (core < 0 || (!force && rt == *on_core)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  if (pthread_setaffinity_np(thread, sizeof(cpu_set_t), rt ? &one : &g_process_cores) == 0) *on_core = rt;
}
}  // namespace rtos
