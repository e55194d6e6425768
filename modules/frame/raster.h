// Raster scheduler: raster tasks released by the 1 ms base tick or by trigger numbers, the raster
// watchdog, base-tick delays and the raster index table.
#pragma once

#include <cstdint>

#include "rtos_types.h"

constexpr int RASTER_SLOTS = 64;
constexpr int RASTER_NAME_MAX = 63;          // "r_" plus the raster name, without the NUL
constexpr int RASTER_TRIGGER_LAP = -4;
constexpr int RASTER_TRIGGER_SB_PERIODIC = -7;
constexpr int RASTER_NO_LIMIT = -1;
constexpr int RASTER_NO_CPU = -1;

// The raster index of every table kept per raster; such tables have RASTER_IDX_ROWS rows.
enum raster_idx_t : int {
  R1ms = 0, R2ms, R5ms, R10ms, R20ms, R50ms, R100ms, R200ms, R500ms, R1s,
  RSYNC = 10,   // synchronous 1 ms
  RLAP = 11,    // released by lap events
  RLAP_SB = 12, // status-block raster
  RDAQ = 13,    // list timed by an ECU master's DAQ
  R5us = 14, R10us, R50us, R100us, R500us,
  RNone = 19,
};
constexpr int RASTER_IDX_ROWS = 20;

// raster2rate → the period in ms of a raster index, -1 for the unperiodic ones and bad values.
int raster2rate(int idx);
// raster_idx_name → the name configuration files use ("R1ms" ...), nullptr when it has none.
const char* raster_idx_name(int idx);
// raster_name2idx → the index of a configuration name, -1 when unknown.
int raster_name2idx(const char* name);

// A raster body; called with the slot number of its raster.
using raster_func_t = void (*)(int slot);

// raster_initializeStep0 → 1, or 0 (no mutex, no notifier task).
[[nodiscard]] int raster_initializeStep0();
// raster_hookFunction → 1 registered, 0 refused. period > 0: base ticks; < 0: the
// trigger number of an event raster. cpu RASTER_NO_CPU, limit RASTER_NO_LIMIT for none.
[[nodiscard]] int raster_hookFunction(const char* name, int priority, int period, raster_func_t func,
                                      int stackSize, int cpu, int wdLimit);
// raster_initializeStep1 → 1, or 0 (step 0 missing, watchdog raster refused).
[[nodiscard]] int raster_initializeStep1();
// raster_triggerTask → 1 released, 0 not (not started, unknown number, give failed).
int raster_triggerTask(int trigger);
// raster_taskDelay → 1 after ticks base ticks, 0 at once (no semaphore, no memory).
// sem: the caller's own binary semaphore, created empty, used for nothing else meanwhile.
int raster_taskDelay(SEM_ID sem, int ticks);
// rasterTaskSyncTo100ms: the next base tick realigns the periodic rasters to timestamp (100 us).
void rasterTaskSyncTo100ms(uint32_t timestamp);
// raster_shutdown: stops the releases, tells the watchdog, waits up to 60 ticks for idle rasters.
void raster_shutdown();
// raster_watchdogTask: body of the "WATCHDOG" raster.
void raster_watchdogTask(int slot);

// ---- test and benchmark interface -------------------------------------------
// One base tick's work of the notifier (without the overrun check).
void raster_notifyTick();
// Counter of a slot (the notifier's phase), or 0 for a free slot.
int32_t raster_slotCounter(int slot);
// Slot of the raster with this task name ("r_" included), or -1.
int raster_slotOf(const char* taskName);
