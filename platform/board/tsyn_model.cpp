// The time-sync core's registers over one time source: the host's monotonic clock, or the platform clock when stepped.
#include "tsyn_model.h"

#include <time.h>

#include <mutex>

#include "board.h"
#include "clock.h"
#include "tsyn_cmd.h"

namespace {
enum : uint32_t {
  R_ID = 0x00, R_VERSION = 0x04, R_STATUS = 0x08, R_ERRORS = 0x0C, R_TIMESTAMP = 0x10, R_LATCHED = 0x14,
  R_STEADY = 0x18, R_COUNTER = 0x1C, R_NEXT_GAP = 0x20, R_CONTROL = 0x24, R_NEXT_GAP_WRITE = 0x2C,
  R_IRQ_ENABLE = 0x34, R_IRQ_STATUS = 0x38,
};
constexpr uint32_t CTRL_MASTER = 1u << 1;
constexpr uint32_t CTRL_RUN = 1u << 2;
constexpr uint32_t IRQ_MASTER = 1u << 1;
constexpr int64_t NS_PER_UNIT = 100000; // timestamp unit 100 us
constexpr int64_t NS_PER_COUNT = 20;    // 50 MHz
constexpr int64_t NS_PER_MS = 1000000;
constexpr int CONTROL_HISTORY = 16;

// Real time: the host's monotonic clock, shared by every process on the host, so
// units in full synchronisation agree. Stepped: the platform clock.
int64_t source_ns() {
  if (plat_clock_is_stepped()) return plat_clock_now_ns();
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class TsynModel : public BoardModel {
public:
  std::mutex lock;
  TsynSignal sig;
  uint32_t id = TSYN_MODEL_ID, version = TSYN_MODEL_VERSION;
  uint32_t offset = 0;          // timestamp minus network time, modulo 2^32
  bool frozen = false;
  uint32_t frozen_at = 0;
  uint32_t steady = 0;
  uint64_t extra_counts = 0;    // stepped-time advance of the 50 MHz counter
  uint32_t control = CTRL_RUN;  // the boot firmware leaves the core running as slave
  uint32_t next_gap_written = 0;
  uint32_t irq_enable = 0, irq_status = 0;
  uint32_t history[CONTROL_HISTORY] = {};
  int history_n = 0;            // writes ever made
  int64_t last_period = -1;     // period of the last master interrupt, -1 while not armed
  uint32_t raised = 0;
  tsyn_irq_sink_t sink = nullptr;

  static uint32_t network(int64_t ns) { return static_cast<uint32_t>(ns / NS_PER_UNIT); }
  uint32_t timestamp_at(int64_t ns) const { return frozen ? frozen_at : network(ns) + offset; }

  uint32_t status() const {
    return (sig.state & 3u) | (sig.external ? 1u << 2 : 0) | (sig.pin_level ? 1u << 3 : 0) |
           ((sig.q_sync & 0xFu) << 4) | (sig.signal ? 1u << 16 : 0) | (sig.short_circuit ? 1u << 17 : 0) |
           ((sig.q_signal & 0x3Fu) << 20);
  }

  uint32_t read(uint32_t off) override {
    std::lock_guard<std::mutex> g(lock);
    int64_t ns = source_ns();
    switch (off) {
      case R_ID: return id;
      case R_VERSION: return version;
      case R_STATUS: return status();
      case R_ERRORS: return (static_cast<uint32_t>(sig.gap_errors & 0xF) << 28) | (sig.glitches & 0x0FFFFFFFu);
      case R_TIMESTAMP: return timestamp_at(ns);
      case R_LATCHED: return timestamp_at(ns - ns % NS_PER_MS); // latched at the start of the millisecond
      case R_STEADY: return steady;
      case R_COUNTER:
        if (plat_clock_is_stepped()) extra_counts += TSYN_MODEL_STEPPED_COUNTS_PER_READ;
        return static_cast<uint32_t>(static_cast<uint64_t>(ns / NS_PER_COUNT) + extra_counts);
      case R_NEXT_GAP: return (timestamp_at(ns) / TSYN_MODEL_PERIOD + 1) * TSYN_MODEL_PERIOD;
      case R_CONTROL: return control;
      case R_NEXT_GAP_WRITE: return next_gap_written;
      case R_IRQ_ENABLE: return irq_enable;
      case R_IRQ_STATUS: return irq_status;
      default: return 0;
    }
  }

  void write(uint32_t off, uint32_t v) override {
    std::lock_guard<std::mutex> g(lock);
    switch (off) {
      case R_CONTROL:
        control = v;
        history[history_n++ % CONTROL_HISTORY] = v;
        break;
      case R_NEXT_GAP_WRITE: next_gap_written = v; break;
      case R_IRQ_ENABLE: irq_enable = v; break;
      case R_IRQ_STATUS: irq_status &= ~v; break; // write one to clear
      default: break;
    }
  }

  // Once per base tick: a running master with its interrupt enabled raises it at
  // every period boundary of its timestamp.
  void tick() {
    tsyn_irq_sink_t fn = nullptr;
    uint32_t st = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      bool armed = (control & CTRL_MASTER) && (control & CTRL_RUN) && (irq_enable & IRQ_MASTER);
      if (!armed) {
        last_period = -1;
        return;
      }
      int64_t period = timestamp_at(source_ns()) / TSYN_MODEL_PERIOD;
      if (last_period >= 0 && period != last_period) {
        irq_status |= IRQ_MASTER;
        raised++;
        fn = sink;
        st = irq_status;
      }
      last_period = period;
    }
    // Outside the model's lock: the sink posts into a queue and may wake a task.
    if (fn) (void)fn(TSYN_MODEL_IRQ, st);
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
TsynModel& g_model = *new TsynModel;
std::once_flag g_once;
int g_rc = 0;

void tick_hook(uint64_t, void*) { g_model.tick(); }
}  // namespace

int tsyn_model_attach(tsyn_irq_sink_t sink) {
  std::call_once(g_once, [sink] {
    g_model.sink = sink;
    if (board_attach(TSYN_MODEL_BASE, TSYN_MODEL_SIZE, &g_model) != 0 ||
        plat_clock_add_tick_hook(tick_hook, nullptr) != 0)
      g_rc = -1;
    else
      tsyn_cmd_attach();
  });
  return g_rc;
}

void tsyn_model_set_signal(const TsynSignal& s) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.sig = s;
  if ((s.state & 3) == 3) g_model.offset = 0;
}

void tsyn_model_set_id(uint32_t id) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.id = id;
}

