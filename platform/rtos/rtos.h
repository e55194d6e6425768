// The whole RTOS layer in one include.
#pragma once

#include "clock.h"
#include "errno_text.h"
#include "event.h"
#include "fs.h"
#include "lst.h"
#include "meminfo.h"
#include "msgq.h"
#include "pipedev.h"
#include "pool.h"
#include "rtos_types.h"
#include "sem.h"
#include "shm.h"
#include "task.h"
#include "timer.h"
