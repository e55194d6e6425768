// The time service's re-phasing of the virtual-channel scheduler, handed over by the scheduler.
//
// The scheduler lies above the gateway, so the gateway cannot call it: the scheduler stores its
// re-phasing (softSchedSyncTo100ms) here when its task starts; before that, or when the task
// could not start, the measurement time re-phases only the rasters.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<void (*)(uint32_t)> timeserv_vc_sync{nullptr};
