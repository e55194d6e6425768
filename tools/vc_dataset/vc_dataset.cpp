// Record bytes and their placement in a data page image.
#include "vc_dataset.h"

#include <algorithm>
#include <cstring>

#include "seram_layout.h"

namespace {
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (at + 2 <= b.size()) memcpy(b.data() + at, &v, 2);
}
}  // namespace

std::vector<uint8_t> vc_record_bytes(const vc_record_spec_t& s) {
  std::vector<uint8_t> b(s.length < 2 ? 2 : s.length, 0);
  put16(b, 0, s.tag);
  put16(b, 2, s.length);
  put16(b, 4, s.type);
  put16(b, 8, s.out_type);
  if (b.size() >= 40) memcpy(b.data() + 16, s.conv, sizeof s.conv);
  if (b.size() >= 44) memcpy(b.data() + 40, &s.source_addr, 4);
  if (b.size() >= 78 && !s.body.empty()) memcpy(b.data() + 76, s.body.data(), std::min(s.body.size(), b.size() - 78));
  if (b.size() >= 4) put16(b, b.size() - 2, s.footer);
  return b;
}

bool vc_place_records(uint8_t* page, const std::vector<vc_record_spec_t>& records) {
  uint8_t* area = page + seram_addr::CfgMat_VC_config;
  const size_t size = sizeof(CfgMat_VC_config);
  auto* board = reinterpret_cast<uint16_t*>(page + seram_addr::CfgMat_Board_Channel);
  const size_t channels = sizeof(CfgMat_Board_Channel) / sizeof(CfgMat_Board_Channel[0]);
  std::vector<uint8_t> all;
  for (const vc_record_spec_t& r : records) {
    const std::vector<uint8_t> b = vc_record_bytes(r);
    all.insert(all.end(), b.begin(), b.end());
  }
  if (all.size() > size) return false;
  memset(area, 0, size);
  if (!all.empty()) memcpy(area, all.data(), all.size());
  for (size_t n = 0; n < channels; n++) {
    const uint16_t code = n < records.size() ? records[n].board_channel : 0;
    memcpy(board + n, &code, 2);
  }
  return true;
}
