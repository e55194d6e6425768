// Access trace and fault record of the FPGA core models: one ring for all cores, guarded by one lock.
#include "fpga_trace.h"

#include <atomic>
#include <mutex>

namespace {
// Guards both arrays and both counters, so sequence numbers follow one order across all cores.
std::mutex g_lock;
FpgaAccess g_ring[FPGA_TRACE_DEPTH];
// Counts accesses ever kept and is never reset; modulo the depth it gives the next slot, so access
// 4096 overwrites slot 0.
uint64_t g_next = 0;
FpgaAccess g_faults[FPGA_FAULTS_KEPT];
uint64_t g_fault_count = 0;
}  // namespace

std::atomic<bool> fpga_tracing{false};

// Relaxed order is enough because the flag publishes no data; the ring has its lock. Switching
// does not clear earlier entries.
void fpga_trace_enable(bool on) { fpga_tracing.store(on, std::memory_order_relaxed); }

void fpga_trace_keep(FpgaCore core, bool write, uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> g(g_lock);
  g_ring[g_next % FPGA_TRACE_DEPTH] = FpgaAccess{g_next, core, write, offset, value};
  g_next++;
}

void fpga_fault_record(FpgaCore core, bool write, uint32_t offset) {
  std::lock_guard<std::mutex> g(g_lock);
  // Unlike the ring, this keeps the first faults and drops later ones, while the count goes on.
  // Faults are numbered apart from accesses.
  if (g_fault_count < FPGA_FAULTS_KEPT) g_faults[g_fault_count] = FpgaAccess{g_fault_count, core, write, offset, 0};
  g_fault_count++;
}

uint64_t fpga_trace_mark() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_next;
}

int fpga_trace_since(uint64_t mark, FpgaAccess* out, int max) {
  std::lock_guard<std::mutex> g(g_lock);
  // With g_next at 5000 the oldest entry left is 904, so a mark of 100 starts there and the
  // overwritten ones are skipped silently.
  uint64_t oldest = g_next > FPGA_TRACE_DEPTH ? g_next - FPGA_TRACE_DEPTH : 0;
  int n = 0;
  // When max is reached, the newest accesses are the ones left out.
  for (uint64_t s = mark > oldest ? mark : oldest; s < g_next && n < max && out; s++) out[n++] = g_ring[s % FPGA_TRACE_DEPTH];
  return n;
}

int fpga_trace_count(uint64_t mark, FpgaCore core) {
  std::lock_guard<std::mutex> g(g_lock);
  uint64_t oldest = g_next > FPGA_TRACE_DEPTH ? g_next - FPGA_TRACE_DEPTH : 0;
  int n = 0;
  for (uint64_t s = mark > oldest ? mark : oldest; s < g_next; s++) n += g_ring[s % FPGA_TRACE_DEPTH].core == core;
  return n;
}

uint64_t fpga_faults(FpgaAccess* out, int max) {
  std::lock_guard<std::mutex> g(g_lock);
  for (uint64_t i = 0; out && i < g_fault_count && i < FPGA_FAULTS_KEPT && static_cast<int>(i) < max; i++) out[i] = g_faults[i];
  // The total may exceed the number copied.
  return g_fault_count;
}

const char* fpga_core_name(FpgaCore core) {
  switch (core) {
    case FpgaCore::Ident: return "ident";
    case FpgaCore::Madc: return "madc";
    case FpgaCore::Gpio: return "gpio";
    case FpgaCore::Spi: return "spi";
    case FpgaCore::Pwm: return "pwm";
    case FpgaCore::Rev: return "rev";
    case FpgaCore::Xadc: return "xadc";
  }
  return "?";
}
