// The ECU masters' value stores: one 32-bit slot per channel, read by measurement by address (classes 28 and 29).
//
// Header only, so that measurement by address, which lies below the masters, reaches the
// slots without linking them. A slot is written and read whole; a value of 1 or 2 bytes sits
// in its low bytes (host order), as measurement by address reads from the slot's start.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t CCPMR_CHANNELS = 200;
constexpr uint32_t XCPMR_CHANNELS = 1000;
constexpr uint32_t ECUMR_SLOT_MASK = 0xFFF; // an address's low 12 bits name its slot
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4);

inline std::atomic<uint32_t> ccpmr_measdata[CCPMR_CHANNELS];
inline std::atomic<uint32_t> xcpmr_measdata[XCPMR_CHANNELS];

// ccpmr_GetAddr / xcpmr_GetAddr → the slot a class-29 / class-28 address names, nullptr beyond the store.
inline void* ccpmr_GetAddr(uint32_t addr) {
  uint32_t s = addr & ECUMR_SLOT_MASK;
  return s < CCPMR_CHANNELS ? static_cast<void*>(&ccpmr_measdata[s]) : nullptr;
}
inline void* xcpmr_GetAddr(uint32_t addr) {
  uint32_t s = addr & ECUMR_SLOT_MASK;
  return s < XCPMR_CHANNELS ? static_cast<void*>(&xcpmr_measdata[s]) : nullptr;
}
