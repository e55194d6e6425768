// The platform clock: a 1 ms tick thread in real time, or ticks stepped by a test.
#include "clock.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "clock_internal.h"
#include "host_core.h"
#include "rtos_sched.h"

namespace {
// Keeps one tick counter that two drivers can advance: a detached thread sleeping to absolute
// deadlines, or plat_clock_step in stepped mode, which also waits after each tick until the tasks
// have settled. Both go through do_tick, which moves the counter and expires timeouts under the
// kernel lock and runs the hooks after releasing it. Wall time is a base plus an offset plus the
// monotonic time, so setting it leaves the host's clock alone.
constexpr int TICK_HOOKS_MAX = 8;
constexpr auto STEP_HANG_GUARD = std::chrono::seconds(20);

struct TickHook {
  plat_tick_hook_t fn;
  void* arg;
};

int64_t host_ns(clockid_t clk) {
  timespec ts{};
  clock_gettime(clk, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct ClockState {
  int64_t start_mono = host_ns(CLOCK_MONOTONIC);
  int64_t wall_base = host_ns(CLOCK_REALTIME);
  int64_t wall_offset = 0;
  std::atomic<uint64_t> tick{0};
  std::atomic<bool> stepped{false};
  std::atomic<bool> started{false};
  TickHook hooks[TICK_HOOKS_MAX] = {};
  std::atomic<int> hook_count{0};
};

// Built on first use: start_mono and wall_base are taken at the first call that needs the state,
// which may come before plat_clock_start.
ClockState& st() {
  static ClockState s;
  return s;
}

void run_hooks(uint64_t tick) {
  ClockState& s = st();
  int n = s.hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) s.hooks[i].fn(tick, s.hooks[i].arg);
}

// One tick: time moves, waiters whose time is up wake, then the hooks run.
void do_tick() {
  uint64_t t;
  {
    // Moving the tick and expiring timeouts share one hold of the lock, so no other holder sees
    // the new tick before expire_timeouts has run.
    rtos::Lock lk(rtos::klock());
    t = st().tick.fetch_add(1) + 1;
    rtos::expire_timeouts(t);
  }
  run_hooks(t);
}

void tick_thread() {
  pthread_setname_np(pthread_self(), "plat_tick");
  // The tick is the unit's time base: where the host lets us (root), it runs
  // ahead of ordinary threads so host load does not stretch the milliseconds.
  sched_param sp{};
  sp.sched_priority = rtos::HOST_RT_PRIO_TICK;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 && rtos::host_rt_wanted()) {
    bool on_core = false; // it wakes the urgent tasks every millisecond: beside them
    rtos::host_core_follow(pthread_self(), true, &on_core, true);
  }
  ClockState& s = st();
  for (;;) {
    uint64_t next = s.tick.load() + 1;
    // The deadline counts from start_mono, not from now, so lateness does not add up: tick 42 is
    // due at start + 42 ms. After a 5 ms stall the next deadlines have already passed, the sleeps
    // return at once and the missed ticks are made up one by one.
    int64_t due = s.start_mono + static_cast<int64_t>(next) * PLAT_NS_PER_TICK;
    timespec ts{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    do_tick();
  }
}
}  // namespace

namespace rtos {
uint64_t clock_tick_locked() { return st().tick.load(); }
}  // namespace rtos

int sysClkRateGet() { return PLAT_TICK_RATE_HZ; }
uint64_t tickGet() { return st().tick.load(); }

int64_t plat_clock_now_ns() {
  ClockState& s = st();
  // Stepped time depends on ticks alone: after 250 steps this is 250,000,000 ns, however long the
  // host took.
  if (s.stepped.load()) return static_cast<int64_t>(s.tick.load()) * PLAT_NS_PER_TICK;
  return host_ns(CLOCK_MONOTONIC) - s.start_mono;
}

int plat_clock_gettime(clockid_t clk, struct timespec* ts) {
  if (!ts) {
    errno = EINVAL;
    return -1;
  }
  int64_t ns;
  if (clk == CLOCK_MONOTONIC) {
    ns = plat_clock_now_ns();
  } else if (clk == CLOCK_REALTIME) {
    rtos::Lock lk(rtos::klock());
    ns = st().wall_base + st().wall_offset + plat_clock_now_ns();
  } else {
    errno = EINVAL;
    return -1;
  }
  ts->tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
  return 0;
}

int plat_clock_settime(clockid_t clk, const struct timespec* ts) {
  if (clk != CLOCK_REALTIME || !ts || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000L || ts->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  int64_t want = static_cast<int64_t>(ts->tv_sec) * 1000000000LL + ts->tv_nsec;
  rtos::Lock lk(rtos::klock());
  // Solves base + offset + now = want. With a base of 1000 s, 5 s elapsed and 2000 s wanted, the
  // offset is 995 s.
  st().wall_offset = want - st().wall_base - plat_clock_now_ns();
  return 0;
}

time_t plat_time(time_t* out) {
  timespec ts{};
  plat_clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int plat_clock_add_tick_hook(plat_tick_hook_t fn, void* arg) {
  ClockState& s = st();
  rtos::Lock lk(rtos::klock());
  int n = s.hook_count.load();
  if (!fn || n >= TICK_HOOKS_MAX) return -1;
  s.hooks[n] = {fn, arg};
  // The entry is written before the count that covers it; release here pairs with the acquire in
  // run_hooks, which reads the table without the lock.
  s.hook_count.store(n + 1, std::memory_order_release);
  return 0;
}

void plat_clock_start() {
  ClockState& s = st();
  // The stepped test comes first, so a stepped process is not marked started; the exchange lets
  // only the first caller create the thread.
  if (s.stepped.load() || s.started.exchange(true)) return;
  std::thread(tick_thread).detach();
}

void plat_clock_use_stepped() {
  st().stepped.store(true);
  rtos::Lock lk(rtos::klock());
  rtos::set_serial_cpu(true);
}
bool plat_clock_is_stepped() { return st().stepped.load(); }

int plat_clock_step(int n) {
  if (!st().stepped.load() || n < 0) return -1;
  auto settle = [] {
    rtos::Lock lk(rtos::klock());
    rtos::notify_pending();
    // Each settling gets its own 20 s. When they run out, the last look at quiescent() decides.
    const auto until = std::chrono::steady_clock::now() + STEP_HANG_GUARD;
    while (!rtos::quiescent())
      if (!rtos::quiescent_wakeup().wait_until(lk, until)) return rtos::quiescent();
    return true;
  };
  // Work started before the first tick (a task just spawned) settles first.
  if (!settle()) return -1;
  for (int i = 0; i < n; i++) {
    do_tick();
    if (!settle()) return -1;
  }
  return 0;
}

void plat_clock_set_wall_base(int64_t unix_ns) {
  rtos::Lock lk(rtos::klock());
  st().wall_base = unix_ns;
  // An offset from an earlier plat_clock_settime belonged to the old base and would shift the new
  // one.
  st().wall_offset = 0;
}
