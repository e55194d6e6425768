// CAN input against an independent decoder: canmatrix decodes the same frames from a DBC of the same signals.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "can_env.h"
#include "seram_layout.h"

using namespace cantest;

namespace {
// Configures ten CAN messages with signals laid over them, injects frames one at a time and
// compares the decoded slots in memory_canin with what a Python script computes for the same
// bytes. The tables MSGS and SIGS fill the unit's configuration and, through a text file, the
// script's, so both sides work from one description. A frame's index in that file is the key that
// leads the script's answers back to it. The expected slots are carried from frame to frame, so a
// slot that changes without cause fails as well.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

struct Msg {
  uint16_t mb;
  uint32_t id;
  bool ext;
  uint8_t dlc;  // DLC code of its frames; above 8 an FD message
};
// One signal: mailbox, start bit, length, big-endian, value format, row-counter type, row.
struct Sig {
  uint16_t mb;
  uint16_t start;
  uint8_t len;
  bool big;
  uint8_t fmt;
  uint8_t rc;
  uint32_t row;
};
constexpr uint8_t S = CANIN_SIGNED, U = CANIN_UNSIGNED, F = CANIN_FLOAT;
constexpr uint8_t P = CANIN_PLAIN, RC = CANIN_ROW_COUNTER, MX = CANIN_MULTIPLEXED;

// Mailboxes 8 and 9 share the number 0x123, one extended and one standard, so a lookup that
// ignores the identifier format would mix them up. DLC codes 15 and 9 mean 64 and 12 bytes.
const Msg MSGS[] = {
    {0, 0x101, false, 8}, {1, 0x102, false, 8}, {2, 0x103, false, 8},  {3, 0x104, false, 8},
    {4, 0x105, false, 8}, {5, 0x106, false, 15}, {6, 0x107, false, 9}, {7, 0x18FF1234, true, 8},
    {8, 0x123, true, 8},  {9, 0x123, false, 8},
};
// Intel and Motorola at byte and bit boundaries, signed, unsigned, float, over 32 bits (the low
// 32 bits are kept), multiplexed rows, CAN FD lengths, extended identifiers (one below 0x800).
const Sig SIGS[] = {
    {0, 0, 16, false, U, P, 0},   {0, 16, 16, true, U, P, 0},  {0, 36, 8, true, U, P, 0},
    {0, 43, 12, false, S, P, 0},  {0, 7, 1, false, U, P, 0},   {0, 63, 1, false, S, P, 0},
    {1, 0, 32, false, U, P, 0},   {1, 32, 32, true, S, P, 0},  {1, 13, 12, true, S, P, 0},
    {1, 61, 3, true, U, P, 0},    {1, 0, 1, true, U, P, 0},
    {2, 0, 32, false, F, P, 0},   {2, 32, 32, true, F, P, 0},  {2, 5, 40, false, U, P, 0},
    {2, 24, 32, false, S, P, 0},
    {3, 0, 64, false, U, P, 0},   {3, 0, 64, true, U, P, 0},   {3, 56, 8, false, S, P, 0},
    {3, 49, 7, true, S, P, 0},    {3, 9, 33, true, S, P, 0},
    {4, 0, 8, false, U, P, 0},    {4, 8, 4, false, U, RC, 0},  {4, 16, 16, false, S, MX, 0},
    {4, 16, 16, false, S, MX, 1}, {4, 36, 12, true, U, MX, 1}, {4, 20, 9, true, S, MX, 2},
    {4, 16, 16, false, U, MX, 3}, {4, 16, 16, true, S, MX, 5}, {4, 40, 24, false, S, MX, 5},
    {4, 16, 8, false, U, MX, 7},  {4, 16, 16, false, U, MX, 8}, {4, 28, 20, true, S, MX, 10},
    {4, 16, 32, false, F, MX, 12}, {4, 56, 8, false, U, MX, 15},
    {5, 496, 16, false, U, P, 0}, {5, 300, 20, true, S, P, 0}, {5, 100, 8, false, U, P, 0},
    {5, 8, 24, true, U, P, 0},    {5, 256, 32, false, F, P, 0}, {5, 440, 64, false, S, P, 0},
    {6, 80, 16, false, U, P, 0},  {6, 64, 12, true, S, P, 0},
    {7, 8, 16, false, U, P, 0},   {7, 24, 16, true, S, P, 0},
    {8, 0, 8, false, U, P, 0},    {9, 0, 8, false, U, P, 0},
};
constexpr int N_SIGS = static_cast<int>(std::size(SIGS));
// Must be at least 16 for the row counter to take each value 0..15; with 18 frames k % 16 ends by
// repeating rows 0 and 1.
constexpr int FRAMES_PER_MSG = 18;

uint32_t g_rand = 0x2545F491;
// A xorshift generator with a fixed seed, so each run sees the same payloads. The state must not
// be zero, as shifts and XORs would then give zeros for good.
uint8_t next_byte() {
  g_rand ^= g_rand << 13;
  g_rand ^= g_rand >> 17;
  g_rand ^= g_rand << 5;
  return static_cast<uint8_t>(g_rand >> 7);
}

// A float slot matches the oracle's bits, or both are NaN (the oracle's float passes through a double).
bool same_value(const Sig& s, uint32_t got, uint32_t want) {
  // Integer slots must agree bit for bit; the NaN exception is for float slots alone.
  if (s.fmt != F || got == want) return got == want;
  float a, b;
  memcpy(&a, &got, 4);
  memcpy(&b, &want, 4);
  return std::isnan(a) && std::isnan(b);
}

TEST(CanInLayouts, DecodingMatchesCanmatrix) {
  can_up();
  CanIn_initConfig();
  for (const Msg& m : MSGS) CanInMailBoxConf[m.mb] = {0, m.id | (m.ext ? CAN_ID_EXTENDED_FLAG : 0), m.dlc > 8};
  for (int i = 0; i < N_SIGS; i++) {
    const Sig& s = SIGS[i];
    CanInSignalConf[i] = {s.mb, s.start, s.len, s.fmt, s.big, s.rc, s.row, CANIN_NO_TIMEOUT, 0};
  }
  ASSERT_EQ(CanIn_init(), 0);

  // The frames: random payloads, all ones, all zeros; the multiplexed message runs through every row.
  std::vector<std::pair<const Msg*, std::vector<uint8_t>>> frames;
  for (const Msg& m : MSGS) {
    uint32_t len = canDLC2length(m.dlc);
    for (int k = 0; k < FRAMES_PER_MSG; k++) {
      std::vector<uint8_t> d(len);
      for (uint8_t& b : d) b = k == 0 ? 0xFF : k == 1 ? 0x00 : next_byte();
      // The row counter starts at bit 8 with length 4, the low nibble of byte 1. The high nibble
      // is kept: the all-ones frame (k = 0) gets 0xF0 here, the all-zeros frame (k = 1) gets 0x01.
      if (m.mb == 4) d[1] = static_cast<uint8_t>((d[1] & 0xF0) | (k % 16));
      frames.push_back({&m, d});
    }
  }
  std::string in = kernel_unit_dir() + "/layouts.txt";
  {
    std::ofstream f(in);
    for (const Msg& m : MSGS) f << "msg " << m.mb << " " << m.id << " " << m.ext << " " << canDLC2length(m.dlc) << "\n";
    for (int i = 0; i < N_SIGS; i++) {
      const Sig& s = SIGS[i];
      // The int() casts matter: a uint8_t would be streamed as a character instead of a number.
      f << "sig " << i << " " << s.mb << " " << s.start << " " << int(s.len) << " " << s.big << " " << int(s.fmt)
        << " " << int(s.rc) << " " << s.row << "\n";
    }
    for (const auto& [m, d] : frames) {
      f << "frame " << m->mb << " ";
      char hex[3];
      for (uint8_t b : d) {
        snprintf(hex, sizeof hex, "%02x", b);
        f << hex;
      }
      f << "\n";
    }
  }
  // Maps a frame index to the pairs of signal index and value that the script printed for it.
  std::map<int, std::vector<std::pair<int, uint32_t>>> oracle;
  std::string err = in + ".err";
  FILE* p = popen(("/usr/bin/python3 " CANMATRIX_ORACLE " " + in + " 2>" + err).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, p)) {
    int k = 0, sig = 0;
    unsigned long v = 0;
    ASSERT_EQ(sscanf(line, "%d %d %lu", &k, &sig, &v), 3) << line;
    oracle[k].push_back({sig, static_cast<uint32_t>(v)});
    lines++;
  }
  // pclose waits for the script and returns its exit status; on failure the text it wrote to
  // stderr is shown.
  ASSERT_EQ(pclose(p), 0) << std::ifstream(err).rdbuf();
  // Guards against a script that exits cleanly but prints too little, which would leave the
  // comparison below with hardly anything to check.
  ASSERT_GT(lines, static_cast<int>(frames.size()));

