// The application's rasters: their registration and the bodies that call every component's periodic work.
#pragma once

#include <cstdint>

// framework_initialize → 1 when all fifteen rasters are registered, 0 at the first refusal.
[[nodiscard]] int framework_initialize();

// Raster bodies; each takes its slot number and ignores it.
void r1ms(int slot);
void r2ms(int slot);
void r5ms(int slot);
void r10ms(int slot);
void r20ms(int slot);
void r50ms(int slot);
void r100ms(int slot);
void r200ms(int slot);
void r500ms(int slot);
void r1000ms(int slot);
void rEthSend_online(int slot);
void rEthSend_offline(int slot);
void rMeasure(int slot);
void rLap_sb_per(int slot);
void rLap(int slot);

constexpr int FRAMEWORK_RASTERS = 15;

// Sub-cadences of the counted rasters: a row is due when n mod `mod` equals `rem`.
struct cadence_row_t {
  uint32_t mod;
  uint32_t rem;
};
constexpr int RMEASURE_CADENCE_ROWS = 9;
constexpr int RETHSEND_CADENCE_ROWS = 6;
// rMeasure_due / rEthSend_due → bit r set when row r is due on call n (counted from 0).
uint32_t rMeasure_due(uint32_t n);
uint32_t rEthSend_due(uint32_t n);
