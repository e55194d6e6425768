// Record bytes of the condition channels (0x0C..0x0F), written from their byte layout.
#include <cstring>

#include "vc_dataset.h"

namespace {
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { memcpy(b.data() + at, v, n); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { put(b, at, &v, 2); }

// Head, output conversion and footer; the body is zero.
vc_record_spec_t framed(uint16_t type, uint16_t len, uint16_t out_type, const float conv[6]) {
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
const float IDENTITY[6] = {0, 1, 0, 0, 0, 1};

void put_source(std::vector<uint8_t>& b, size_t at, const vc_source_def_t& s) {
  put(b, at, &s.addr, 4);
  put(b, at + 8, s.conv, sizeof s.conv);
  put16(b, at + 32, s.data_type);
}
}  // namespace

vc_record_spec_t vc_condeval_record(const vc_condeval_def_t& c) {
  vc_record_spec_t r = framed(0x0C, 152, 1, IDENTITY);
  put_source(r.bytes, 40, c.a);
  put_source(r.bytes, 76, c.b);
  put(r.bytes, 112, c.words, sizeof c.words);
  r.bytes[144] = c.count;
  r.bytes[145] = c.op;
  r.bytes[146] = c.mode;
  return r;
}

vc_record_spec_t vc_condcomb_record(const vc_condcomb_def_t& c) {
  vc_record_spec_t r = framed(0x0D, 532, 1, IDENTITY);
  put(r.bytes, 40, c.addr, sizeof c.addr);
  for (size_t k = 0; k < 16; k++) {  // the sources' conversions a..f: identity, not evaluated
    const float one = 1.0f;
    put(r.bytes, 104 + 64 * 1 + 4 * k, &one, 4);
    put(r.bytes, 104 + 64 * 5 + 4 * k, &one, 4);
  }
  put(r.bytes, 488, c.data_type, sizeof c.data_type);
  put16(r.bytes, 520, c.invert);
  put16(r.bytes, 522, c.on_ms);
  put16(r.bytes, 524, c.off_ms);
  r.bytes[526] = c.out_mode;
  return r;
}

vc_record_spec_t vc_gearlookup_record(const vc_gearlookup_def_t& c) {
  vc_record_spec_t r = framed(0x0E, 164, 1, IDENTITY);
  put_source(r.bytes, 40, c.src);
  put(r.bytes, 76, c.keys, sizeof c.keys);
  put(r.bytes, 140, c.results, sizeof c.results);
  r.bytes[156] = c.default_result;
  r.bytes[157] = c.count;
  return r;
}

vc_record_spec_t vc_hysteresis_record(const vc_hysteresis_def_t& c) {
  vc_record_spec_t r = framed(0x0F, 104, c.out_type, c.out_conv);
  put_source(r.bytes, 40, c.src);
  const float f[4] = {c.on_threshold, c.level1, c.off_threshold, c.level0};
  put(r.bytes, 76, f, sizeof f);
  const uint16_t t[3] = {c.blocking_ms, c.on_delay_ms, c.off_delay_ms};
  put(r.bytes, 92, t, sizeof t);
  r.bytes[98] = c.initial;
  return r;
}
