// Record bytes of the lap function (0x08) and fuel consumption (0x0A) channels, written from their byte layout.
#include <cstring>

#include "vc_dataset.h"

namespace {
// No bounds check is made: the caller must keep at + n within the record. Values are copied in the
// host's byte order.
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) { memcpy(b.data() + at, v, n); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { put(b, at, &v, 2); }
void putf(std::vector<uint8_t>& b, size_t at, float v) { put(b, at, &v, 4); }

// Unlike the function of the same name in vc_put, the third argument here is the board channel;
// the output type is fixed at 6 and the conversion at identity.
vc_record_spec_t framed(uint16_t type, uint16_t len, uint16_t board_channel) {
  vc_record_spec_t r;
  r.type = type;
  r.length = len;
  r.board_channel = board_channel;
  r.bytes.assign(len, 0);
  const uint16_t head[5] = {0x4453, len, type, 0, 6};
  put(r.bytes, 0, head, sizeof head);
  const float identity[6] = {0, 1, 0, 0, 0, 1};
  put(r.bytes, 16, identity, sizeof identity);
  put16(r.bytes, len - 2, 0x4542);
  return r;
}
void put_source(std::vector<uint8_t>& b, size_t at, const vc_source_def_t& s) {
  // Within the 36-byte block the address is at 0, the conversion at 8 and the type at 32; the
  // bytes between and after them are not touched.
  put(b, at, &s.addr, 4);
  put(b, at + 8, s.conv, sizeof s.conv);
  put16(b, at + 32, s.data_type);
}
}  // namespace

vc_record_spec_t vc_lapfunc_record(const vc_lapfunc_def_t& l) {
  vc_record_spec_t r = framed(0x08, 1196, l.board_channel);
  const vc_source_def_t* src[6] = {&l.trigger, &l.speed, &l.gps_lat, &l.gps_lon, &l.gps_speed, &l.gps_heading};
  // Six blocks of 36 bytes fill 40 to 255, so the order of src decides which input lands where and
  // the floats can start at 256.
  for (size_t k = 0; k < 6; k++) put_source(r.bytes, 40 + 36 * k, *src[k]);
  const float f[8] = {l.track_len,    l.speed_min_kmh, l.dist_min_pct, l.dist_max_pct,
                      l.main_trig_ms, l.im_trig_ms,    l.main_lock_ms, l.im_lock_ms};
  put(r.bytes, 256, f, sizeof f);
  // The amount copied follows the array's declared size while the next offset is fixed, so
  // resizing lapseg or lapsegpred means recomputing the offsets after it.
  put(r.bytes, 288, l.lapseg, sizeof l.lapseg);
  put(r.bytes, 688, l.lapsegpred, sizeof l.lapsegpred);
  const float g[5] = {l.laptimepred, l.best_pl, l.best_set, l.trig_threshold, l.countdown_s};
  put(r.bytes, 1088, g, sizeof g);
  const uint16_t w[5] = {l.act_level, l.lap_preset, l.out_preset, l.segtime_mode, l.countdown_mode};
  put(r.bytes, 1108, w, sizeof w);
  put(r.bytes, 1118, l.macro, sizeof l.macro);
  // Longitude comes before latitude here, the reverse of the source blocks above.
  putf(r.bytes, 1132, l.gps_lon_deg);
  putf(r.bytes, 1136, l.gps_lat_deg);
  putf(r.bytes, 1140, l.gps_radius);
  put_source(r.bytes, 1144, l.outing);
  const uint16_t t[5] = {l.outing_edge, l.seg_percent, l.trackdet, l.gpsseg1, l.gpsseg2};
  put(r.bytes, 1180, t, sizeof t);
  return r;
}

vc_record_spec_t vc_fuelcons_record(const vc_fuelcons_def_t& f) {
  vc_record_spec_t r = framed(0x0A, 148, f.board_channel);
  // Two source blocks fill 40 to 111, five floats 112 to 131 and six words 132 to 143, which
  // leaves the footer at 146 clear.
  put_source(r.bytes, 40, f.reset);
  put_source(r.bytes, 76, f.fuel);
  const float v[5] = {f.adaption, f.correction, f.tank, f.target_lap, f.reset_threshold};
  put(r.bytes, 112, v, sizeof v);
  const uint16_t w[6] = {f.act_level, f.laprem_mode, f.reset_mode, f.input_mode, f.macro_total, f.macro_cons};
  put(r.bytes, 132, w, sizeof w);
  return r;
}
