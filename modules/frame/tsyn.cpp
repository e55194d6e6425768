// Time-sync core access: every reading is a single register load, so callers in any task need no lock.
#include "tsyn.h"

#include <atomic>

#include "board.h"
#include "clock.h"
#include "ipcore.h"
#include "rtpman.h"
#include "syslog.h"

namespace {
// Register map of the core.
constexpr uint64_t TSYN_BASE = 0x40002000;
// Byte offsets from TSYN_BASE. The next gap is read at 0x20 but written at 0x2C.
enum : uint32_t {
  R_ID = 0x00, R_VERSION = 0x04, R_STATUS = 0x08, R_ERRORS = 0x0C, R_TIMESTAMP = 0x10, R_LATCHED = 0x14,
  R_STEADY = 0x18, R_COUNTER = 0x1C, R_NEXT_GAP = 0x20, R_CONTROL = 0x24, R_NEXT_GAP_WRITE = 0x2C,
  R_IRQ_ENABLE = 0x34, R_IRQ_STATUS = 0x38,
};
constexpr uint32_t CTRL_MASTER = 1u << 1, CTRL_RUN = 1u << 2, CTRL_SWITCH = 1u << 3;
constexpr uint32_t IRQ_MASTER = 1u << 1;
constexpr uint32_t NS_PER_COUNT = 20; // 50 MHz
// Equals 500 counts of 20 ns in time_spinLockNs.
constexpr uint32_t RESET_HOLD_NS = 10000;
constexpr ipcore_id_t TSYN_ID = 0x5453594E; // "TSYN"
// Accepted versions 1.1.11, 1.2.0 and 1.3.0.
constexpr uint32_t TSYN_VERSIONS[] = {ipcore_entry(1, 1, 11), ipcore_entry(1, 2, 0), ipcore_entry(1, 3, 0), 0};
// Values that tell the kernel side how to acknowledge the master interrupt.
constexpr uint32_t IRQ_ACK_VALUE1 = 0, IRQ_ACK_VALUE2 = 2;

uint32_t reg(uint32_t off) { return board_read32(TSYN_BASE + off); }
void reg_write(uint32_t off, uint32_t v) { board_write32(TSYN_BASE + off, v); }
// The mask applies after the shift: shift 20 with mask 0x3F yields bits 20 to 25.
uint32_t status_bits(uint32_t shift, uint32_t mask) { return (reg(R_STATUS) >> shift) & mask; }

// The external flag is masked off, so the three-bit value can be passed as it is.
const char* state_name(uint32_t s) {
  switch (s & 3u) {
    case TSYN_FULL_SYNC: return "FULL_SYNC";
    case TSYN_SYNC_SIGNAL: return "SYNC_SIGNAL";
    case TSYN_NO_SIGNAL: return "NO_SIGNAL";
    default: return "UNKNOWN";
  }
}

// Shared by all callers: whoever sees a change first logs it.
std::atomic<uint32_t> g_last_xstate{0};
// The state's changes are flood-limited per episode: after a quiet spell a line
// that starts flapping again is shown again.
constexpr int64_t SYNC_EPISODE_QUIET_NS = 10'000'000'000; // 10 s without a change
// Kept outside SYSLOGX_LIMITED because that macro's counter cannot be reset from here.
uint8_t g_sync_flood = 0;
std::atomic<int64_t> g_last_change_ns{0};
}  // namespace

// Only reads the core, so one of the wrong kind is not written to.
int time_init() {
  if (!fpga_IPCoreCompatibilityCheckMult(reg(R_ID), TSYN_ID, reg(R_VERSION), TSYN_VERSIONS)) {
    syslogx(147, "time_init: Wrong TIME module");
    return 0;
  }
  return 1;
}

tsyn_timestamp_t time_getTimestamp() { return reg(R_TIMESTAMP); }
tsyn_timestamp_t time_getTimestamp_reg() { return reg(R_LATCHED); }
uint32_t time_getTimeSteady() { return reg(R_STEADY); }
tsyn_timestamp_t time_getNextGapTimestamp() { return reg(R_NEXT_GAP); }
void time_putNextGapTimestamp(tsyn_timestamp_t value) { reg_write(R_NEXT_GAP_WRITE, value); }

