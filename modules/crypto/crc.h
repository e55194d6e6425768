// CRC-16 and CRC-32 checksums. Sliced tables (16 bytes a step), built at compile
// time from the polynomials; none of them reflects the result or XORs at the end,
// so an empty input returns the start value and results chain as start values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto_config.h"

// crc16_ccitt_accu → CRC-16 with polynomial 0x1021, MSB first, continued from start.
uint16_t crc16_ccitt_accu(const void* data, size_t length, uint16_t start);
// crc16_ccitt → crc16_ccitt_accu from 0xFFFF: CRC-16/CCITT-FALSE ("123456789" → 0x29B1).
uint16_t crc16_ccitt(const void* data, size_t length);

// crc16_ccitt_lsb_accu → CRC-16 with the reflected polynomial 0x8408, LSB first,
// continued from start. From 0xFFFF: CRC-16/MCRF4XX ("123456789" → 0x6F91).
uint16_t crc16_ccitt_lsb_accu(const void* data, size_t length, uint16_t start);

// crc16_ibm_accu → CRC-16 with the reflected polynomial 0xA001, LSB first,
// continued from start. From 0: CRC-16/ARC ("123456789" → 0xBB3D).
uint16_t crc16_ibm_accu(const void* data, size_t length, uint16_t start);

// CRC-32 with the reflected polynomial 0xEDB88320, LSB first, no inversion at
// start or end. crc32_start sets *state to 0; crc32_update continues *state over
// the data; crc32_bsd → both in one ("123456789" → 0x2DFD2D88).
void crc32_start(uint32_t* state);
void crc32_update(const void* data, size_t length, uint32_t* state);
uint32_t crc32_bsd(const void* data, size_t length);

// crc_lsb_byte_table → the byte table of a reflected (LSB-first) CRC: entry i is the register
// i after eight shifts with poly.
template <typename Reg>
constexpr std::array<Reg, CRC_TABLE_SIZE> crc_lsb_byte_table(Reg poly) {
  std::array<Reg, CRC_TABLE_SIZE> t{};
  for (unsigned i = 0; i < CRC_TABLE_SIZE; ++i) {
    Reg r = static_cast<Reg>(i);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1u) ? static_cast<Reg>((r >> 1) ^ poly) : static_cast<Reg>(r >> 1);
    }
    t[i] = r;
  }
  return t;
}

// crc16_ibm_const → what crc16_ibm_accu gives, in a constant expression: for data built at
// compile time (a byte a step; at run time crc16_ibm_accu is the fast one).
template <typename Byte>
constexpr uint16_t crc16_ibm_const(const Byte* data, size_t length, uint16_t start) {
  constexpr std::array<uint16_t, CRC_TABLE_SIZE> t = crc_lsb_byte_table<uint16_t>(CRC16_IBM_POLY);
  uint16_t crc = start;
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc >> 8) ^ t[(crc ^ static_cast<uint8_t>(data[i])) & 0xFFu]);
  return crc;
}
