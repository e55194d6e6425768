// Records of the system speed, PWM output, group adjustment, toggle and timer channels for data-set images.
#pragma once

#include "vc_dataset.h"

// A system speed channel (0x07): wheel speeds 0..3 (0, 1 axle A; 2, 3 axle B), the speed limit, the
// agreement band in percent, single-input mode and drive selection (0 axle B, 1 axle A, 2 all).
struct vc_speed_def_t {
  uint16_t out_type = 6;  // 2: raw u16 outputs, 6: float
  vc_source_def_t wheel[4];
  float limit = 1e30f, band = 5.0f;
  uint16_t single = 0, drive = 0;
};
// A PWM output channel (0x09) on low-side output `output` (0..3; board code 0x04nn with nn = output
// + 1): the input, the curve's stored length n and its points (at most 16 stored), the frequency.
struct vc_pwmout_def_t {
  vc_source_def_t src;
  uint16_t output = 0;
  uint16_t n = 0;
  std::vector<float> x, y;
  float freq = 0;
  float adj_target = 0;
};
// → the 236- and 216-byte records of the channels.
vc_record_spec_t vc_speed_record(const vc_speed_def_t& s);
vc_record_spec_t vc_pwmout_record(const vc_pwmout_def_t& p);

// A group adjustment channel (0x13): the trigger, the channels to adjust (0xFFFF unused) and the
// edge (0 rising, 1 falling, 2 both, 3 none).
struct vc_grpadj_def_t {
  vc_source_def_t trigger;
  uint16_t channel[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  uint16_t edge = 0;
};
// A toggle channel (0x15): up, down and the optional count source, the positions without it, wrap,
// the edges (0 falling, 1 rising) and the instance number of its persistent record.
struct vc_toggle_def_t {
  vc_source_def_t up, down, count;
  uint8_t positions = 5, wrap = 0, edge_up = 1, edge_down = 1;
  uint16_t instance = 0;
};
// A timer channel (0x16): start, stop and reset inputs, the preset in s, the mode (1 stopwatch,
// 0 countdown) and the edges (0 falling, 1 rising).
struct vc_timer_def_t {
  vc_source_def_t start, stop, reset;
  float preset = 0;
  uint8_t mode = 0, edge_start = 1, edge_stop = 1, edge_reset = 1;
};
// → the 116-, 160- and 164-byte records of the channels.
vc_record_spec_t vc_grpadj_record(const vc_grpadj_def_t& g);
vc_record_spec_t vc_toggle_record(const vc_toggle_def_t& t);
vc_record_spec_t vc_timer_record(const vc_timer_def_t& t);
