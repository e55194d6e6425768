// System speed channels (0x07): wheels above the limit dropped, an axle's mean when its wheels agree, the distance summed.
#include "awm_speed.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_net.h"
#include "awm_sensor.h"
#include "awm_upn.h"
#include "syslog.h"

namespace {
// Derives one system speed from up to four wheel values received over the network and sums the
// distance from it. speed_ini opens the wheel slots and asks for the 10 ms raster; speed_cyclic
// then converts the wheels, marks those above the limit, chooses a speed and advances the
// distance. Requests get no object of their own: speed_setupmeas hands out the address of a field
// in the shared instance, which speed_cyclic keeps current. Those addresses are valid only until
// speed_shutdown deletes the instance.
struct speed_inst_t {
  const vc_cfg_t* rec;
  vc_source_t src[SPEED_WHEELS];
  vc_input_t slot[SPEED_WHEELS];
  // band is a percentage of the faster wheel's speed.
  float limit, band;
  uint16_t single, drive;
  uint8_t wheel_bits, status;
  // outputs
  uint32_t distance_u32;
  // The running sum; the integer distances are derived from it on each pass.
  float distance;
  uint16_t distance_u16;
  uint16_t raw;
  float speed;
};

// The speed of one axle: -1.0 when both wheels are implausible, the other wheel when one is, else
// the mean when the wheels agree within the band, the faster one when they do not.
float axle_speed(float w0, float w1, bool bad0, bool bad1, float band) {
  if (bad0 && bad1) return -1.0f;
  if (bad0) return w1;
  if (bad1) return w0;
  const float hi = std::max(w0, w1), lo = std::min(w0, w1);
  // With band 5, wheels at 20 and 19.5 differ by less than 1.0 and give 19.75, while 20 and 18
  // give 20. Two standing wheels fail the strict comparison and give 0 all the same.
  return hi - lo < band * hi * 0.01f ? (hi + lo) / 2.0f : hi;
}

void* speed_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* s = new (std::nothrow) speed_inst_t{};
  if (s == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x07_systemspeed_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  s->rec = rec;
  // Limit, band and selection are copied here, so a later change in the record takes effect only
  // with a new instance.
  s->limit = vc_rec_field<float>(rec, SPEED_OFF_LIMIT);
  s->band = vc_rec_field<float>(rec, SPEED_OFF_BAND);
  s->single = vc_rec_field<uint16_t>(rec, SPEED_OFF_SINGLE);
  s->drive = vc_rec_field<uint16_t>(rec, SPEED_OFF_DRIVE);
  for (uint32_t k = 0; k < SPEED_WHEELS; k++) {
    s->src[k] = awm_man_read_source(rec, SPEED_OFF_WHEEL0 + k * VC_SOURCE_SIZE);
    vc_input_t& in = s->slot[k];
    in.data_type = static_cast<uint8_t>(s->src[k].data_type);
    awm_man_init_data(in.raw, s->src[k].data_type);
    // A wheel without an address is never opened and its slot stays invalid, which stops
    // speed_cyclic whenever the selection needs that wheel.
    if (s->src[k].addr != 0) (void)awm_man_setup_gw_meas(&s->src[k], &in, R10ms);
  }
  *raster = R10ms;
  return s;
}

uint16_t speed_len() { return SPEED_LEN; }

float wheel_speed(speed_inst_t* s, uint32_t k) {
  vc_input_t& in = s->slot[k];
  in.value = static_cast<float>(awm_man_source_conv(s->src[k].conv, in.received));
  return in.value;
}

// The only place that writes speed and raw, which keeps the two in step.
void set_speed(speed_inst_t* s, float v) {
  s->speed = v;
  s->raw = sens_round_u16(static_cast<double>(v) * SPEED_RAW_PER_MPS);
}

void speed_cyclic(void* instance, uint32_t) {
  auto* s = static_cast<speed_inst_t*>(instance);
  if (s->single == 1) {
    // Leaving here keeps the last speed and also skips the distance, so nothing is added for a
    // pass without a valid wheel.
    if (!s->slot[0].valid) return;
    set_speed(s, wheel_speed(s, 0));
  } else {
    if (s->drive > SPEED_DRIVE_ALL) {
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "Systemspeed AWM called with invalid drive selection (%u)", s->drive);
      return;
    }
    // Axle A needs wheels 0 and 1, axle B wheels 2 and 3, and the remaining selection all four.
    const uint32_t first = s->drive == SPEED_DRIVE_AXLE_B ? 2 : 0;
    const uint32_t last = s->drive == SPEED_DRIVE_AXLE_A ? 2 : SPEED_WHEELS;
    for (uint32_t k = first; k < last; k++)
      if (!s->slot[k].valid) return;
    float w[SPEED_WHEELS];
    // All four are converted because the marking and both choosers take the whole array, and the
    // two-wheel choice can fall back on the other axle.
    for (uint32_t k = 0; k < SPEED_WHEELS; k++) w[k] = wheel_speed(s, k);
    s->wheel_bits = awm_0x07_wheel_bits(w, s->limit);
    s->status = s->wheel_bits == 0xFF ? 1 : 0;
    set_speed(s, s->drive == SPEED_DRIVE_ALL ? awm_0x07_speed_4wd(w, s->wheel_bits)
                                             : awm_0x07_speed_2wd(w, s->wheel_bits, s->band, s->drive));
  }
  // awm_0x07_distance
  s->distance += s->speed * SPEED_PASS_S;
  // The integer forms stop at their largest value instead of wrapping: a distance of 70000 reads
  // 65535 in the 16-bit field.
  s->distance_u32 = static_cast<uint32_t>(awm_upn_sat(s->distance, 0, UINT32_MAX));
  s->distance_u16 = sens_round_u16(s->distance);
}

