// Values the calibration memory takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this
// folder); where an answer is needed now it is the one the system has while the component
// is absent. The component that lands replaces its stand-in here with its own header.
#pragma once

#include <atomic>
#include <cstdint>

// ---- virtual-channel manager --------------------------------------------------------------
// The virtual-channel scheduler lies above this library: it hands its stop over when it
// starts, and a download at the active page's start calls it from then on. It hands over the
// storing of the adapt page's adjustment records the same way.

// The scheduler's stop, handed over by the virtual-channel manager (nullptr: none runs).
inline std::atomic<void (*)()> seram_vc_stop{nullptr};
// The storing of a download into the adapt page (source, where it was written, length).
inline std::atomic<void (*)(const void*, uint8_t*, uint16_t)> seram_adj_download{nullptr};
