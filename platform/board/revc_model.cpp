// The revolution input core's registers; the measurement follows the stimulus and the programmed timeout.
#include "revc_model.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "board.h"
#include "board_sock.h"
#include "fpga_trace.h"

namespace {
enum : uint32_t { R_ID = 0x000, R_VERSION = 0x004, R_CONTROL = 0x008, R_CONFIG = 0x014, R_TIMING1 = 0x080 };
constexpr uint32_t CH_STRIDE = 16, T1 = 0, T2 = 4, MEAS = 8, TMAX_MASK = 0xFFFFFF;
// channel_of tells the groups apart by address range, so the configuration registers must end
// before the timing registers begin.
static_assert(R_CONFIG + 4 * REVC_MODEL_CHANNELS <= R_TIMING1);

// What the input carries: a frequency (its period in ticks), or fixed measurement fields.
struct Signal {
  bool raw = false;
  uint32_t period = 0; // 0: no signal
  uint32_t periods = 0;
  uint32_t count = 0, sum = 0;
};

// Nothing stores a measurement: each read works it out from the signal, the control register and
// the channel's timeout, so a change to one of them shows at the next read.
class RevcModel : public BoardModel {
public:
  std::mutex lock;
  uint32_t id = REVC_MODEL_ID, version = REVC_MODEL_VERSION, control = 0;
  RevcChannel ch[REVC_MODEL_CHANNELS] = {};
  Signal sig[REVC_MODEL_CHANNELS];

  // The caller holds lock. The signals on the inputs are removed along with the register contents.
  void reset() {
    id = REVC_MODEL_ID;
    version = REVC_MODEL_VERSION;
    control = 0;
    for (int c = 0; c < REVC_MODEL_CHANNELS; c++) {
      ch[c] = RevcChannel{0, 0, 0};
      sig[c] = Signal{};
    }
  }

  // Takes no lock, so that read can call it with the lock held; other callers must lock first.
  // With control bit 0 clear the result is 0, even for raw fields.
  uint32_t measurement(int c) const {
    if (!(control & 1u)) return 0;
    const Signal& s = sig[c];
    // Raw fields skip the timeout check and are merely cut to their widths: a count of 256 reads
    // as 0.
    if (s.raw) return (s.count & 0xFFu) << 24 | (s.sum & REVC_MODEL_SUM_MAX);
    // A period longer than the timeout in the low 24 bits of timing2 counts as no signal. After
    // reset timing2 is 0, so a frequency reads as 0 until a timeout is programmed.
    if (s.period == 0 || s.period > (ch[c].timing2 & TMAX_MASK)) return 0;
    uint32_t n = s.periods;
    // If the sum would not fit its field, fewer whole periods are reported, so that sum divided by
    // count still gives the period. The product is taken in 64 bits because it could wrap in 32.
    if (n * static_cast<uint64_t>(s.period) > REVC_MODEL_SUM_MAX) n = REVC_MODEL_SUM_MAX / s.period;
    return n << 24 | (n * s.period);
  }

  // → the channel of a per-channel register and the register's offset within its group, or -1.
  static int channel_of(uint32_t off, uint32_t* within) {
    // 0xFF marks the configuration register; it cannot clash with the offsets 0, 4 and 8 of the
    // other group.
    if (off >= R_CONFIG && off < R_CONFIG + 4 * REVC_MODEL_CHANNELS && (off & 3) == 0) {
      *within = 0xFF; // configuration
      return static_cast<int>((off - R_CONFIG) / 4);
    }
    // Each channel has three registers in a stride of 16, so offset 12 belongs to none and ends as
    // a fault. For example 0x98 is 0x18 past the start: channel 1, offset 8, its measurement.
    if (off >= R_TIMING1 && off < R_TIMING1 + CH_STRIDE * REVC_MODEL_CHANNELS && (off & 3) == 0 &&
        (off - R_TIMING1) % CH_STRIDE != 12) {
      *within = (off - R_TIMING1) % CH_STRIDE;
      return static_cast<int>((off - R_TIMING1) / CH_STRIDE);
    }
    return -1;
  }

  uint32_t read(uint32_t off) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t v = 0, within = 0;
    const int c = channel_of(off, &within);
    if (c >= 0) v = within == 0xFF ? ch[c].config : within == T1 ? ch[c].timing1 : within == T2 ? ch[c].timing2 : measurement(c);
    else if (off == R_ID) v = id;
    else if (off == R_VERSION) v = version;
    else if (off == R_CONTROL) v = control;
    else {
      fpga_fault_record(FpgaCore::Rev, false, off);
      return 0;
    }
    fpga_trace_record(FpgaCore::Rev, false, off, v);
    return v;
  }

