// Record bytes of the condition channels (0x0C..0x0F) and the LED channel (0x0B), written from their byte layout.
#include <cstring>

#include "vc_record_put.h"

namespace {
using namespace vc_put;

// Six arrays a..f of n floats from at, the conversions of n condition sources: identity (b = f = 1),
// never evaluated by the channels.
void identity_conversions(std::vector<uint8_t>& b, size_t at, size_t n) {
  // The arrays lie one after another, each 4 * n bytes long, so array k starts at at + 4 * n * k.
  // With at = 104 and n = 16, b starts at 168 and f at 424, and all six end at 488. Only the ones
  // are written; the other four arrays are left as they are.
  const float one = 1.0f;
  for (size_t k = 0; k < n; k++) {
    put(b, at + 4 * n * 1 + 4 * k, &one, 4);
    put(b, at + 4 * n * 5 + 4 * k, &one, 4);
  }
}
}  // namespace

// Each source takes 36 bytes, so the two fill 40 to 111 and the eight words 112 to 143, right
// before the count.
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

// The sixteen addresses end at 104, where the conversions begin; these end at 488, where the data
// types begin.
vc_record_spec_t vc_condcomb_record(const vc_condcomb_def_t& c) {
  vc_record_spec_t r = framed(0x0D, 532, 1, IDENTITY);
  put(r.bytes, 40, c.addr, sizeof c.addr);
  identity_conversions(r.bytes, 104, 16);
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

// Unlike the other channels here, this one takes its output type and conversion from the
// definition.
vc_record_spec_t vc_hysteresis_record(const vc_hysteresis_def_t& c) {
  vc_record_spec_t r = framed(0x0F, 104, c.out_type, c.out_conv);
  put_source(r.bytes, 40, c.src);
  // Each threshold is followed by the level of the state it leads to, so the order differs from a
  // plain list of thresholds and levels.
  const float f[4] = {c.on_threshold, c.level1, c.off_threshold, c.level0};
  put(r.bytes, 76, f, sizeof f);
  const uint16_t t[3] = {c.blocking_ms, c.on_delay_ms, c.off_delay_ms};
  put(r.bytes, 92, t, sizeof t);
  r.bytes[98] = c.initial;
  return r;
}

// With 32 conditions the conversions take 768 bytes, from 168 up to the types at 936. The
// thresholds end at 1840 but the shift codes start at 1844, so offsets can't be derived by adding
// up sizes alone.
vc_record_spec_t vc_led_record(const vc_led_def_t& l) {
  vc_record_spec_t r = framed(0x0B, 1968, 1, IDENTITY);
  put(r.bytes, 40, l.cond_addr, sizeof l.cond_addr);
  identity_conversions(r.bytes, 168, 32);
  put(r.bytes, 936, l.cond_type, sizeof l.cond_type);
  put_source(r.bytes, 1000, l.speed);
  put_source(r.bytes, 1036, l.gear);
  put(r.bytes, 1072, l.colour, sizeof l.colour);
  put(r.bytes, 1128, l.pattern, sizeof l.pattern);
  put(r.bytes, 1448, l.blink, sizeof l.blink);
  put(r.bytes, 1480, l.threshold, sizeof l.threshold);
  put(r.bytes, 1844, l.shift_code, sizeof l.shift_code);
  put(r.bytes, 1944, l.gear_value, sizeof l.gear_value);
  r.bytes[1958] = l.priority;
  r.bytes[1961] = l.leds;
  return r;
}
