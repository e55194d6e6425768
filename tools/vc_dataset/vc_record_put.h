// Byte writers the record builders share: fields at their offsets, a record's head and footer, a source descriptor.
#pragma once

#include <cstring>
#include <vector>

#include "vc_dataset.h"

namespace vc_put {
inline void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { memcpy(b.data() + at, v, n); }
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { put(b, at, &v, 2); }
inline void putf(std::vector<uint8_t>& b, size_t at, float v) { put(b, at, &v, 4); }

inline constexpr float IDENTITY[6] = {0, 1, 0, 0, 0, 1};

// Head, output conversion and footer; the body is zero.
inline vc_record_spec_t framed(uint16_t type, uint16_t len, uint16_t out_type, const float conv[6] = IDENTITY) {
  vc_record_spec_t r;
  r.type = type;
  r.length = len;
  r.bytes.assign(len, 0);
  const uint16_t head[5] = {0x4453, len, type, 0, out_type};
  put(r.bytes, 0, head, sizeof head);
  put(r.bytes, 16, conv, 6 * sizeof(float));
  put16(r.bytes, len - 2, 0x4542);
  return r;
}

inline void put_source(std::vector<uint8_t>& b, size_t at, const vc_source_def_t& s) {
  put(b, at, &s.addr, 4);
  put(b, at + 8, s.conv, sizeof s.conv);
  put16(b, at + 32, s.data_type);
}
}  // namespace vc_put
