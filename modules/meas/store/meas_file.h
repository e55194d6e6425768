// Layout of a measurement file: the 42-byte header, block descriptors and metadata records
// (every multi-byte field big-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace measure::store {

// ---- header ------------------------------------------------------------------------------
constexpr size_t MFH_SIZE = 42;
constexpr size_t MFH_OFF_ZERO = 0;        // 0x00
constexpr size_t MFH_OFF_LENGTH = 1;      // 0x2A, the header length
constexpr size_t MFH_OFF_MAGIC = 2;       // "MeasData v6.0", 13 bytes, then 3 zero bytes
constexpr size_t MFH_OFF_VERSION = 18;
constexpr size_t MFH_OFF_CRC = 20;
constexpr size_t MFH_OFF_PCODE_INV = 22;
constexpr size_t MFH_OFF_PCODE = 24;
constexpr size_t MFH_OFF_LAP = 26;
constexpr size_t MFH_OFF_OUTING = 28;
constexpr size_t MFH_OFF_FRAGMENT = 30;
constexpr size_t MFH_OFF_BLOCKS = 32;     // number of configured blocks, low byte
constexpr size_t MFH_OFF_MEASTYPE = 33;
constexpr size_t MFH_OFF_CREATED = 34;    // six BCD bytes: yy mm dd hh mm ss
constexpr size_t MFH_OFF_ABSLAP = 40;
constexpr char MFH_MAGIC[] = "MeasData v6.0";
constexpr size_t MFH_MAGIC_LEN = sizeof MFH_MAGIC - 1;
constexpr uint16_t MFH_VERSION = 6;
constexpr uint16_t MFH_CRC_START = 0xFFFF;
constexpr size_t BCD_TIME_LEN = 6;
static_assert(MFH_OFF_MAGIC + MFH_MAGIC_LEN + 3 == MFH_OFF_VERSION);
static_assert(MFH_OFF_CREATED + BCD_TIME_LEN == MFH_OFF_ABSLAP && MFH_OFF_ABSLAP + 2 == MFH_SIZE);
static_assert(MFH_SIZE == 0x2A);

// ---- block descriptor: block number (8-bit), record length (32-bit), 4 zero bytes --------
constexpr size_t BLOCKDESCR_SIZE = 9;

// ---- metadata record: 0xFF, hdrType, data length (32-bit), data ----------------------------
constexpr uint8_t MDR_MARK = 0xFF;
constexpr size_t MDR_HEAD_SIZE = 6;
enum MeasHdrType : uint8_t {
  HDR_SB_FRAME = 0,     // packed frame of a status-block-raster block, written without a head
  HDR_CHANNELS = 1,     // channel description
  HDR_STATUS = 2,       // status block
  HDR_CAR_ID = 3,
  HDR_START_TS = 4,     // file start timestamp
  HDR_END_TS = 5,       // file end timestamp
  HDR_EVENT = 6,
  HDR_MASTER_IDS = 7,   // time-master ids and logger id
};
constexpr uint8_t HDR_TYPE_MAX = HDR_MASTER_IDS;

// Contents of the head records.
constexpr size_t CAR_ID_RECORD_LEN = 36;   // 00 01 00 01, car id in 31 bytes, 00
constexpr size_t CAR_ID_TEXT_LEN = 31;
constexpr size_t START_TS_RECORD_LEN = 4;
constexpr size_t MASTER_IDS_RECORD_LEN = 12;
// The head's size without the descriptors and the channel description: header, the records
// of types 1, 4, 3 (heads and data), and type 7 when present.
constexpr uint32_t HEAD_FIXED_SIZE = MFH_SIZE + MDR_HEAD_SIZE + (MDR_HEAD_SIZE + START_TS_RECORD_LEN) +
                                     (MDR_HEAD_SIZE + CAR_ID_RECORD_LEN);
constexpr uint32_t HEAD_MASTER_IDS_SIZE = MDR_HEAD_SIZE + MASTER_IDS_RECORD_LEN;
static_assert(HEAD_FIXED_SIZE == 100 && HEAD_MASTER_IDS_SIZE == 18);

}  // namespace measure::store
