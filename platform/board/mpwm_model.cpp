// The PWM core's registers: a write that leaves a channel's high time above its period is a fault of the writer.
#include "mpwm_model.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board.h"
#include "board_sock.h"
#include "fpga_trace.h"

namespace {
enum : uint32_t { R_ID = 0x000, R_VERSION = 0x004, R_CONTROL = 0x008, R_TLVL = 0x00C, R_TPOK = 0x014 };
// A block is 4 * 64 = 0x100 bytes, so the three blocks lie back to back from 0x100 up to 0x3FF.
constexpr uint32_t R_HIGH = 0x100, R_PERIOD = 0x200, R_TDIAG = 0x300, BLOCK = 4u * MPWM_MODEL_CHANNELS;
constexpr uint32_t TDIAG_MAX = 0xFFFF;
static_assert(R_TDIAG + BLOCK <= MPWM_MODEL_SIZE);

// Register accesses arrive through read and write, the stimulus through the free functions below;
// both sides take lock, because they work on the same fields. Channel writes also pass through
// channel_write, which logs and checks them.
class MpwmModel : public BoardModel {
public:
  std::mutex lock;
  uint32_t id = MPWM_MODEL_ID, version = MPWM_MODEL_VERSION, control = 0, tlvl = 0, tpok = 0;
  MpwmChannel ch[MPWM_MODEL_CHANNELS] = {};
  MpwmWrite log[MPWM_MODEL_LOG_DEPTH] = {};
  // next is both the count of channel writes so far and the number of the coming one; the log slot
  // is derived from it, so it must never go back.
  uint64_t next = 0, order_faults = 0;

  MpwmModel() { reset(); }
  // Takes no lock: the caller holds it, except in the constructor. The log, next and order_faults
  // are left alone so that marks taken before a reset stay usable.
  void reset() {
    id = MPWM_MODEL_ID;
    version = MPWM_MODEL_VERSION;
    control = tlvl = tpok = 0;
    for (MpwmChannel& c : ch) c = MpwmChannel{0, MPWM_MODEL_PERIOD_AT_RESET, 0};
  }
  static bool in_block(uint32_t off, uint32_t block) { return off >= block && off < block + BLOCK && (off & 3) == 0; }

  uint32_t read(uint32_t off) override {
    std::lock_guard<std::mutex> g(lock);
    uint32_t v = 0;
    if (in_block(off, R_HIGH)) v = ch[(off - R_HIGH) / 4].high;
    else if (in_block(off, R_PERIOD)) v = ch[(off - R_PERIOD) / 4].period;
    else if (in_block(off, R_TDIAG)) v = ch[(off - R_TDIAG) / 4].tdiag;
    else if (off == R_ID) v = id;
    else if (off == R_VERSION) v = version;
    else if (off == R_CONTROL) v = control;
    else if (off == R_TLVL) v = tlvl;
    else if (off == R_TPOK) v = tpok;
    else {
      // An offset without a register is recorded as a fault only, with no trace entry, and reads
      // as 0.
      fpga_fault_record(FpgaCore::Pwm, false, off);
      return 0;
    }
    fpga_trace_record(FpgaCore::Pwm, false, off, v);
    return v;
  }

  // Runs under the lock taken by write. The value is stored and logged even when it breaks a
  // limit, and the check looks at the channel as a whole, so each further write to a channel still
  // out of order counts again. From reset (high 0, period 16), high 100 before period 200 is a
  // fault; period 200 first is not.
  void channel_write(uint32_t off, MpwmReg r, uint32_t block, uint32_t v) {
    const int c = static_cast<int>((off - block) / 4);
    uint32_t& field = r == MpwmReg::High ? ch[c].high : r == MpwmReg::Period ? ch[c].period : ch[c].tdiag;
    field = v;
    // The log is a ring: write 256 overwrites the slot of write 0.
    log[next % MPWM_MODEL_LOG_DEPTH] = MpwmWrite{next, c, r, v};
    next++;
    if (ch[c].high > ch[c].period || ch[c].tdiag > TDIAG_MAX) {
      order_faults++;
      fpga_fault_record(FpgaCore::Pwm, true, off);
    }
  }

