// CRC-16 and CRC-32 checksums. Sliced tables (16 bytes a step), built at compile
// time from the polynomials; none of them reflects the result or XORs at the end,
// so an empty input returns the start value and results chain as start values.
#pragma once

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
