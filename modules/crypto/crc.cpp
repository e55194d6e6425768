// CRC-16 and CRC-32 checksums.
#include "crc.h"

#include <array>

namespace {

// Slicing tables: t[0] is the byte table, t[k][i] the effect of byte i followed by k zero bytes,
// so CRC_SLICE bytes are folded in with one lookup each and no dependency between them.
template <typename Reg>
using slice_tables = std::array<std::array<Reg, CRC_TABLE_SIZE>, CRC_SLICE>;

// MSB-first 16-bit CRC: shifting in a zero byte is r << 8 ^ t[0][r >> 8].
constexpr slice_tables<uint16_t> make_msb16_tables(uint16_t poly) {
  slice_tables<uint16_t> t{};
  for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ poly) : static_cast<uint16_t>(r << 1);
    }
    t[0][i] = r;
  }
  for (size_t k = 1; k < CRC_SLICE; ++k) {
    for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
      const uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

// Reflected (LSB-first) CRC: shifting in a zero byte is r >> 8 ^ t[0][r & 0xFF].
template <typename Reg>
constexpr slice_tables<Reg> make_lsb_tables(Reg poly) {
  slice_tables<Reg> t{};
  t[0] = crc_lsb_byte_table<Reg>(poly);
  for (size_t k = 1; k < CRC_SLICE; ++k) {
    for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
      const Reg prev = t[k - 1][i];
      t[k][i] = static_cast<Reg>((prev >> 8) ^ t[0][prev & 0xFFu]);
    }
  }
  return t;
}

constexpr slice_tables<uint16_t> kCcittTables = make_msb16_tables(CRC16_CCITT_POLY);
constexpr slice_tables<uint16_t> kCcittLsbTables = make_lsb_tables<uint16_t>(CRC16_CCITT_LSB_POLY);
constexpr slice_tables<uint16_t> kIbmTables = make_lsb_tables<uint16_t>(CRC16_IBM_POLY);
constexpr slice_tables<uint32_t> kCrc32Tables = make_lsb_tables<uint32_t>(CRC32_POLY);

// Spot checks against the published tables (zlib's crc_table, the Kermit and ARC tables).
static_assert(kCcittTables[0][1] == 0x1021 && kCcittTables[0][255] == 0x1EF0);
static_assert(kCcittLsbTables[0][1] == 0x1189 && kCcittLsbTables[0][128] == 0x8408);
static_assert(kIbmTables[0][1] == 0xC0C1 && kIbmTables[0][255] == 0x4040);
static_assert(crc16_ibm_const("123456789", 9, CRC16_ARC_START) == 0xBB3D);
static_assert(kCrc32Tables[0][1] == 0x77073096 && kCrc32Tables[0][255] == 0x2D02EF8D);
// One zero byte after byte 1 is byte 1 shifted once more through the byte table.
static_assert(kCrc32Tables[1][1] == ((0x77073096u >> 8) ^ kCrc32Tables[0][0x96]));
static_assert(kCcittTables[1][1] == static_cast<uint16_t>((0x1021u << 8) ^ kCcittTables[0][0x10]));

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The four lookups of one little-endian word whose first byte is followed by `after` more.
template <typename Reg>
Reg fold_le(const slice_tables<Reg>& t, uint32_t w, size_t after) {
  return static_cast<Reg>(t[after][w & 0xFF] ^ t[after - 1][(w >> 8) & 0xFF] ^ t[after - 2][(w >> 16) & 0xFF] ^
                          t[after - 3][w >> 24]);
}

// The CRC over the data, CRC_SLICE bytes per step, then one byte per step. The register goes
// into the first bytes of each block (a reflected one low byte first, the MSB-first CRC-16 high
// byte first); only the four lookups of that word wait for the register, the other twelve of
// the next block are taken meanwhile (computed a step ahead, so they stay off its chain).
template <typename Reg, bool MsbFirst>
Reg crc_sliced(const slice_tables<Reg>& t, const uint8_t* p, size_t n, Reg crc) {
  static_assert(CRC_SLICE == 16);
  static_assert(!MsbFirst || sizeof(Reg) == 2);
  auto rest = [&t](const uint8_t* q) {
    return static_cast<Reg>(fold_le(t, load_le32(q + 4), 11) ^ fold_le(t, load_le32(q + 8), 7) ^
                            fold_le(t, load_le32(q + 12), 3));
  };
  auto head = [&t](const uint8_t* q, Reg c) {
    const uint32_t in = MsbFirst ? static_cast<uint32_t>((c >> 8) | ((c & 0xFFu) << 8)) : c;
    return fold_le(t, load_le32(q) ^ in, 15);
  };
  if (n >= CRC_SLICE) {
    Reg ahead = rest(p);
    for (; n >= 2 * CRC_SLICE; p += CRC_SLICE, n -= CRC_SLICE) {
      const Reg next = rest(p + CRC_SLICE);
      crc = static_cast<Reg>(head(p, crc) ^ ahead);
      ahead = next;
    }
    crc = static_cast<Reg>(head(p, crc) ^ ahead);
    p += CRC_SLICE;
    n -= CRC_SLICE;
  }
  while (n--) {
    if constexpr (MsbFirst)
      crc = static_cast<Reg>((crc << 8) ^ t[0][((crc >> 8) ^ *p++) & 0xFFu]);
    else
      crc = static_cast<Reg>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu]);
  }
  return crc;
}

}  // namespace

uint16_t crc16_ccitt_accu(const void* data, size_t length, uint16_t start) {
  return crc_sliced<uint16_t, true>(kCcittTables, static_cast<const uint8_t*>(data), length, start);
}

uint16_t crc16_ccitt(const void* data, size_t length) {
  return crc16_ccitt_accu(data, length, CRC16_CCITT_START);
}

uint16_t crc16_ccitt_lsb_accu(const void* data, size_t length, uint16_t start) {
  return crc_sliced<uint16_t, false>(kCcittLsbTables, static_cast<const uint8_t*>(data), length, start);
}

uint16_t crc16_ibm_accu(const void* data, size_t length, uint16_t start) {
  return crc_sliced<uint16_t, false>(kIbmTables, static_cast<const uint8_t*>(data), length, start);
}

void crc32_start(uint32_t* state) { *state = CRC32_BSD_START; }

void crc32_update(const void* data, size_t length, uint32_t* state) {
  *state = crc_sliced<uint32_t, false>(kCrc32Tables, static_cast<const uint8_t*>(data), length, *state);
}

uint32_t crc32_bsd(const void* data, size_t length) {
  uint32_t state;
  crc32_start(&state);
  crc32_update(data, length, &state);
  return state;
}
