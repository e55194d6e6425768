// The low-side switch: a command byte and a pad byte in, its status bytes out in the same transfer.
#include "tle6232_model.h"

#include <cstring>
#include <mutex>
#include <string>

#include "axispi_model.h"
#include "board_sock.h"

namespace {
constexpr uint32_t CMD_DIAG = 0x80, CMD_CHECK = 0x94, OT_BIT = 1u << 4, IDLE = 0xFF;

// One lock covers the codes, flags and counters, so a transfer never sees a half-made change from
// the test interface or the board socket.
class Tle6232 : public SpiSlave {
public:
  std::mutex lock;
  Tle6232Code code[TLE6232_MODEL_OUTPUTS];
  bool overtemp = false;
  uint8_t check = 0xFF;
  // Transfers still to lose their answer. A negative count never runs down, so -1 holds until it
  // is set again or reset.
  int fail = 0;
  uint64_t diag_reads = 0, checks = 0, unknown = 0;
  // Outcome of the latest transfer, kept for answered because fail has already been counted down
  // by then.
  bool last_failed = false;

  Tle6232() { reset(); }
  // Takes no lock itself: tle6232_model_reset calls it with the lock held, and the mutex is not
  // recursive. The three counters run on across a reset.
  void reset() {
    for (Tle6232Code& c : code) c = Tle6232Code::Ok;
    overtemp = false;
    check = 0xFF;
    fail = 0;
  }

  void transfer(const uint32_t* tx, uint32_t* rx, int n) override {
    std::lock_guard<std::mutex> g(lock);
    last_failed = fail != 0;
    if (fail > 0) fail--;
    // Frames without an answer of their own read idle, which also covers unknown commands and
    // transfers too short to hold a command and its pad byte.
    for (int i = 0; i < n; i++) rx[i] = IDLE;
    if (n < 2) return;
    const uint32_t cmd = tx[0] & 0xFF;
    if (cmd == CMD_DIAG) {
      uint32_t codes = 0;
      // Two bits per output, output 0 lowest. All Ok (3) gives 0xFF; OpenLoad (1) on output 1
      // alone gives 0xF7.
      for (int k = 0; k < TLE6232_MODEL_OUTPUTS; k++) codes |= static_cast<uint32_t>(code[k]) << (2 * k);
      // The overtemperature flag is active low: 0xFF becomes 0xEF while it is set.
      rx[0] = overtemp ? (IDLE & ~OT_BIT) : IDLE;
      rx[1] = codes;
      diag_reads++;
    } else if (cmd == CMD_CHECK) {
      rx[1] = check;
      checks++;
    } else {
      unknown++;
    }
  }
  int answered(int n) override {
    std::lock_guard<std::mutex> g(lock);
    // A lost answer shows only in this count, one frame short; the command itself was still
    // carried out and counted.
    return last_failed ? n - 1 : n;
  }
};

// Never destroyed: the SPI interrupt path may still reach the chip while the process's statics go away.
Tle6232& g_chip = *new Tle6232;
std::once_flag g_once;

// "ls K ok|scg|scb|ol" sets what the switch reports for output K; "ls ot 0|1" its overtemperature.
bool ls_command(int argc, const char* const* argv, std::string* out) {
  // Ordered by the values of Tle6232Code, because the index found here is cast straight to the
  // enum.
  static const char* const CODES[] = {"scg", "ol", "scb", "ok"};
  long k = 0;
  if (argc == 3 && strcmp(argv[1], "ot") == 0 && board_sock_parse_long(argv[2], 0, 1, &k)) {
    tle6232_model_set_overtemp(k != 0);
    return true;
  }
  if (argc == 3 && board_sock_parse_long(argv[1], 0, TLE6232_MODEL_OUTPUTS - 1, &k))
    for (int c = 0; c < 4; c++)
      if (strcmp(argv[2], CODES[c]) == 0) {
        tle6232_model_set_code(static_cast<int>(k), static_cast<Tle6232Code>(c));
        return true;
      }
  *out = "usage: ls OUTPUT(0..3) ok|scg|scb|ol | ls ot 0|1";
  return false;
}
}  // namespace

void tle6232_model_attach() {
  // Connected on each attach, so the switch gets its chip select back after a test has used it,
  // while the socket command is added only once.
  axispi_model_connect(TLE6232_MODEL_CS, &g_chip, TLE6232_MODEL_MODE);
  std::call_once(g_once, [] {
    board_sock_add_command("ls", ls_command,
                           "ls OUTPUT ok|scg|scb|ol | ls ot 0|1: what the low-side switch reports for output 0..3");
  });
}

void tle6232_model_set_code(int k, Tle6232Code code) {
  if (k < 0 || k >= TLE6232_MODEL_OUTPUTS) return;
  std::lock_guard<std::mutex> g(g_chip.lock);
  g_chip.code[k] = code;
}
void tle6232_model_set_overtemp(bool on) {
  std::lock_guard<std::mutex> g(g_chip.lock);
  g_chip.overtemp = on;
}
void tle6232_model_set_check_answer(uint8_t answer) {
  std::lock_guard<std::mutex> g(g_chip.lock);
  g_chip.check = answer;
}
void tle6232_model_fail_transfers(int n) {
  std::lock_guard<std::mutex> g(g_chip.lock);
  g_chip.fail = n;
}
uint64_t tle6232_model_diag_reads() {
  std::lock_guard<std::mutex> g(g_chip.lock);
  return g_chip.diag_reads;
}
uint64_t tle6232_model_checks() {
  std::lock_guard<std::mutex> g(g_chip.lock);
  return g_chip.checks;
}
uint64_t tle6232_model_unknown() {
  std::lock_guard<std::mutex> g(g_chip.lock);
  return g_chip.unknown;
}
void tle6232_model_reset() {
  std::lock_guard<std::mutex> g(g_chip.lock);
  g_chip.reset();
}