  // Starts from the slots as CanIn_init left them, because signals whose message or row has not
  // arrived yet must still hold that value.
  std::vector<uint32_t> want(memory_canin, memory_canin + N_SIGS);
  for (size_t k = 0; k < frames.size(); k++) {
    const auto& [m, d] = frames[k];
    KernelCanFrame f;
    f.id = m->id;
    f.extended = m->ext;
    f.fd = m->dlc > 8;
    f.dlc = m->dlc;
    memcpy(f.data, d.data(), d.size());
    ASSERT_EQ(kernel_can_inject(0, f), 0);
    canPoll_1ms();
    // Overwrites just the signals the script found in this frame. Signals of other messages or of
    // rows not selected keep their earlier expectation.
    for (const auto& [sig, v] : oracle[static_cast<int>(k)]) want[sig] = v;
    for (int i = 0; i < N_SIGS; i++) {
      const Sig& s = SIGS[i];
      ASSERT_TRUE(same_value(s, memory_canin[i], want[i]))
          << "frame " << k << " signal " << i << " (mailbox " << s.mb << ", start " << s.start << ", length "
          << int(s.len) << (s.big ? ", Motorola" : ", Intel") << "): got 0x" << std::hex << memory_canin[i]
          << ", canmatrix 0x" << want[i];
    }
  }
}

}  // namespace
