// Processor time from the ARM global timer, and application time from the platform's monotonic clock.
#pragma once

#include <cstdint>
#include <ctime>

// time_get_time_ns_u64 → nanoseconds of the processor's global timer.
uint64_t time_get_time_ns_u64();
// time_get_time_us / _100us / _ms → the same in coarser units; callers use the
// low 32 bits and take differences modulo 2^32.
uint32_t time_get_time_us();
uint32_t time_get_time_100us();
uint32_t time_get_time_ms();

// time_util_ini: takes the application start stamp (logs when the clock fails).
void time_util_ini();
// clock_appltime: monotonic time since the start stamp into out; 0 s 0 ns (and a
// log line) when the clock fails or no stamp was taken yet.
void clock_appltime(timespec* out);
// clock_difftime: out = a - b; 0 s 0 ns (and a console note) when a is earlier than b.
void clock_difftime(const timespec* a, const timespec* b, timespec* out);
// timespec_to_ms → whole milliseconds of a duration (seconds x 1000 + ns / 10^6).
int64_t timespec_to_ms(const timespec& t);
