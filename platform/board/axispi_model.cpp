// The AXI Quad SPI core: control, status, FIFOs and slave select; a transfer runs at the write that releases the inhibit.
#include "axispi_model.h"

#include <mutex>
#include <thread>

#include "board.h"
#include "fpga_trace.h"

namespace {
enum : uint32_t {
  R_DGIER = 0x1C, R_IPISR = 0x20, R_IPIER = 0x28, R_SRR = 0x40, R_SPICR = 0x60, R_SPISR = 0x64,
  R_DTR = 0x68, R_DRR = 0x6C, R_SPISSR = 0x70, R_TX_OCC = 0x74, R_RX_OCC = 0x78,
};
constexpr uint32_t CR_SPE = 1u << 1, CR_MASTER = 1u << 2, CR_CPOL = 1u << 3, CR_CPHA = 1u << 4,
                   CR_TX_RESET = 1u << 5, CR_RX_RESET = 1u << 6, CR_INHIBIT = 1u << 8;
constexpr uint32_t SR_RX_EMPTY = 1u << 0, SR_RX_FULL = 1u << 1, SR_TX_EMPTY = 1u << 2, SR_TX_FULL = 1u << 3;
constexpr uint32_t IRQ_TX_EMPTY = 1u << 2, DGIER_ENABLE = 1u << 31;
constexpr uint32_t SRR_KEY = 0x0A;
constexpr uint32_t CR_RESET = 0x180, SR_RESET = SR_RX_EMPTY | SR_TX_EMPTY;
static_assert(R_RX_OCC < AXISPI_MODEL_SIZE);

struct Fifo {
  uint32_t v[AXISPI_MODEL_FIFO] = {};
  int n = 0, head = 0;
  void clear() { n = head = 0; }
  bool push(uint32_t x) {
    if (n == AXISPI_MODEL_FIFO) return false;
    v[(head + n++) % AXISPI_MODEL_FIFO] = x;
    return true;
  }
  bool pop(uint32_t* x) {
    if (n == 0) return false;
    *x = v[head];
    head = (head + 1) % AXISPI_MODEL_FIFO;
    n--;
    return true;
  }
};

struct Chip {
  SpiSlave* slave = nullptr;
  int mode = 0;
};

class AxiSpiModel : public BoardModel {
public:
  std::mutex lock;
  uint32_t dgier = 0, ipisr = 0, ipier = 0, spicr = CR_RESET, spissr = 0xFFFFFFFF;
  Fifo tx, rx;
  Chip chips[AXISPI_MODEL_CHIPS];
  axispi_irq_sink_t sink = nullptr;
  int drop_irqs = 0, short_rx = 0;
  uint64_t transfers = 0, interleaved = 0, refused = 0;
  // A transfer is in progress from its first write until the control write that inhibits
  // again after the run; its writes all come from one thread.
  bool in_transfer = false, ran = false;
  std::thread::id owner;

  void reset_core() {
    dgier = ipisr = ipier = 0;
    spicr = CR_RESET;
    spissr = 0xFFFFFFFF;
    tx.clear();
    rx.clear();
    in_transfer = ran = false;
  }

  uint32_t status() const {
    uint32_t s = 0;
    if (rx.n == 0) s |= SR_RX_EMPTY;
    if (rx.n == AXISPI_MODEL_FIFO) s |= SR_RX_FULL;
    if (tx.n == 0) s |= SR_TX_EMPTY;
    if (tx.n == AXISPI_MODEL_FIFO) s |= SR_TX_FULL;
    return s;
  }

  uint32_t read(uint32_t off) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t v = 0;
    switch (off) {
      case R_DGIER: v = dgier; break;
      case R_IPISR: v = ipisr; break;
      case R_IPIER: v = ipier; break;
      case R_SPICR: v = spicr; break;
      case R_SPISR: v = status(); break;
      case R_SPISSR: v = spissr; break;
      case R_TX_OCC: v = tx.n ? static_cast<uint32_t>(tx.n - 1) : 0; break;
      case R_RX_OCC: v = rx.n ? static_cast<uint32_t>(rx.n - 1) : 0; break;
      case R_DRR:
        if (!rx.pop(&v)) {
          fpga_fault_record(FpgaCore::Spi, false, off); // read of an empty receive FIFO
          return 0;
        }
        break;
      default: fpga_fault_record(FpgaCore::Spi, false, off); return 0;
    }
    fpga_trace_record(FpgaCore::Spi, false, off, v);
    return v;
  }

