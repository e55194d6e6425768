// Record bytes of the system speed, PWM output, group adjustment, toggle and timer channels, written from their byte layout.
#include "vc_io_records.h"

#include <algorithm>

#include "vc_record_put.h"

using namespace vc_put;

vc_record_spec_t vc_speed_record(const vc_speed_def_t& s) {
  vc_record_spec_t r = framed(0x07, 236, s.out_type);
  // A source block takes 36 bytes, so the four wheels fill 40 to 183; the bytes from there to the
  // limit at 220 stay zero.
  for (size_t k = 0; k < 4; k++) put_source(r.bytes, 40 + 36 * k, s.wheel[k]);
  putf(r.bytes, 220, s.limit);
  putf(r.bytes, 224, s.band);
  put16(r.bytes, 228, s.single);
  put16(r.bytes, 230, s.drive);
  return r;
}

vc_record_spec_t vc_pwmout_record(const vc_pwmout_def_t& p) {
  vc_record_spec_t r = framed(0x09, 216, 3);
  // Outputs count from 0 but board codes from 1: output 0 gives 0x0401 and output 3 gives 0x0404.
  r.board_channel = static_cast<uint16_t>(0x0400 | (p.output + 1));
  putf(r.bytes, 12, p.adj_target);
  put_source(r.bytes, 40, p.src);
  put16(r.bytes, 76, p.n);
  // x[k] then y[k] for the k points given, within the 32 floats of room.
  const size_t k = std::min<size_t>({p.x.size(), p.y.size(), 16});
  for (size_t i = 0; i < k; i++) {
    putf(r.bytes, 80 + 4 * i, p.x[i]);
    // The y values follow directly after the k x values, not at a fixed offset: with 3 points x
    // starts at 80 and y at 92. With 16 points the curve ends at 208, where the frequency begins.
    // The stored n is not tied to k.
    putf(r.bytes, 80 + 4 * (k + i), p.y[i]);
  }
  putf(r.bytes, 208, p.freq);
  return r;
}

vc_record_spec_t vc_grpadj_record(const vc_grpadj_def_t& g) {
  vc_record_spec_t r = framed(0x13, 116, 1);
  put_source(r.bytes, 40, g.trigger);
  // The sixteen 16-bit entries fill 76 to 107, unused ones keeping 0xFFFF, and the edge follows at
  // 108.
  put(r.bytes, 76, g.channel, sizeof g.channel);
  put16(r.bytes, 108, g.edge);
  return r;
}

vc_record_spec_t vc_toggle_record(const vc_toggle_def_t& t) {
  vc_record_spec_t r = framed(0x15, 160, 1);
  put_source(r.bytes, 40, t.up);
  put_source(r.bytes, 76, t.down);
  put_source(r.bytes, 112, t.count);
  const uint8_t b[4] = {t.positions, t.wrap, t.edge_up, t.edge_down};
  put(r.bytes, 148, b, sizeof b);
  put16(r.bytes, 152, t.instance);
  return r;
}

vc_record_spec_t vc_timer_record(const vc_timer_def_t& t) {
  vc_record_spec_t r = framed(0x16, 164, 3);
  put_source(r.bytes, 40, t.start);
  put_source(r.bytes, 76, t.stop);
  put_source(r.bytes, 112, t.reset);
  putf(r.bytes, 148, t.preset);
  // The order in this array is the byte order in the record, from 152 to 155.
  const uint8_t b[4] = {t.mode, t.edge_start, t.edge_stop, t.edge_reset};
  put(r.bytes, 152, b, sizeof b);
  return r;
}
