// Time service: master election, calendar time between units, the time export and the measurement time.
#pragma once

#include <atomic>
#include <cstdint>

#include "calendar.h"
#include "ci_msg.h"
#include "tsyn.h"

// The measurement time: 100 us timestamp of the current 1 ms tick; written only by the 1 ms
// raster.
extern std::atomic<uint32_t> timeserv_MeasTime;

// timeserv_init → 1, or 0 when this unit is to be master but its queue or its master task
// cannot be made (it then distributes no time). Registers the time commands.
[[nodiscard]] int timeserv_init(int write_access, int master);
// timeserv_isMaster → true while this unit is the time master.
bool timeserv_isMaster();
// timeserv_getQualifier → the quality of the own calendar time.
uint32_t timeserv_getQualifier();

// timeserv_newSystemTime: sends the date to all units (0x0602); each argument packs two u16
// fields, the first in the low half: year and month, day and hour, minute and second, millisecond.
void timeserv_newSystemTime(uint32_t year_month, uint32_t day_hour, uint32_t minute_second, uint32_t millisecond);
// timeserv_getMasterIds → 1 with id and boot count of the known time master, or 0 (outputs
// untouched) while none is known.
int timeserv_getMasterIds(uint32_t* id, uint32_t* boot_count);
// timeserv_readSystemTime → 1 with the system clock as a date, 0 when it does not convert
// (date zeroed).
int timeserv_readSystemTime(date_kfx_t* date);
// timeserv_setTime → 1 when the clock was set and the qualifier taken, 0 otherwise (logged).
int timeserv_setTime(date_kfx_t date, uint32_t qualifier);
// timeserv_setOSTime → 1 when the system clock was set to the date, 0 otherwise (logged).
int timeserv_setOSTime(date_kfx_t date);

// Handlers of the command task.
void timeserv_distributeTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void timeserv_newSystemTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void timeserv_suggestOwnTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);

// timeserv_MeasTime_ini: from now on the 1 ms step re-phases the rasters to the time base.
void timeserv_MeasTime_ini();
// timeserv_MeasTime_1ms: the first call of the 1 ms raster.
void timeserv_MeasTime_1ms();
// timeserv_getMeasTime → the measurement time.
inline uint32_t timeserv_getMeasTime() { return timeserv_MeasTime.load(std::memory_order_relaxed); }
