// Loader of the binary form of a measurement configuration ("cfg:/m0N.dat"), big-endian, in its three layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meas_cfg.h"

// Layout constants of the binary configuration file.
constexpr uint32_t MEASBIN_IDENT_BYTES = 16;
constexpr uint32_t MEASBIN_HEADER_V2 = 66;   // bytes covered by the version-2 header CRC, plus one
constexpr uint32_t MEASBIN_HEADER_V3 = 72;
constexpr uint32_t MEASBIN_BLOCK_V2 = 24;
constexpr uint32_t MEASBIN_BLOCK_V3 = 30;
constexpr uint32_t MEASBIN_TELE_BYTES = 16;
constexpr uint32_t MEASBIN_COND_HEAD = 8;
constexpr uint32_t MEASBIN_SEQ_HEAD = 4;
constexpr int MEASBIN_LAYOUT_MIXED = -1;     // version 2 blocks under a version-3 header
static_assert(MEASBIN_HEADER_V2 == 20 + 46 && MEASBIN_HEADER_V3 == 20 + 52);

// Log priorities of the loader (facility 19).
constexpr int MEASBIN_LOG_ERR = 155;
constexpr int MEASBIN_LOG_INFO = 158;

// meas_app_convraster → raster_idx_t of a raster code of the file (unknown codes: 1 s).
[[nodiscard]] uint32_t meas_app_convraster(uint32_t code);

// parsePackedConst → the position after a size-byte big-endian constant at data; *out gets it
// (sizes other than 1, 2, 4 read as 0).
const uint8_t* parsePackedConst(const uint8_t* data, uint32_t size, uint32_t* out);

// meas_app_convert_seq2MeasList: fills b's list, sizes and counts from count copy sequences at
// seqs (the file ends at end) → 0, or -1 after logging why (a list that leaves the file, or
// exceeds the words or channels of a block, or a channel size other than 1, 2, 4).
int meas_app_convert_seq2MeasList(int block_number, const uint8_t* seqs, const uint8_t* end, uint32_t count,
                                  BlkInfo* b);
