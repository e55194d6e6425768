// Builds virtual-channel records and places them, with their board channels, into a data-set image.
#pragma once

#include <cstdint>
#include <vector>

// One record as the data set holds it; every field defaults to a well-formed record.
struct vc_record_spec_t {
  uint16_t type = 0;
  uint16_t length = 78;          // whole record; the body is zero-filled
  uint16_t tag = 0x4453;
  uint16_t footer = 0x4542;
  uint16_t out_type = 6;         // float32
  float conv[6] = {0, 1, 0, 0, 0, 1};
  uint32_t source_addr = 0;      // 0: the board input
  uint16_t board_channel = 0;    // CfgMat_Board_Channel of the record's channel
  std::vector<uint8_t> body;     // from offset 76, at most length - 78 bytes
};

// vc_record_bytes → the record's bytes (length bytes, at least the tag).
std::vector<uint8_t> vc_record_bytes(const vc_record_spec_t& spec);
// vc_place_records → true when the records fit the virtual-channel array of page (a data page
// image, reference-page layout): they are written back to back, the rest of the array zeroed,
// and each record's board channel set by position. The CRC is not touched.
bool vc_place_records(uint8_t* page, const std::vector<vc_record_spec_t>& records);
