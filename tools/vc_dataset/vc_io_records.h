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