void tsyn_model_set_version(uint32_t version) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.version = version;
}

void tsyn_model_set_timestamp(uint32_t ts) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.offset = ts - TsynModel::network(source_ns());
  g_model.frozen_at = ts;
}

uint32_t tsyn_model_timestamp() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.timestamp_at(source_ns());
}

void tsyn_model_freeze(bool frozen) {
  std::lock_guard<std::mutex> g(g_model.lock);
  if (frozen == g_model.frozen) return;
  int64_t ns = source_ns();
  if (frozen) g_model.frozen_at = g_model.timestamp_at(ns);
  else g_model.offset = g_model.frozen_at - TsynModel::network(ns);
  g_model.frozen = frozen;
}

void tsyn_model_set_time_steady(uint32_t v) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.steady = v;
}

int tsyn_model_control_writes(uint32_t* out, int max) {
  std::lock_guard<std::mutex> g(g_model.lock);
  int n = g_model.history_n < CONTROL_HISTORY ? g_model.history_n : CONTROL_HISTORY;
  int first = g_model.history_n - n;
  int copied = 0;
  for (int i = 0; i < n && copied < max && out; i++) out[copied++] = g_model.history[(first + i) % CONTROL_HISTORY];
  return copied;
}

uint32_t tsyn_model_next_gap_written() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.next_gap_written;
}

uint32_t tsyn_model_irqs_raised() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.raised;
}

void tsyn_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  tsyn_irq_sink_t sink = g_model.sink;
  g_model.sig = TsynSignal{};
  g_model.id = TSYN_MODEL_ID;
  g_model.version = TSYN_MODEL_VERSION;
  g_model.offset = 0;
  g_model.frozen = false;
  g_model.frozen_at = 0;
  g_model.steady = 0;
  g_model.control = CTRL_RUN;
  g_model.next_gap_written = 0;
  g_model.irq_enable = g_model.irq_status = 0;
  g_model.history_n = 0;
  g_model.last_period = -1;
  g_model.raised = 0;
  g_model.sink = sink;
}
