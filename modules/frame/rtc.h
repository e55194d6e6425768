// The unit's real-time clock, written through the kernel side, which also sets the process's wall clock.
#pragma once

#include "calendar.h"

// rtc_writeAndSetSystemTime → the kernel side's result word (1 when the clock and the
// system time were set), 0 when the call itself fails.
[[nodiscard]] int rtc_writeAndSetSystemTime(date_kfx_t date);
