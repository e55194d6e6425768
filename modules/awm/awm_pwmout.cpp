// PWM output channels (0x09): the curve's duty written only when it changes, 0 % on a failed source, the switch's diagnosis.
#include "awm_pwmout.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "awm_adjust.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_net.h"
#include "awm_sensor.h"
#include "mpwm.h"
#include "pwmdiag.h"
#include "seram_layout.h"
#include "syslog.h"
#include "time_util.h"

namespace {
// State of one PWM output channel, made by pwm_ini and freed by pwm_shutdown. Gateway callbacks
// fill slot, pwm_cyclic converts the received value, sends it through the record's curve and
// drives the output, and pwm_setupmeas hands out pointers to the last three fields. Slot and
// outputs are thus reached from outside by address, so the instance must not move. The record is
// referenced, not copied, and has to outlive it.
struct pwm_inst_t {
  const vc_cfg_t* rec;
  vc_source_t src;
  vc_input_t slot;
  // The duty the output is known to have; -1.0 stands for none yet, which no longer holds after
  // the first computed duty or source failure.
  float last_duty;
  float freq;
  uint16_t output;
  uint16_t chan;
  uint16_t n;  // curve points read, 0..16
  // outputs
  uint16_t diag;
  uint16_t duty;
  int16_t input;
};

// The duty the curve gives at x; 0 % for a curve without points.
float curve(const vc_cfg_t* rec, uint16_t n, float x) {
  // Also keeps the lookup away from arrays that nothing has filled.
  if (n == 0) return 0.0f;
  float xs[PWMOUT_POINTS], ys[PWMOUT_POINTS];
  const auto* b = reinterpret_cast<const uint8_t*>(rec);
  memcpy(xs, b + PWMOUT_OFF_X, 4u * n);
  // The y values follow the n used x values directly, not the full room of 16: with n = 4, x
  // starts at offset 80 and y at 96. n must not exceed PWMOUT_POINTS, which both callers ensure
  // through curve_len.
  memcpy(ys, b + PWMOUT_OFF_X + 4u * n, 4u * n);
  return awm_0x02_lookup(xs, ys, n, x);
}

uint16_t curve_len(const vc_cfg_t* rec) {
  const uint16_t n = vc_rec_field<uint16_t>(rec, PWMOUT_OFF_N);
  return n > PWMOUT_POINTS ? PWMOUT_POINTS : n;
}

void* pwm_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  const vc_source_t src = awm_man_read_source(rec, PWMOUT_OFF_SOURCE);
  // Tested before the allocation, so a channel without a network source gets no instance and its
  // output is not touched.
  if (src.addr == 0) return nullptr;
  auto* p = new (std::nothrow) pwm_inst_t{};
  if (p == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x09_pwmout_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  p->rec = rec;
  p->src = src;
  p->chan = chan;
  // NaN means that no callback has delivered anything yet. pwm_cyclic tells this waiting state
  // from an error, which puts -1.0 here. It has to be set before the list is started.
  p->slot.received = std::numeric_limits<float>::quiet_NaN();
  // Set here as well because the setup returns before storing the type when there is no gateway
  // client.
  p->slot.data_type = static_cast<uint8_t>(src.data_type);
  awm_man_init_data(p->slot.raw, src.data_type);
  (void)awm_man_setup_gw_meas(&p->src, &p->slot, R10ms);
  // Read unclamped for the message only; the instance works with the limited length from
  // curve_len.
  const uint16_t n = vc_rec_field<uint16_t>(rec, PWMOUT_OFF_N);
  if (n > PWMOUT_POINTS)
    syslogx(AWM_PRIO_ERROR, "awm_0x09_pwmout_ini: excessive data table size 'curve.len': %d, MAX: %d", n,
            PWMOUT_POINTS);
  p->n = curve_len(rec);
  p->output = awm_0x09_pwmout_output(awm_man_get_adc_chan(chan));
  const float f = vc_rec_field<float>(rec, PWMOUT_OFF_FREQ);
  p->freq = f == 0.0f ? PWMOUT_DEFAULT_HZ : f;
  // Differs from a duty of 0 on purpose, so that the first computed duty is written even when it
  // is 0.
  p->last_duty = -1.0f;
  // Puts the output at 0 % with its frequency right away, rather than when the first value
  // arrives.
  PwmOut_Set(p->output, 0.0f, p->freq);
  *raster = R10ms;
  return p;
}

uint16_t pwm_len() { return PWMOUT_LEN; }

void pwm_cyclic(void* instance, uint32_t) {
  auto* p = static_cast<pwm_inst_t*>(instance);
  timespec t;
  clock_appltime(&t);
  // Until the start delay has passed the output stays as pwm_ini set it.
  if (timespec_to_ms(t) < PwmOut_startdelay) return;
  // Nothing received so far, which is no failure: the output is still at its initial 0 %.
  if (std::isnan(p->slot.received)) return;
  if (!p->slot.valid) {
    PwmOut_Set(p->output, 0.0f, p->freq);
    // The output is at 0 % now: a source that comes back with the duty it had before must be
    // written again.
    p->last_duty = 0.0f;
    return;
  }
  const float x = p->slot.value = static_cast<float>(awm_man_source_conv(p->src.conv, p->slot.received));
  p->input = sens_round_i16(x);
  float duty = curve(p->rec, p->n, x);
  // Must come before the comparison below: NaN is unequal to everything, itself included, and
  // would be written in every cycle.
  if (std::isnan(duty)) duty = 0.0f;  // a curve without rising points: no duty to give
  p->duty = sens_round_u16(duty);
  if (duty != p->last_duty) {
    PwmOut_Set(p->output, duty, p->freq);
    p->last_duty = duty;
  }
  uint8_t b[4] = {};
  pwmdiag_LS_getDiag(p->output, &b[0], &b[1], &b[2], &b[3]);
  // Packs the four flags into bits 0 to 3: b = {1, 0, 1, 0} gives 1 + 4 = 5.
  p->diag = static_cast<uint16_t>(b[0] + 2 * b[1] + 4 * b[2] + 8 * b[3]);
}

// Always returns nullptr, since there is no measurement object to make; success shows in *value
// alone. The low byte of the address selects the output.
void* pwm_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* p = static_cast<pwm_inst_t*>(e->instance);
  const uint32_t out = addr & 0xFF;
  if (out > PWMOUT_OUT_DIAG) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x09_pwmout_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  // A channel without an instance leaves *value as the caller had it.
  if (p == nullptr) return nullptr;
  if (out == PWMOUT_OUT_DUTY) *value = &p->duty;
  else if (out == PWMOUT_OUT_INPUT) *value = &p->input;
  else *value = &p->diag;
  return nullptr;
}

