// Register model of the FPGA's AXI Quad SPI core: 16-frame FIFOs, three chip selects, one interrupt, with its stimulus interface.
#pragma once

#include <cstdint>

constexpr uint64_t AXISPI_MODEL_BASE = 0x40007000;
constexpr uint32_t AXISPI_MODEL_SIZE = 0x1000;
constexpr int AXISPI_MODEL_IRQ = 65;
constexpr int AXISPI_MODEL_FIFO = 16;
constexpr int AXISPI_MODEL_CHIPS = 3;

// A chip on the bus. One call per transfer: the frames clocked out while the chip was selected,
// and the frames it answers with (rx has room for n).
class SpiSlave {
public:
  virtual ~SpiSlave() = default;
  virtual void transfer(const uint32_t* tx, uint32_t* rx, int n) = 0;
  // → how many of the n answer frames of the transfer just made reach the core (fewer: a chip
  // whose answer line fails).
  virtual int answered(int n) { return n; }
};

// Where the completion interrupt goes: (irq, interrupt status) → 0 or -1.
using axispi_irq_sink_t = int (*)(int irq, uint32_t value);

// axispi_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int axispi_model_attach(axispi_irq_sink_t sink);
// The chip on chip select cs (0..2) and its clock mode (bit 0 phase, bit 1 polarity); nullptr frees it.
void axispi_model_connect(int cs, SpiSlave* chip, int mode);

// ---- test interface -------------------------------------------------------
// The next n completions raise no interrupt.
void axispi_model_drop_irqs(int n);
// The next n transfers receive one frame fewer than they sent.
void axispi_model_short_rx(int n);
// Transfers run to completion since the process started.
uint64_t axispi_model_transfers();
// Writes by a second thread while a transfer was in progress, and transfers the core refused to
// run (not enabled, not master, inhibited, not exactly one chip selected, wrong clock mode).
uint64_t axispi_model_interleaved();
uint64_t axispi_model_refused();
// Back to reset: registers, FIFOs, stimuli (the chips stay connected).
void axispi_model_reset();
