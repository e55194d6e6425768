// The port expanders: 16-bit command words framed by chip select; the answer to a word comes out during the next one.
#include "max7301_model.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "axispi_model.h"
#include "board_sock.h"

namespace {
// A command byte carries a 7-bit address below its read bit, so 0x80 entries cover every address a
// word can name and transfer needs no index check.
constexpr int REGS = 0x80;
constexpr uint8_t R_CONFIG = 0x04, R_PORT_CONFIG_FIRST = 0x09, R_PORT_CONFIG_LAST = 0x0F, R_PORT_FIRST = 0x24;
// Each port has a two-bit field; 0xAA puts binary 10 in all four fields of a register, which
// differs from PORT_OUTPUT, so no port drives a level after power-on.
constexpr uint8_t READ_BIT = 0x80, POWER_ON_PORT_CONFIG = 0xAA, PORT_OUTPUT = 0x1;
static_assert(R_PORT_FIRST + MAX7301_MODEL_PORTS == 0x40, "the single-port registers end below the groups");

class Max7301 : public SpiSlave {
public:
  std::mutex lock;
  uint8_t regs[REGS] = {};
  // The answer waiting for the next word. It outlives a transfer, so a read sent in one transfer
  // can be fetched by the next.
  uint8_t out[2] = {};
  int corrupt = 0;
  uint64_t writes = 0;
  bool powered = true;

  Max7301() { power_on(); }
  // The caller holds lock, except in the constructor. Only the registers and the waiting answer go
  // back; powered, corrupt and writes keep their values.
  void power_on() {
    for (uint8_t& r : regs) r = 0;
    for (int r = R_PORT_CONFIG_FIRST; r <= R_PORT_CONFIG_LAST; r++) regs[r] = POWER_ON_PORT_CONFIG;
    out[0] = out[1] = 0;
  }

  void transfer(const uint32_t* tx, uint32_t* rx, int n) override {
    std::lock_guard<std::mutex> g(lock);
    if (!powered) { // a chip without supply drives nothing and takes nothing
      for (int i = 0; i < n; i++) rx[i] = 0;
      return;
    }
    for (int i = 0; i + 1 < n; i += 2) {
      // The old answer goes out before the new word is decoded, which makes the one-word delay:
      // for hex 84 00 then 00 00, the second word returns 84 and the value of register 0x04.
      rx[i] = out[0];
      rx[i + 1] = out[1];
      uint8_t cmd = tx[i] & 0xFF, data = tx[i + 1] & 0xFF;
      if (cmd & READ_BIT) {
        uint8_t v = regs[cmd & ~READ_BIT];
        if (corrupt > 0) {
          corrupt--;
          v = static_cast<uint8_t>(~v);
        }
        out[0] = cmd;
        out[1] = v;
      } else {
        // A no-op changes no register and is not counted, yet its bytes still replace the waiting
        // answer.
        if (cmd != 0) { // 0 is the no-op command
          regs[cmd] = data;
          writes++;
        }
        out[0] = cmd;
        out[1] = data;
      }
    }
    if (n & 1) rx[n - 1] = 0; // a half word is not taken
  }

  int port_level(int p) {
    std::lock_guard<std::mutex> g(lock);
    // Port 0 is chip port 4, bits 0-1 of register 0x09; port 27 is chip port 31, bits 6-7 of
    // register 0x0F.
    int chip_port = p + 4; // the first switched port is the chip's fifth
    uint8_t conf = regs[0x08 + chip_port / 4];
    bool output = ((conf >> (2 * (chip_port % 4))) & 3) == PORT_OUTPUT;
    if (!(regs[R_CONFIG] & 1) || !output) return -1;
    return regs[R_PORT_FIRST + p] & 1;
  }
};

Max7301 g_chips[MAX7301_MODEL_CHIPS];
std::once_flag g_sock_once;

// "expander CHIP PORT" → the level the chip drives on the port: 0, 1, "input" or "shutdown".
bool expander_command(int argc, const char* const* argv, std::string* out) {
  long chip = 0, port = 0;
  char t[64];
  if (argc != 3) {
    *out = "usage: expander CHIP PORT";
    return false;
  }
  if (!board_sock_parse_long(argv[1], 0, MAX7301_MODEL_CHIPS - 1, &chip) ||
      !board_sock_parse_long(argv[2], 0, MAX7301_MODEL_PORTS - 1, &port)) {
    snprintf(t, sizeof t, "chip is not one of 0..%d or port not one of 0..%d", MAX7301_MODEL_CHIPS - 1,
             MAX7301_MODEL_PORTS - 1);
    *out = t;
    return false;
  }
  // A level of -1 has two causes, so the low bit of the configuration register then decides which
  // word is printed.
  int level = max7301_model_port_level(static_cast<int>(chip), static_cast<int>(port));
  if (level >= 0) *out = level ? "1" : "0";
  else *out = (max7301_model_register(static_cast<int>(chip), R_CONFIG) & 1) ? "input" : "shutdown";
  return true;
}
}  // namespace

void max7301_model_attach() {
  for (int c = 0; c < MAX7301_MODEL_CHIPS; c++) axispi_model_connect(c, &g_chips[c], MAX7301_MODEL_MODE);
  std::call_once(g_sock_once, [] {
    board_sock_add_command("expander", expander_command,
                           "expander CHIP PORT: the level an expander drives on a port (0, 1, input, shutdown)");
  });
}

void max7301_model_set_supply(bool on) {
  for (Max7301& c : g_chips) {
    std::lock_guard<std::mutex> g(c.lock);
    // Switching on a chip that already has supply leaves its registers alone.
    if (!on || !c.powered) c.power_on();
    c.powered = on;
  }
}

void max7301_model_power_loss() {
  for (Max7301& c : g_chips) {
    std::lock_guard<std::mutex> g(c.lock);
    c.power_on();
  }
}

int max7301_model_port_level(int chip, int port) {
  if (chip < 0 || chip >= MAX7301_MODEL_CHIPS || port < 0 || port >= MAX7301_MODEL_PORTS) return -1;
  // port_level takes the chip's lock itself; std::mutex is not recursive, so it must not be held
  // here.
  return g_chips[chip].port_level(port);
}

int max7301_model_register(int chip, int reg) {
  if (chip < 0 || chip >= MAX7301_MODEL_CHIPS || reg < 0 || reg >= REGS) return -1;
  std::lock_guard<std::mutex> g(g_chips[chip].lock);
  return g_chips[chip].regs[reg];
}

void max7301_model_corrupt_reads(int chip, int n) {
  if (chip < 0 || chip >= MAX7301_MODEL_CHIPS) return;
  std::lock_guard<std::mutex> g(g_chips[chip].lock);
  // The new count replaces what was left of an earlier one; 0 or less ends the inversion.
  g_chips[chip].corrupt = n;
}

uint64_t max7301_model_writes(int chip) {
  if (chip < 0 || chip >= MAX7301_MODEL_CHIPS) return 0;
  std::lock_guard<std::mutex> g(g_chips[chip].lock);
  return g_chips[chip].writes;
}
