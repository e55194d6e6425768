// Durations of the recording raster's ticks, kept in a ring the shell reads.
#include "meas_tick_time.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kfx_shell.h"

namespace {
// Measures each tick on the monotonic clock and stores the microseconds in a ring, which the shell
// command copies, sorts and summarises. meas_tick_begin must precede meas_tick_end on the same
// task, as the start time is a plain variable between them.
std::atomic<uint32_t> g_us[MEAS_TICK_TIMES];  // the shell copies them while rMeas writes
std::atomic<uint32_t> g_count{0};
int64_t g_begin_ns = 0;

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int meas_ticks_cmd(int, char**) {
  const meas_tick_summary_t s = meas_tick_summary();
  printf("rMeas ticks %u: p50 %u us, p99 %u us, max %u us\n", s.ticks, s.p50_us, s.p99_us, s.max_us);
  return 0;
}
}  // namespace

int meas_tick_cmd_init() { return kfx_shellAddCommand("meas_ticks", meas_ticks_cmd); }

void meas_tick_begin() { g_begin_ns = now_ns(); }

void meas_tick_end() {
  const int64_t us = (now_ns() - g_begin_ns) / 1000;
  const uint32_t n = g_count.load(std::memory_order_relaxed);
  g_us[n % MEAS_TICK_TIMES].store(static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX)), std::memory_order_relaxed);
  // Stored after the duration with release order, so a reader that sees the new count also finds
  // its entry filled.
  g_count.store(n + 1, std::memory_order_release);
}

meas_tick_summary_t meas_tick_summary() {
  static uint32_t v[MEAS_TICK_TIMES];
  const uint32_t n = std::min<uint32_t>(g_count.load(std::memory_order_acquire), MEAS_TICK_TIMES);
  if (n == 0) return {0, 0, 0, 0};
  for (uint32_t i = 0; i < n; i++) v[i] = g_us[i].load(std::memory_order_relaxed);
  std::sort(v, v + n);
  // With 200 durations the median is v[100] and the 99th percentile v[198]; a single tick gives
  // v[0] for all three.
  return {n, v[n / 2], v[std::min<uint32_t>(n - 1, n * 99 / 100)], v[n - 1]};
}
