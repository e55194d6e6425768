// Access trace and fault record shared by the FPGA core models, for tests that assert order across cores.
// The trace costs a lock per register access, so it runs only while a test asks for it.
#pragma once

#include <atomic>
#include <cstdint>

// The cores whose models record here (and the processor's GPIO block).
enum class FpgaCore : uint8_t { Ident, Madc, Gpio, Spi, Pwm, Rev, Xadc };

struct FpgaAccess {
  uint64_t seq;    // running number over all cores
  FpgaCore core;
  bool write;
  uint32_t offset; // within the core's window
  uint32_t value;  // read or written (0 for a fault)
};

constexpr int FPGA_TRACE_DEPTH = 4096; // accesses kept, newest last
constexpr int FPGA_FAULTS_KEPT = 64;

// Called by the models for every access they answer (kept only while a test has switched the
// trace on), and for every access to an offset the core does not define (or a write to a
// register it only reads; always counted).
// The switch is looked at inline: a model's every register access pays no call for a trace that is off.
extern std::atomic<bool> fpga_tracing;
void fpga_trace_keep(FpgaCore core, bool write, uint32_t offset, uint32_t value);
inline void fpga_trace_record(FpgaCore core, bool write, uint32_t offset, uint32_t value) {
  if (fpga_tracing.load(std::memory_order_relaxed)) fpga_trace_keep(core, write, offset, value);
}
void fpga_fault_record(FpgaCore core, bool write, uint32_t offset);

// ---- test interface -------------------------------------------------------
// fpga_trace_enable: from now on accesses are (on) or are not (off, the start) kept in the trace.
void fpga_trace_enable(bool on);
// fpga_trace_mark → the running number the next access will get.
uint64_t fpga_trace_mark();
// fpga_trace_since → accesses from mark on still in the trace, oldest first (at most max copied).
int fpga_trace_since(uint64_t mark, FpgaAccess* out, int max);
// fpga_trace_count → accesses of core from mark on still in the trace.
int fpga_trace_count(uint64_t mark, FpgaCore core);
// fpga_faults → undefined accesses recorded since the process started; the first
// FPGA_FAULTS_KEPT are copied into out (when given).
uint64_t fpga_faults(FpgaAccess* out = nullptr, int max = 0);
// Name of a core for test messages.
const char* fpga_core_name(FpgaCore core);
