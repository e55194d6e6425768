// The one platform clock: base ticks, monotonic and wall-clock time, real-time or stepped.
#pragma once

#include <cstdint>
#include <ctime>

#include "rtos_types.h"

constexpr int PLAT_TICK_RATE_HZ = 1000;
constexpr int64_t PLAT_NS_PER_TICK = 1000000000LL / PLAT_TICK_RATE_HZ;
static_assert(PLAT_NS_PER_TICK * PLAT_TICK_RATE_HZ == 1000000000LL);

// sysClkRateGet → ticks per second (1000).
int sysClkRateGet();
// tickGet → base ticks since the clock started.
uint64_t tickGet();

// plat_clock_now_ns → monotonic nanoseconds since the clock started.
int64_t plat_clock_now_ns();

// POSIX-style clocks of the process: CLOCK_MONOTONIC follows the platform clock,
// CLOCK_REALTIME is the process's own wall clock, settable without touching the host.
// plat_clock_gettime / plat_clock_settime → 0 or -1 (errno EINVAL).
int plat_clock_gettime(clockid_t clk, struct timespec* ts);
int plat_clock_settime(clockid_t clk, const struct timespec* ts);
// plat_time → wall-clock seconds since 1970.
time_t plat_time(time_t* out);

// A function called after every base tick, outside the layer's locks, in the
// ticking context (the tick thread, or the stepping test). At most 8.
using plat_tick_hook_t = void (*)(uint64_t tick, void* arg);
// plat_clock_add_tick_hook → 0, or -1 when the table is full.
int plat_clock_add_tick_hook(plat_tick_hook_t fn, void* arg);

// Starts the real-time tick thread (idempotent); the kernel side calls it.
void plat_clock_start();

// ---- test interface -------------------------------------------------------
// Switch this process to stepped time. Must come before plat_clock_start()
// and before any task is spawned; a test process calls it once.
void plat_clock_use_stepped();
bool plat_clock_is_stepped();
// Advance n ticks; each tick returns only when every task released by it is
// blocked again. → 0, or -1 when tasks did not settle within the hang guard.
int plat_clock_step(int n);
// Set the wall clock's seconds at clock start (stepped mode: deterministic dates).
void plat_clock_set_wall_base(int64_t unix_ns);
