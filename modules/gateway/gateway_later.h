// Values the gateway takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <atomic>
#include <cstdint>

// ---- virtual-channel scheduler ----------------------------------------------------
// The scheduler lies above the gateway: it hands its re-phasing (softSchedSyncTo100ms) over when
// it starts; until then the measurement time re-phases only the rasters.
inline std::atomic<void (*)(uint32_t)> timeserv_vc_sync{nullptr};