uint32_t time_getSyncState() {
  // One load supplies both state and external flag, so they belong to the same moment. The other
  // fields in the log line are loaded afterwards and may be newer.
  uint32_t x = reg(R_STATUS) & 7u;
  // When several tasks see the same change, the exchange gives the old value to just one of them.
  // The first call compares with 0, so any other initial value is logged.
  if (g_last_xstate.exchange(x) != x) {
    const int64_t now = plat_clock_now_ns();
    // The exchange stores the new stamp and returns the previous one. Changes at 100 s and 112 s
    // are 12 s apart and reset the counter; another at 113 s counts on.
    if (now - g_last_change_ns.exchange(now) >= SYNC_EPISODE_QUIET_NS) std::atomic_ref<uint8_t>(g_sync_flood).store(0);
    if (syslog_flood_pass(&g_sync_flood))
      syslogx(151, "syncState %s%s at LocTime %d, q signal %d signal %d q sync %d",
              (x & TSYN_XSTATE_EXTERNAL) ? "EXT_" : "", state_name(x), static_cast<int>(time_getTimestamp()),
              static_cast<int>(time_getQualitySignal()), static_cast<int>(time_getSignalFlag()),
              static_cast<int>(time_getQualitySync()));
  }
  return x & 3u;
}
uint32_t time_getSyncState_reg() { return reg(R_STATUS) & 3u; }
uint32_t time_getSyncXState() { return reg(R_STATUS) & 7u; }

// The error register holds two counters: 0x30000005 means 3 gap errors and 5 glitches.
uint32_t time_getGapErrorCnt() { return reg(R_ERRORS) >> 28; }
uint32_t time_getGlitchesCnt() { return reg(R_ERRORS) & 0x0FFFFFFFu; }
uint32_t time_getExtSyncFlag() { return status_bits(2, 1); }
uint32_t time_getPinLevel() { return status_bits(3, 1); }
uint32_t time_getQualitySync() { return status_bits(4, 0xF); }
uint32_t time_getSignalFlag() { return status_bits(16, 1); }
uint32_t time_getShortCircuitFlag() { return status_bits(17, 1); }
uint32_t time_getQualitySignal() { return status_bits(20, 0x3F); }
// The role is read from the control register, so it shows the bit as set there and not a status
// field.
uint32_t time_getMaster() { return (reg(R_CONTROL) >> 1) & 1u; }
uint32_t time_getVersion() { return reg(R_VERSION); }
uint32_t time_getID() { return reg(R_ID); }

void time_initTimeModule() {
  uint32_t c = reg(R_CONTROL);
  // A core that is already master is left alone, so a repeated call does not reset it.
  if (c & CTRL_MASTER) return;
  // A reset of the core before it takes the master role.
  reg_write(R_CONTROL, c & ~CTRL_RUN);
  time_spinLockNs(RESET_HOLD_NS);
  // Running and the master role are set in two writes, so the core is released from reset before
  // it takes the role. The other control bits are carried over from c.
  reg_write(R_CONTROL, c | CTRL_RUN);
  reg_write(R_CONTROL, c | CTRL_RUN | CTRL_MASTER);
}

void time_MrSetControl(uint32_t flag) {
  // Clearing both bits first makes the slave case the plain value. From 0x0E, flag 0 writes 0x04
  // and a non-zero flag writes 0x0E; the run bit stays as it was.
  uint32_t c = reg(R_CONTROL) & ~(CTRL_MASTER | CTRL_SWITCH);
  reg_write(R_CONTROL, flag ? c | CTRL_MASTER | CTRL_SWITCH : c);
}

long time_initMrIsr() {
  long rc = RtpManUsrIntr_Connect(TSYN_MASTER_IRQ, TSYN_MASTER_QUEUE, 0, TSYN_BASE + R_IRQ_STATUS, IRQ_ACK_VALUE1,
                                  IRQ_ACK_VALUE2);
  // Enabled only after the connect call, so no master interrupt is switched on before the queue
  // has been asked for. Enable bits already set are kept.
  reg_write(R_IRQ_ENABLE, reg(R_IRQ_ENABLE) | IRQ_MASTER);
  return rc;
}

void time_spinLockNs(uint32_t ns) {
  uint32_t start = reg(R_COUNTER);
  // The unsigned difference survives a wrap: from 0xFFFFFFF0 to 0x10 it is 32 counts, or 640 ns.
  // The product needs 64 bits because waits near the largest ns would overflow 32. A wait of 50 ns
  // ends at 3 counts, and 0 returns at once.
  while (static_cast<uint64_t>(reg(R_COUNTER) - start) * NS_PER_COUNT < ns) {
  }
}
