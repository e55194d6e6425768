// One-shot and periodic timers on the platform clock, calling a routine in the timer task.
#pragma once

#include <ctime>

#include "rtos_types.h"

struct rtos_timer;
using timer_id_t = rtos_timer*;
using timer_routine_t = void (*)(timer_id_t timer, long arg);

// rtos_timer_create → 0 or -1. The clock is CLOCK_REALTIME or CLOCK_MONOTONIC;
// both run at the platform clock's rate.
int rtos_timer_create(clockid_t clk, timer_id_t* out);
int rtos_timer_connect(timer_id_t t, timer_routine_t fn, long arg);
// value: first expiry (relative, or absolute with TIMER_ABSTIME); interval 0 = one shot.
int rtos_timer_settime(timer_id_t t, int flags, const struct itimerspec* value);
int rtos_timer_cancel(timer_id_t t);
int rtos_timer_delete(timer_id_t t);
