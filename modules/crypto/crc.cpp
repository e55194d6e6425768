// CRC-16 and CRC-32 checksums.
#include "crc.h"

#include <array>

namespace {

using table16 = std::array<uint16_t, CRC_TABLE_SIZE>;

// Byte table of an MSB-first 16-bit CRC: the register after shifting in byte i.
constexpr table16 make_msb16_table(uint16_t poly) {
  table16 t{};
  for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ poly) : static_cast<uint16_t>(r << 1);
    }
    t[i] = r;
  }
  return t;
}

// Slicing-by-8 tables of a reflected (LSB-first) CRC: t[0] is the byte table,
// t[k][i] the effect of byte i followed by k zero bytes.
template <typename Reg>
using slice_tables = std::array<std::array<Reg, CRC_TABLE_SIZE>, 8>;

template <typename Reg>
constexpr slice_tables<Reg> make_lsb_tables(Reg poly) {
  slice_tables<Reg> t{};
  for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
    Reg r = static_cast<Reg>(i);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1u) ? static_cast<Reg>((r >> 1) ^ poly) : static_cast<Reg>(r >> 1);
    }
    t[0][i] = r;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
      const Reg prev = t[k - 1][i];
      t[k][i] = static_cast<Reg>((prev >> 8) ^ t[0][prev & 0xFFu]);
    }
  }
  return t;
}

constexpr table16 kCcittTable = make_msb16_table(CRC16_CCITT_POLY);
constexpr slice_tables<uint16_t> kCcittLsbTables = make_lsb_tables<uint16_t>(CRC16_CCITT_LSB_POLY);
constexpr slice_tables<uint16_t> kIbmTables = make_lsb_tables<uint16_t>(CRC16_IBM_POLY);
constexpr slice_tables<uint32_t> kCrc32Tables = make_lsb_tables<uint32_t>(CRC32_POLY);

// Spot checks against the published tables (zlib's crc_table, the Kermit and ARC tables).
static_assert(kCcittTable[1] == 0x1021 && kCcittTable[255] == 0x1EF0);
static_assert(kCcittLsbTables[0][1] == 0x1189 && kCcittLsbTables[0][128] == 0x8408);
static_assert(kIbmTables[0][1] == 0xC0C1 && kIbmTables[0][255] == 0x4040);
static_assert(kCrc32Tables[0][1] == 0x77073096 && kCrc32Tables[0][255] == 0x2D02EF8D);

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reflected CRC over the data, eight bytes per step, then one byte per step.
// The register (16 or 32 bits) is XORed into the low bytes of the first word.
template <typename Reg>
Reg crc_lsb(const slice_tables<Reg>& t, const uint8_t* p, size_t n, Reg crc) {
  while (n >= 8) {
    const uint32_t lo = load_le32(p) ^ crc;
    const uint32_t hi = load_le32(p + 4);
    crc = static_cast<Reg>(t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
                           t[4][lo >> 24] ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^
                           t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24]);
    p += 8;
    n -= 8;
  }
  while (n--) {
    crc = static_cast<Reg>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu]);
  }
  return crc;
}

}  // namespace

uint16_t crc16_ccitt_accu(const void* data, size_t length, uint16_t start) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = start;
  while (length--) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCcittTable[((crc >> 8) ^ *p++) & 0xFFu]);
  }
  return crc;
}

uint16_t crc16_ccitt(const void* data, size_t length) {
  return crc16_ccitt_accu(data, length, CRC16_CCITT_START);
}

uint16_t crc16_ccitt_lsb_accu(const void* data, size_t length, uint16_t start) {
  return crc_lsb(kCcittLsbTables, static_cast<const uint8_t*>(data), length, start);
}

uint16_t crc16_ibm_accu(const void* data, size_t length, uint16_t start) {
  return crc_lsb(kIbmTables, static_cast<const uint8_t*>(data), length, start);
}

void crc32_start(uint32_t* state) { *state = CRC32_BSD_START; }

void crc32_update(const void* data, size_t length, uint32_t* state) {
  *state = crc_lsb(kCrc32Tables, static_cast<const uint8_t*>(data), length, *state);
}

uint32_t crc32_bsd(const void* data, size_t length) {
  uint32_t state;
  crc32_start(&state);
  crc32_update(data, length, &state);
  return state;
}