  // A write from a second thread while another's transfer is in progress is a fault; the
  // interrupt acknowledge is no part of a transfer.
  void check_owner(uint32_t off, bool opens) {
    if (!in_transfer) {
      if (!opens) return;
      in_transfer = true;
      ran = false;
      owner = std::this_thread::get_id();
    } else if (owner != std::this_thread::get_id()) {
      interleaved++;
      fpga_fault_record(FpgaCore::Spi, true, off);
    }
  }

  // The transfer the control write releases → true when it completed and raises the interrupt.
  bool run() {
    uint32_t sel = ~spissr & 0xFFFFu; // one select line per bit, low active
    bool one = sel != 0 && (sel & (sel - 1)) == 0 && __builtin_ctz(sel) < AXISPI_MODEL_CHIPS;
    int cs = one ? __builtin_ctz(sel) : -1;
    int mode = ((spicr & CR_CPHA) ? 1 : 0) | ((spicr & CR_CPOL) ? 2 : 0);
    if (cs < 0 || !chips[cs].slave || chips[cs].mode != mode || !(spicr & CR_SPE) || !(spicr & CR_MASTER)) {
      refused++;
      fpga_fault_record(FpgaCore::Spi, true, R_SPICR);
      return false;
    }
    uint32_t out[AXISPI_MODEL_FIFO] = {}, in[AXISPI_MODEL_FIFO] = {};
    int n = 0;
    while (tx.pop(&out[n])) n++;
    chips[cs].slave->transfer(out, in, n);
    int keep = chips[cs].slave->answered(n);
    if (keep < 0 || keep > n) keep = keep < 0 ? 0 : n;
    if (short_rx > 0) {
      short_rx--;
      keep = keep > 0 ? keep - 1 : 0;
    }
    for (int i = 0; i < keep; i++) (void)rx.push(in[i]);
    transfers++;
    ipisr |= IRQ_TX_EMPTY;
    if (drop_irqs > 0) {
      drop_irqs--;
      return false;
    }
    return (dgier & DGIER_ENABLE) && (ipier & IRQ_TX_EMPTY);
  }

  void write(uint32_t off, uint32_t v) override {
    axispi_irq_sink_t fn = nullptr;
    uint32_t st = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      switch (off) {
        case R_DGIER: dgier = v; break;
        case R_IPISR: ipisr ^= v; break; // toggle on write: writing back the read bits clears them
        case R_IPIER: ipier = v; break;
        case R_SRR:
          if (v == SRR_KEY) reset_core();
          break;
        case R_SPICR:
          check_owner(off, !(v & CR_INHIBIT)); // an inhibiting write alone (the idle word) starts nothing
          if (v & CR_TX_RESET) tx.clear();
          if (v & CR_RX_RESET) rx.clear();
          spicr = v & ~(CR_TX_RESET | CR_RX_RESET);
          if (!(spicr & CR_INHIBIT)) {
            ran = true;
            if (tx.n > 0 && run()) {
              fn = sink;
              st = ipisr;
            }
          } else if (ran) {
            in_transfer = false;
          }
          break;
        case R_DTR:
          check_owner(off, true);
          if (!tx.push(v)) fpga_fault_record(FpgaCore::Spi, true, off); // overrun
          break;
        case R_SPISSR:
          check_owner(off, true);
          spissr = v;
          break;
        default: fpga_fault_record(FpgaCore::Spi, true, off); return;
      }
      fpga_trace_record(FpgaCore::Spi, true, off, v);
    }
    // Outside the lock: the kernel side reads and acknowledges the status through the bus.
    if (fn) (void)fn(AXISPI_MODEL_IRQ, st);
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
AxiSpiModel& g_model = *new AxiSpiModel;
std::once_flag g_once;
int g_rc = 0;
}  // namespace

int axispi_model_attach(axispi_irq_sink_t sink) {
  std::call_once(g_once, [sink] {
    g_model.sink = sink;
    g_rc = board_attach(AXISPI_MODEL_BASE, AXISPI_MODEL_SIZE, &g_model);
  });
  return g_rc;
}

void axispi_model_connect(int cs, SpiSlave* chip, int mode) {
  if (cs < 0 || cs >= AXISPI_MODEL_CHIPS) return;
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.chips[cs] = Chip{chip, mode & 3};
}

void axispi_model_drop_irqs(int n) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.drop_irqs = n;
}

void axispi_model_short_rx(int n) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.short_rx = n;
}

uint64_t axispi_model_transfers() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.transfers;
}

uint64_t axispi_model_interleaved() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.interleaved;
}

uint64_t axispi_model_refused() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.refused;
}

void axispi_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.reset_core();
  g_model.drop_irqs = g_model.short_rx = 0;
}
