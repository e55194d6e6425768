// Error numbers of the calling task and their texts, for both layer and host codes.
#pragma once

#include "rtos_types.h"

// errnoGet → the calling task's last error number.
int errnoGet();
// errnoSet → OK.
STATUS errnoSet(int err);
// errno_text → a static text naming err ("S_objLib_OBJ_UNAVAILABLE", or the host's strerror text).
const char* errno_text(int err);