// Nothing to compute per measurement: pwm_cyclic already refreshes the fields that *value points
// to.
void pwm_meas(void*, uint32_t) {}
uint16_t pwm_latency(void*) { return 0; }
int pwm_shutdown_measure(void*) { return 0; }

// The offset is kept for the tools; the channel's own duty does not add it.
int pwm_adjustment(vc_data_entry_t* e, uint16_t chan, float mean, uint16_t request) {
  if (request != 1 || e == nullptr || e->record == nullptr) return 0;
  adjust_data_t* adj = awm_man_get_adj_data(awm_man_get_adj_idx(chan));
  if (adj == nullptr) {
    syslogx(AWM_PRIO_ERROR, "awm_0x09_pwmout_adjustment: adjData NULL");
    return 0;
  }
  // With a target of 50 and a curve value of 47 at mean, the offset becomes 3. The curve is taken
  // from the record, so this works without an instance.
  adj->offset = vc_rec_field<float>(e->record, VC_CFG_OFF_ADJ_TARGET) - curve(e->record, curve_len(e->record), mean);
  return 1;
}

int pwm_shutdown(void* instance, vc_data_entry_t*) {
  auto* p = static_cast<pwm_inst_t*>(instance);
  if (p == nullptr) return 0;
  // The list has to be killed before the delete, because the gateway holds a pointer to the slot
  // inside the instance.
  awm_man_stop_gw_meas(&p->slot);
  delete p;
  return 1;
}
}  // namespace

uint16_t awm_0x09_pwmout_output(uint16_t code) {
  // Code 0x0403 has the class bit set and gives output 2.
  return code & PWMOUT_CLASS_BIT ? static_cast<uint16_t>((code & 0xFF) - 1) : 0;
}

vc_input_t* awm_0x09_test_slot(void* instance) {
  return instance != nullptr ? &static_cast<pwm_inst_t*>(instance)->slot : nullptr;
}

// The initialiser is positional, so its order must follow the members of awm_entry_t.
const awm_entry_t entry_0x09_pwmout = {pwm_ini,      pwm_len,      pwm_cyclic,           pwm_setupmeas,
                                       pwm_meas,     pwm_latency,  pwm_shutdown_measure, nullptr,
                                       pwm_adjustment, pwm_shutdown, nullptr};