  // The measurement registers, identifier and version are read-only.
  void write(uint32_t off, uint32_t v) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t within = 0;
    const int c = channel_of(off, &within);
    // A write to a measurement register matches no branch here and is recorded as a fault.
    if (c >= 0 && within == 0xFF) ch[c].config = v;
    else if (c >= 0 && within == T1) ch[c].timing1 = v;
    else if (c >= 0 && within == T2) ch[c].timing2 = v;
    else if (off == R_CONTROL) control = v;
    else {
      fpga_fault_record(FpgaCore::Rev, true, off);
      return;
    }
    fpga_trace_record(FpgaCore::Rev, true, off, v);
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
RevcModel& g_model = *new RevcModel;
std::once_flag g_once;
// Kept from the first attach and returned by the later ones, so a failure is not retried.
int g_rc = 0;

bool valid(int c) { return c >= 0 && c < REVC_MODEL_CHANNELS; }

// "rev CH" → the measurement register's fields; "rev CH HZ" puts a signal on the input (0: none).
bool rev_command(int argc, const char* const* argv, std::string* out) {
  long ch = 0;
  double hz = 0;
  if ((argc == 2 || argc == 3) && board_sock_parse_long(argv[1], 0, REVC_MODEL_CHANNELS - 1, &ch)) {
    if (argc == 2) {
      uint32_t m = 0;
      {
        // measurement needs the lock held; the inner block releases it before the text is
        // formatted.
        std::lock_guard<std::mutex> g(g_model.lock);
        m = g_model.measurement(static_cast<int>(ch));
      }
      char t[64];
      snprintf(t, sizeof t, "count %u sum %u", m >> 24, m & REVC_MODEL_SUM_MAX);
      *out = t;
      return true;
    }
    // NaN fails both comparisons and ends at the usage text, as does a frequency above the tick
    // rate.
    if (board_sock_parse_double(argv[2], &hz) && hz >= 0.0 && hz <= REVC_MODEL_TICKS_PER_S) {
      revc_model_set_frequency(static_cast<int>(ch), hz);
      return true;
    }
  }
  *out = "usage: rev INPUT(0..3) [HZ(0..50000000)]";
  return false;
}
}  // namespace

int revc_model_attach() {
  std::call_once(g_once, [] {
    g_rc = board_attach(REVC_MODEL_BASE, REVC_MODEL_SIZE, &g_model);
    if (g_rc == 0)
      board_sock_add_command("rev", rev_command, "rev INPUT [HZ]: a revolution input's measurement, or a signal of HZ on it");
  });
  return g_rc;
}

void revc_model_set_id(uint32_t id) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.id = id;
}
void revc_model_set_version(uint32_t version) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.version = version;
}

void revc_model_set_frequency(int ch, double hz, int periods) {
  if (!valid(ch)) return;
  Signal s;
  // Zero, negative, infinite and NaN frequencies leave the default Signal, which means no signal.
  if (hz > 0.0 && std::isfinite(hz)) {
    const double p = std::round(REVC_MODEL_TICKS_PER_S / hz);
    // At 50000000 ticks per second, 1000 Hz becomes a period of 50000. A result that rounds to 0
    // is raised to 1, because 0 stands for no signal. A period too long for the sum field is held
    // at one past the maximum, which keeps the cast in range and makes measurement return 0.
    s.period = p >= 1.0 ? (p > REVC_MODEL_SUM_MAX ? REVC_MODEL_SUM_MAX + 1 : static_cast<uint32_t>(p)) : 1;
    // The count field has 8 bits, hence the limit of 255; at least one period keeps the signal
    // visible.
    s.periods = periods < 1 ? 1 : periods > 255 ? 255 : static_cast<uint32_t>(periods);
  }
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.sig[ch] = s;
}

void revc_model_set_raw(int ch, uint32_t count, uint32_t sum) {
  if (!valid(ch)) return;
  Signal s;
  s.raw = true;
  s.count = count;
  s.sum = sum;
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.sig[ch] = s;
}

RevcChannel revc_model_channel(int ch) {
  if (!valid(ch)) return RevcChannel{0, 0, 0};
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.ch[ch];
}

// Sets the registers directly, past write, so neither a trace nor a fault is recorded; a preloaded
// timing2 acts as the timeout at once.
void revc_model_preload(int ch, RevcChannel regs) {
  if (!valid(ch)) return;
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.ch[ch] = regs;
}

uint32_t revc_model_control() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.control;
}

void revc_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  // RevcModel::reset does not lock, so the lock is taken here.
  g_model.reset();
}
