// Driver of the FPGA time-synchronisation core: the network's 100 us timestamp, sync state, master control.
#pragma once

#include <cstdint>

// Unsigned timestamp in 100 us units, the same on every synchronised unit; differences modulo 2^32.
using tsyn_timestamp_t = uint32_t;

// Sync states (bits 1..0 of the status); bit 2 flags an external time source.
enum tsyn_state_t : uint32_t { TSYN_UNKNOWN = 0, TSYN_NO_SIGNAL = 1, TSYN_SYNC_SIGNAL = 2, TSYN_FULL_SYNC = 3 };
constexpr uint32_t TSYN_XSTATE_EXTERNAL = 1u << 2;

constexpr const char* TSYN_MASTER_QUEUE = "/MQ_TsMr";
constexpr int TSYN_MASTER_IRQ = 63;

// time_init → 1 when the core is a time-sync core of an accepted version, else 0 (logged).
[[nodiscard]] int time_init();

tsyn_timestamp_t time_getTimestamp();
tsyn_timestamp_t time_getTimestamp_reg(); // as latched by the core
uint32_t time_getTimeSteady();
tsyn_timestamp_t time_getNextGapTimestamp();
void time_putNextGapTimestamp(tsyn_timestamp_t value);

// time_getSyncState → the sync state (1..3, 0 unknown); logs each change of state or external flag.
uint32_t time_getSyncState();
// time_getSyncState_reg → the same without logging.
uint32_t time_getSyncState_reg();
// time_getSyncXState → the state in bits 1..0 and the external flag in bit 2.
uint32_t time_getSyncXState();

// Status and error fields.
uint32_t time_getGapErrorCnt();
uint32_t time_getGlitchesCnt();
uint32_t time_getPinLevel();
uint32_t time_getMaster(); // 1 while the core is master
uint32_t time_getQualitySignal();
uint32_t time_getQualitySync();
uint32_t time_getSignalFlag();
uint32_t time_getShortCircuitFlag();
uint32_t time_getExtSyncFlag();
uint32_t time_getVersion();
uint32_t time_getID();

// time_initTimeModule: starts the core as master unless it already is.
void time_initTimeModule();
// time_MrSetControl: master (flag non-zero) or slave, in control bits 1 and 3.
void time_MrSetControl(uint32_t flag);
// time_initMrIsr → the kernel's result of connecting the master interrupt to "/MQ_TsMr" (-1 refused).
long time_initMrIsr();
// time_spinLockNs: busy-waits at least ns nanoseconds on the core's 50 MHz counter.
void time_spinLockNs(uint32_t ns);
