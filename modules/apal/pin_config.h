// What this board variant has: the constant answers through which other components learn its inputs and interfaces.
#pragma once

#include <cstdint>

// Each → 1 (present) or, for the count, the number of CAN interfaces. The input number of the
// analog and revolution queries plays no part on this variant: all of them are fitted.
constexpr uint8_t pinConfig_getAnaEnabled(uint32_t /*input*/ = 0) { return 1; }
constexpr uint8_t pinConfig_getRevEnabled(uint32_t /*input*/ = 0) { return 1; }
constexpr uint8_t pinConfig_getLaptrigEnabled() { return 1; }
constexpr uint8_t pinConfig_getCAN2Enabled() { return 1; }
constexpr uint8_t pinConfig_getCANmaxIntf() { return 2; }
constexpr uint8_t pinConfig_getRS232GPSEnabled() { return 1; }  // GPS receiver on the serial port
constexpr uint8_t pinConfig_getRS232TeleEnabled() { return 1; } // telemetry radio on the serial port
constexpr uint8_t pinConfig_getRS232Enabled() { return 1; }
