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
// rMeasure's rows, by the raster whose block each saves.
enum rmeasure_row_t {
  RMEASURE_ROW_2MS, RMEASURE_ROW_5MS, RMEASURE_ROW_10MS, RMEASURE_ROW_20MS, RMEASURE_ROW_50MS,
  RMEASURE_ROW_100MS, RMEASURE_ROW_200MS, RMEASURE_ROW_500MS, RMEASURE_ROW_1S, RMEASURE_CADENCE_ROWS
};
// The senders' rows, by the raster whose indexes each sends.
enum rethsend_row_t {
  RETHSEND_ROW_20MS, RETHSEND_ROW_50MS, RETHSEND_ROW_100MS, RETHSEND_ROW_200MS, RETHSEND_ROW_500MS,
  RETHSEND_ROW_1S, RETHSEND_CADENCE_ROWS
};
// rMeasure_due / rEthSend_due → bit r set when row r is due on call n (counted from 0).
uint32_t rMeasure_due(uint32_t n);
uint32_t rEthSend_due(uint32_t n);