void* speed_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* s = static_cast<speed_inst_t*>(e->instance);
  const uint32_t out = addr & 0xFF;
  if (out > SPEED_OUT_DISTANCE) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x07_systemspeed_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  *value = &error_toggle;
  if (s == nullptr) return nullptr;
  if (e->record->out_type == VC_DT_INT16) *value = out == SPEED_OUT_SPEED ? &s->raw : &s->distance_u16;
  else if (e->record->out_type == VC_DT_FLOAT32) *value = out == SPEED_OUT_SPEED ? &s->speed : &s->distance;
  // Null is returned even when a field was found; the address in *value is the whole answer.
  return nullptr;
}

// Nothing to compute, since the requester reads the instance's fields directly.
void speed_meas(void*, uint32_t) {}
uint16_t speed_latency(void*) { return 0; }
int speed_shutdown_measure(void*) { return 0; }

int speed_shutdown(void* instance, vc_data_entry_t*) {
  auto* s = static_cast<speed_inst_t*>(instance);
  if (s == nullptr) return 0;
  // The slots belong to the instance, so their subscriptions end before it is deleted.
  for (vc_input_t& in : s->slot) awm_man_stop_gw_meas(&in);
  delete s;
  return 1;
}
}  // namespace

// Bits 0 to 3 mark the single wheels, and further bits mark pairs in which both are above the
// limit. A wheel exactly at the limit is not marked.
uint8_t awm_0x07_wheel_bits(const float w[SPEED_WHEELS], float limit) {
  uint8_t b = 0;
  for (uint32_t k = 0; k < SPEED_WHEELS; k++)
    if (w[k] > limit) b = static_cast<uint8_t>(b | 1u << k);
  // Captures b by value, so the pair tests see only the wheel bits, not the pair bits added below.
  auto both = [b](uint32_t i, uint32_t j) { return (b >> i & 1) && (b >> j & 1); };
  if (both(0, 1)) b |= SPEED_BIT_AXLE_A;
  if (both(2, 3)) b |= SPEED_BIT_AXLE_B;
  if (both(0, 2)) b |= SPEED_BIT_W02;
  if (both(1, 3)) b |= SPEED_BIT_W13;
  return b;
}

float awm_0x07_speed_2wd(const float w[SPEED_WHEELS], uint8_t bits, float band, uint16_t drive) {
  const bool a_bad = bits & SPEED_BIT_AXLE_A, b_bad = bits & SPEED_BIT_AXLE_B;
  // Gives 0.0 here, so the -1.0 that axle_speed returns for an unusable axle does not get out.
  if (a_bad && b_bad) return 0.0f;
  const float a = axle_speed(w[0], w[1], bits & 1u, bits & 2u, band);
  const float b = axle_speed(w[2], w[3], bits & 4u, bits & 8u, band);
  // An unusable axle hands over to the other one whatever the drive selection says.
  if (a_bad) return b;
  if (b_bad || drive == SPEED_DRIVE_AXLE_A) return a;
  return b;
}

float awm_0x07_speed_4wd(const float w[SPEED_WHEELS], uint8_t bits) {
  if ((bits & SPEED_BIT_AXLE_A) && (bits & SPEED_BIT_AXLE_B)) return 0.0f;
  float v[SPEED_WHEELS];
  // A marked wheel counts as standing and so sorts behind the moving ones.
  for (uint32_t k = 0; k < SPEED_WHEELS; k++) v[k] = bits >> k & 1 ? 0.0f : w[k];
  std::sort(v, v + SPEED_WHEELS, [](float x, float y) { return x > y; });
  // The second fastest is taken, so one spinning wheel does not set the speed: 20, 35, 21 and 19
  // give 21. If only one wheel is above zero, that one is used.
  return v[1] != 0.0f ? v[1] : v[0];
}

// Gives null for a missing instance or an index past the last wheel; otherwise the slot still
// belongs to the instance.
vc_input_t* awm_0x07_test_slot(void* instance, uint32_t k) {
  return instance != nullptr && k < SPEED_WHEELS ? &static_cast<speed_inst_t*>(instance)->slot[k] : nullptr;
}

const awm_entry_t entry_0x07_systemspeed = {speed_ini,      speed_len,   speed_cyclic,           speed_setupmeas,
                                            speed_meas,     speed_latency, speed_shutdown_measure, nullptr,
                                            nullptr,        speed_shutdown, nullptr};
