// State of the remote control shared by its request functions and its two tasks.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtos_types.h"

namespace rctrl {
extern std::atomic<uint8_t> remotestart_lock;   // remotectrl_remotestart_lock
extern std::atomic<uint8_t> remoteinit_lock;    // remotectrl_remoteinit_lock
extern std::atomic<uint8_t> remotestop_active;  // meas_app_remotestop_active
extern std::atomic<uint32_t> lost_ip;           // remotectrl_lost_ip, 0 none
extern std::atomic<uint32_t> retry_ctr;         // remotectrl_retry_ctr
extern std::atomic<TASK_ID> watch_task;
} // namespace rctrl
