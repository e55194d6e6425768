// How long the recording raster's ticks take: the last ticks' durations and the shell command
// "meas_ticks", which prints their median, 99th percentile and maximum.
#pragma once

#include <cstdint>

constexpr int MEAS_TICK_TIMES = 4096;  // ticks kept: the last four seconds

// meas_tick_cmd_init → 1 once "meas_ticks" is a shell command, else 0.
int meas_tick_cmd_init();

// Around the body of one rMeas tick (only that task calls them).
void meas_tick_begin();
void meas_tick_end();

struct meas_tick_summary_t {
  uint32_t ticks;  // durations kept (at most MEAS_TICK_TIMES)
  uint32_t p50_us, p99_us, max_us;
};
// meas_tick_summary → the kept durations' median, 99th percentile and maximum (0 with no tick).
meas_tick_summary_t meas_tick_summary();
