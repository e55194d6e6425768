// Register model of the FPGA time-synchronisation core, with the stimulus interface tests drive it through.
#pragma once

#include <cstdint>

// Window of the core on the FPGA bus and its interrupt line.
constexpr uint64_t TSYN_MODEL_BASE = 0x40002000;
constexpr uint32_t TSYN_MODEL_SIZE = 0x1000;
constexpr int TSYN_MODEL_IRQ = 63;
constexpr uint32_t TSYN_MODEL_ID = 0x5453594E; // "TSYN"
// Version 1.3.0 of healthy sources (hash 0x5A5).
constexpr uint32_t TSYN_MODEL_VERSION = (1u << 28) | (3u << 20) | (0u << 12) | 0x5A5u;
// The master raises its interrupt once per synchronisation period (100 us units).
constexpr uint32_t TSYN_MODEL_PERIOD = 10000;
// Every read of the 50 MHz counter in stepped time moves it by this many counts,
// so busy waits end while the platform clock stands still.
constexpr uint32_t TSYN_MODEL_STEPPED_COUNTS_PER_READ = 50;

// Where the master interrupt goes: (irq, interrupt status) → 0 or -1.
using tsyn_irq_sink_t = int (*)(int irq, uint32_t value);

// tsyn_model_attach → 0, or -1 when the window or the tick hook cannot be had.
// Attaching again is a no-op: the sink of the first call stays.
int tsyn_model_attach(tsyn_irq_sink_t sink);

// ---- test interface -------------------------------------------------------
// What the core sees on its sync line; state 0..3 (3 = full synchronisation).
struct TsynSignal {
  uint8_t state = 1;
  bool external = false;
  bool signal = false;
  bool short_circuit = false;
  bool pin_level = false;
  uint8_t q_sync = 0;   // 4 bits
  uint8_t q_signal = 0; // 6 bits
  uint8_t gap_errors = 0; // 4 bits
  uint32_t glitches = 0;  // 28 bits
};
// Full synchronisation takes the network's time: a timestamp set before it is dropped.
void tsyn_model_set_signal(const TsynSignal& s);
void tsyn_model_set_id(uint32_t id);
void tsyn_model_set_version(uint32_t version);
// The timestamp runs on from ts.
void tsyn_model_set_timestamp(uint32_t ts);
// The timestamp the core shows now (what the timestamp register reads).
uint32_t tsyn_model_timestamp();
// A frozen timestamp stands until thawed, then runs on from where it stood.
void tsyn_model_freeze(bool frozen);
void tsyn_model_set_time_steady(uint32_t v);
// Control writes so far, oldest first → how many were copied (at most max; the
// model keeps the last 16).
int tsyn_model_control_writes(uint32_t* out, int max);
uint32_t tsyn_model_next_gap_written();
uint32_t tsyn_model_irqs_raised();
// Back to reset: signal, id, version, timestamp offset, registers, write records.
void tsyn_model_reset();
