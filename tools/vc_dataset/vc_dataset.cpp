// Record bytes and their placement in a data page image.
#include "vc_dataset.h"

#include <algorithm>
#include <cstring>

#include "seram_layout.h"

namespace {
// A value that would not fit completely is dropped, which lets vc_record_bytes build records too
// short for their own head.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (at + 2 <= b.size()) memcpy(b.data() + at, &v, 2);
}
}  // namespace

// Ready-made bytes are returned untouched, and the other fields are then ignored. Otherwise each
// part is written only if the record is long enough for it, so deliberately short lengths work; a
// length below 2 still gives two bytes.
std::vector<uint8_t> vc_record_bytes(const vc_record_spec_t& s) {
  if (!s.bytes.empty()) return s.bytes;
  std::vector<uint8_t> b(s.length < 2 ? 2 : s.length, 0);
  put16(b, 0, s.tag);
  put16(b, 2, s.length);
  put16(b, 4, s.type);
  put16(b, 8, s.out_type);
  if (b.size() >= 40) memcpy(b.data() + 16, s.conv, sizeof s.conv);
  if (b.size() >= 44) memcpy(b.data() + 40, &s.source_addr, 4);
  // The last two bytes stay free for the footer. A length of 100 takes at most 22 body bytes, 76
  // to 97, and the footer goes to 98.
  if (b.size() >= 78 && !s.body.empty()) memcpy(b.data() + 76, s.body.data(), std::min(s.body.size(), b.size() - 78));
  if (b.size() >= 4) put16(b, b.size() - 2, s.footer);
  return b;
}

namespace {
// Four sources of 36 bytes from 40 end at 184, where LOWER starts. The program ends at 292, where
// the two record types begin to differ.
constexpr uint32_t SRC0 = 40, SRC_SIZE = 36, LOWER = 184, UPPER = 188, PROG = 192, PROG_SIZE = 100;

// Has no bounds check, unlike put16, so the record must already have its full length.
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { memcpy(b.data() + at, v, n); }

// Fills what both calculation records share: head, inputs, limits, first program and the footer in
// the last two bytes. The callers add their own fields from 292 on.
std::vector<uint8_t> calc_bytes(const vc_calc_def_t& c, uint16_t type, uint16_t len) {
  std::vector<uint8_t> b(len, 0);
  const uint16_t head[5] = {0x4453, len, type, 0, c.out_type};
  put(b, 0, head, sizeof head);
  put(b, 16, c.out_conv, sizeof c.out_conv);
  for (int i = 0; i < 4; i++) {
    const size_t at = SRC0 + i * SRC_SIZE;
    put(b, at, &c.in[i].addr, 4);
    put(b, at + 8, c.in[i].conv, sizeof c.in[i].conv);
    put(b, at + 32, &c.in[i].data_type, 2);
  }
  put(b, LOWER, &c.lower, 4);
  put(b, UPPER, &c.upper, 4);
  put(b, PROG, c.prog.data(), std::min<size_t>(PROG_SIZE, c.prog.size()));
  put16(b, len - 2, 0x4542);
  return b;
}
}  // namespace

// Each instruction takes five bytes, the opcode and then its unaligned operand. Twenty fill the
// program with no 0xFF left after them, and further ones are dropped.
std::vector<uint8_t> vc_program(const std::vector<vc_instr_t>& list) {
  std::vector<uint8_t> p(PROG_SIZE, 0xFF);
  size_t at = 0;
  for (const vc_instr_t& i : list) {
    if (at + 5 > p.size()) break;
    p[at] = i.op;
    memcpy(&p[at + 1], &i.operand, 4);
    at += 5;
  }
  return p;
}

vc_record_spec_t vc_math_record(const vc_calc_def_t& c) {
  vc_record_spec_t r;
  r.type = 0x10;
  r.length = 300;
  r.bytes = calc_bytes(c, 0x10, 300);
  put16(r.bytes, 292, c.raster);
  return r;
}

// The two branch programs follow the condition at 292 and 392, then come the default result at 492
// and the raster at 496.
vc_record_spec_t vc_condfunc_record(const vc_calc_def_t& c) {
  vc_record_spec_t r;
  r.type = 0x11;
  r.length = 504;
  r.bytes = calc_bytes(c, 0x11, 504);
  put(r.bytes, 292, c.then_prog.data(), std::min<size_t>(PROG_SIZE, c.then_prog.size()));
  put(r.bytes, 392, c.else_prog.data(), std::min<size_t>(PROG_SIZE, c.else_prog.size()));
  put(r.bytes, 492, &c.default_result, 4);
  put16(r.bytes, 496, c.raster);
  return r;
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
  // Checked before anything is written, so a false return leaves the page as it was.
  if (all.size() > size) return false;
  memset(area, 0, size);
  if (!all.empty()) memcpy(area, all.data(), all.size());
  // Goes over all board channels, not just those with a record, so codes from an earlier data set
  // are cleared to 0.
  for (size_t n = 0; n < channels; n++) {
    const uint16_t code = n < records.size() ? records[n].board_channel : 0;
    memcpy(board + n, &code, 2);
  }
  return true;
}
