// Task events: a 32-bit event register per task.
#pragma once

#include "rtos_types.h"

constexpr UINT8 EVENTS_WAIT_ALL = 0x00;
constexpr UINT8 EVENTS_WAIT_ANY = 0x01;
constexpr UINT8 EVENTS_RETURN_ALL = 0x02;
constexpr UINT8 EVENTS_KEEP_UNWANTED = 0x04;
constexpr UINT8 EVENTS_FETCH = 0x80;

// eventSend → OK or ERROR (unknown task).
STATUS eventSend(TASK_ID tid, UINT32 events);
// eventReceive: waits for any or all of the events; received wanted bits are
// cleared from the register. → OK, or ERROR with S_objLib_OBJ_TIMEOUT /
// S_objLib_OBJ_UNAVAILABLE (NO_WAIT) / S_eventLib_NOT_ALL_EVENTS.
STATUS eventReceive(UINT32 events, UINT8 options, _Vx_ticks_t timeout, UINT32* received);
// eventClear → OK: clears the calling task's register.
STATUS eventClear();
