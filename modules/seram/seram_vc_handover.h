// What the calibration memory calls in the virtual-channel manager, handed over by the manager.
//
// The manager lies above this library, so the library cannot call it: the manager stores its
// operations here when it starts; until then a download stops nothing and stores no adjustment.
#pragma once

#include <atomic>
#include <cstdint>

// The scheduler's stop, called by a download at the active page's start (nullptr: none runs).
inline std::atomic<void (*)()> seram_vc_stop{nullptr};
// The storing of a download into the adapt page (source, where it was written, length).
inline std::atomic<void (*)(const void*, uint8_t*, uint16_t)> seram_adj_download{nullptr};