  // Identifier, version, TLvl and TPok are read-only.
  void write(uint32_t off, uint32_t v) override {
    std::lock_guard<std::mutex> g(lock);
    if (in_block(off, R_HIGH)) channel_write(off, MpwmReg::High, R_HIGH, v);
    else if (in_block(off, R_PERIOD)) channel_write(off, MpwmReg::Period, R_PERIOD, v);
    else if (in_block(off, R_TDIAG)) channel_write(off, MpwmReg::Tdiag, R_TDIAG, v);
    else if (off == R_CONTROL) control = v;
    else {
      fpga_fault_record(FpgaCore::Pwm, true, off);
      return;
    }
    // Reached also by channel writes that counted as order faults, since those took effect.
    fpga_trace_record(FpgaCore::Pwm, true, off, v);
  }
};

// Never destroyed: the tick thread and tasks may still reach the model while the process's statics go away.
MpwmModel& g_model = *new MpwmModel;
std::once_flag g_once;
// Set once inside call_once and returned by every later attach, so a failed attach is not retried.
int g_rc = 0;

// "pwm CH" → the channel's registers; "pwm tpok|tlvl MASK" sets the flags the core reports.
bool pwm_command(int argc, const char* const* argv, std::string* out) {
  long v = 0;
  if (argc == 2 && board_sock_parse_long(argv[1], 0, MPWM_MODEL_CHANNELS - 1, &v)) {
    // The copy is taken under the lock, so the three printed values belong to the same moment.
    const MpwmChannel c = mpwm_model_channel(static_cast<int>(v));
    char t[96];
    snprintf(t, sizeof t, "high %u period %u tdiag %u", c.high, c.period, c.tdiag);
    *out = t;
    return true;
  }
  if (argc == 3 && (strcmp(argv[1], "tpok") == 0 || strcmp(argv[1], "tlvl") == 0) &&
      board_sock_parse_long(argv[2], 0, 0xFFFFFFFFL, &v)) {
    if (strcmp(argv[1], "tpok") == 0) mpwm_model_set_tpok(static_cast<uint32_t>(v));
    else mpwm_model_set_tlvl(static_cast<uint32_t>(v));
    return true;
  }
  *out = "usage: pwm CHANNEL | pwm tpok|tlvl MASK";
  return false;
}
}  // namespace

int mpwm_model_attach() {
  std::call_once(g_once, [] {
    g_rc = board_attach(MPWM_MODEL_BASE, MPWM_MODEL_SIZE, &g_model);
    // The command is offered only when the model really sits in its window.
    if (g_rc == 0)
      board_sock_add_command("pwm", pwm_command,
                             "pwm CHANNEL | pwm tpok|tlvl MASK: a PWM channel's registers, or the state flags of channels 0..31");
  });
  return g_rc;
}

void mpwm_model_set_id(uint32_t id) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.id = id;
}
void mpwm_model_set_version(uint32_t version) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.version = version;
}
void mpwm_model_set_tlvl(uint32_t bits) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.tlvl = bits;
}
void mpwm_model_set_tpok(uint32_t bits) {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.tpok = bits;
}

MpwmChannel mpwm_model_channel(int c) {
  if (c < 0 || c >= MPWM_MODEL_CHANNELS) return MpwmChannel{0, 0, 0};
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.ch[c];
}

uint32_t mpwm_model_control() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.control;
}

int mpwm_model_writes_since(uint64_t seq, MpwmWrite* out, int max) {
  std::lock_guard<std::mutex> g(g_model.lock);
  // Entries older than the ring's depth are overwritten: with next at 300, the oldest one left is
  // 300 - 256 = 44.
  const uint64_t oldest = g_model.next > MPWM_MODEL_LOG_DEPTH ? g_model.next - MPWM_MODEL_LOG_DEPTH : 0;
  int n = 0;
  // A seq that is already overwritten starts at the oldest entry instead, so a caller can detect
  // the gap by comparing the first entry's seq with the one it asked for. A seq at or past next, a
  // null out or a max of 0 gives 0 entries.
  for (uint64_t s = seq > oldest ? seq : oldest; s < g_model.next && n < max && out; s++)
    out[n++] = g_model.log[s % MPWM_MODEL_LOG_DEPTH];
  return n;
}

uint64_t mpwm_model_write_mark() {
  std::lock_guard<std::mutex> g(g_model.lock);
  // Take the mark before an action and pass it to mpwm_model_writes_since to get just the writes
  // that followed.
  return g_model.next;
}

uint64_t mpwm_model_order_faults() {
  std::lock_guard<std::mutex> g(g_model.lock);
  return g_model.order_faults;
}

void mpwm_model_reset() {
  std::lock_guard<std::mutex> g(g_model.lock);
  g_model.reset();
}
