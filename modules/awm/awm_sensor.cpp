// Sensor types 0x01, 0x02, 0x03, 0x05, 0x06 and 0x12: one measurement object per request, its input, scaling and adjustment.
#include "awm_sensor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "awm_fir.h"
#include "awm_man.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
// Turns a board input or a network value into the scaled output of one request, with the
// differences between the sensor types held in the rows of KIND. A setup<K> function binds a row
// to setupmeas, which allocates a sens_obj_t, chooses its input and hands out the address of its
// value buffer. meas then refreshes that buffer on each call, and shutdown_measure ends the input
// and frees the object. The adjustment functions run apart from this: they write an offset or set
// point into the channel's adjustment record, which meas reads on its next pass. Both sides use
// the row's base function, so an adjusted channel shows its target.
const uint8_t* bytes(const vc_cfg_t* rec) { return reinterpret_cast<const uint8_t*>(rec); }
// Copied instead of read through a cast pointer, so neither the alignment of the offset nor
// aliasing matters.
float f32_at(const uint8_t* rec, uint32_t off) {
  float v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}
uint16_t u16_at(const uint8_t* rec, uint32_t off) {
  uint16_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}

enum class conv_t : uint8_t { linear, velocity, rational };
enum class in_out_t : uint8_t { u16, i16, u16_limited };  // how outputs 2 and 3 write the input
// Outputs 2 and 3 limit the input to -32768.5..32767.5 before rounding, except for kinds with
// plain u16.
constexpr double SENS_IN_LIMIT = 32768.5;

struct sens_obj_t;
// What one member of the family does differently.
struct sens_kind_t {
  uint16_t type;
  uint16_t len;
  const char* prefix;         // of its log messages
  bool network;               // a source descriptor may name a network input instead of the board
  bool descriptor;            // the record has a source descriptor
  conv_t conv;
  in_out_t in_out;
  // meas tests only off_upper, so a kind with limits needs both offsets set.
  uint32_t off_lower, off_upper;   // 0: no limits
  uint32_t off_count, max_count;   // point count of a curve, 0: none
  bool adjusted;                   // the adjustment record's offset is added
  const char* invalid;             // log of an output past 3, nullptr: none
  // The physical value from input x before the adjustment offset and the limits; rec may be
  // the active page's copy of the record.
  float (*base)(const uint8_t* rec, uint16_t n, const adjust_data_t* adj, float x);
};

// Keeps a stored count from overrunning the fixed local arrays: 20 with a maximum of 16 gives 16.
// Only for kinds whose off_count is not 0.
uint16_t bounded_count(const sens_kind_t& k, const uint8_t* rec) {
  const uint16_t n = u16_at(rec, k.off_count);
  return n > k.max_count ? k.max_count : n;
}

float offs_base(const uint8_t* rec, uint16_t, const adjust_data_t*, float x) {
  return (x - f32_at(rec, SENS_OFFS_OFF_INPUT)) / f32_at(rec, SENS_OFFS_OFF_DIVISOR);
}
// x[n] is directly followed by y[n]; the point count is bounded, so both lie inside the record.
float curve_at(const uint8_t* rec, uint32_t off_x, uint16_t n, float x) {
  // The look-up forms n - 1 in 16 bits, so a count of 0 would wrap to 65535 there.
  if (n == 0) return 0.0f;
  float xs[CURVE_POINTS], ys[CURVE_POINTS];
  memcpy(xs, rec + off_x, 4u * n);
  // The y values start after the n used points, not after 16: with n = 5 and x at offset 80 they
  // start at 100.
  memcpy(ys, rec + off_x + 4u * n, 4u * n);
  return awm_0x02_lookup(xs, ys, n, x);
}
float curve02_base(const uint8_t* rec, uint16_t n, const adjust_data_t*, float x) { return curve_at(rec, CURVE_OFF_X, n, x); }
float curve12_base(const uint8_t* rec, uint16_t n, const adjust_data_t*, float x) { return curve_at(rec, FREQ_OFF_X, n, x); }
// The x points are the channel's adjusted set points and only the y values come from the record.
// adj is dereferenced unchecked once n is not 0, so callers must rule out null first.
float mpx_base(const uint8_t* rec, uint16_t n, const adjust_data_t* adj, float x) {
  if (n == 0) return 0.0f;
  float ys[MPX_POINTS];
  memcpy(ys, rec + MPX_OFF_Y, sizeof ys);
  return awm_0x03_lookup(adj->setpoint, ys, n, x);
}
float velo_base(const uint8_t* rec, uint16_t, const adjust_data_t*, float x) {
  return f32_at(rec, VELO_OFF_F) * (x - f32_at(rec, VELO_OFF_O)) / (f32_at(rec, VELO_OFF_P) * 1000.0f);
}
float rev_base(const uint8_t* rec, uint16_t, const adjust_data_t*, float x) { return x / f32_at(rec, REV_OFF_DIVISOR); }

// The order must match the rows of KIND, because these values index both the table and the flood
// counters.
enum kind_idx_t { K01, K02, K03, K05, K06, K12, KINDS };
constexpr sens_kind_t KIND[KINDS] = {
    {0x01, SENS_OFFS_LEN, "awm_0x01_sens_offs", true, true, conv_t::linear, in_out_t::u16, SENS_OFFS_OFF_LOWER,
     SENS_OFFS_OFF_UPPER, 0, 0, true, "awm_0x01_sens_offs_meas() SC_NUM 0x%X invalid", offs_base},
    {0x02, CURVE_LEN, "awm_0x02_curve", true, true, conv_t::linear, in_out_t::u16, CURVE_OFF_LOWER, CURVE_OFF_UPPER,
     CURVE_OFF_N, CURVE_POINTS, true, nullptr, curve02_base},
    {0x03, MPX_LEN, "awm_0x03_mpx", false, true, conv_t::linear, in_out_t::u16, MPX_OFF_LOWER, MPX_OFF_UPPER, MPX_OFF_N,
     MPX_POINTS, true, "awm_0x03_mpx_meas() SC_NUM 0x%X invalid", mpx_base},
    {0x05, VELO_LEN, "awm_0x05_velocity", false, true, conv_t::velocity, in_out_t::i16, 0, 0, 0, 0, false,
     "awm_0x05_velocity_meas() SC_NUM 0x%X invalid", velo_base},
    {0x06, REV_LEN, "awm_0x06_revolution", false, true, conv_t::linear, in_out_t::u16_limited, 0, 0, 0, 0, false,
     "awm_0x06_revolution_meas: invalid subchannel 0x%X measurement request", rev_base},
    {0x12, FREQ_LEN, "awm_0x12_curve", false, false, conv_t::rational, in_out_t::u16_limited, FREQ_OFF_LOWER,
     FREQ_OFF_UPPER, FREQ_OFF_N, CURVE_POINTS, true, "awm_0x12_curve_meas: invalid subchannel 0x%X measurement request",
     curve12_base},
};
// Each member's repeated messages have flood counters of their own.
uint8_t g_flood_invalid[KINDS], g_flood_noadj[KINDS];

void log_limited(uint8_t* counter, int prio, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_limited(uint8_t* counter, int prio, const char* fmt, ...) {
  // The counter is asked first, so a suppressed message costs no formatting.
  if (!syslog_flood_pass(counter)) return;
  char text[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in it is not taken as a format again.
  syslogx(prio, "%s", text);
}

// One request's state. The conversion and the point count are snapshots from setup, while curve
// values, limits and out_type are read through rec on each pass.
struct sens_obj_t {
  const sens_kind_t* kind;
  const vc_cfg_t* rec;
  uint32_t addr;
  uint32_t output;
  uint16_t chan, raster, code, n;
  // Null unless the request is for a filtered output of a board input; latency and
  // shutdown_measure decide by it.
  awm_meas_t* fir;
  const float* fir_out;
  float factor, offset;  // linear output conversion
  float conv[6];         // as the record holds it (the full rational form)
  bool network;
  vc_source_t src;
  // The network side is given this slot's address, so the object must stay in place until
  // shutdown_measure.
  vc_input_t in;
  // May be null: type 0x03 then gives no physical value, the other adjusted kinds work without an
  // offset.
  adjust_data_t* adj;
  // Handed to the requester by address, so it is valid only until shutdown_measure; 4 bytes hold
  // the widest output type.
  uint8_t value[4];
};

// Reduces the rational form to raw = offset + factor * v where the record allows it. A form that
// does not fit is logged and leaves factor 1 and offset 0, so raw equals v and the setup still
// goes on.
void linear_conversion(const sens_kind_t& k, sens_obj_t* o) {
  memcpy(o->conv, o->rec->conv, sizeof o->conv);
  o->factor = 1.0f;
  o->offset = 0.0f;
  // meas evaluates the six coefficients directly for this form, so no factor is needed.
  if (k.conv == conv_t::rational) return;
  const float* c = o->conv;
  // Only a numerator without a square term over a constant, non-zero denominator can be written as
  // factor and offset.
  if (c[5] == 0.0f || c[0] != 0.0f || c[3] != 0.0f || c[4] != 0.0f) {
    syslogx(AWM_PRIO_ERROR, "%s_setupmeas: illegal conversion channel 0x%02Xh", k.prefix, o->chan);
    return;
  }
  // With c[1] = 10, c[2] = 40 and c[5] = 2 the factor is 5 and the offset 20, so v = 3 gives raw
  // 35.
  o->factor = c[1] / c[5];
  o->offset = c[2] / c[5];
}

// Returns null, with *value untouched, when the channel has no record, memory runs out or the
// filter cannot start. Otherwise the caller owns the object until shutdown_measure.
void* setupmeas(const sens_kind_t& k, uint32_t addr, uint16_t raster, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  // The braces zero the object: the value reads 0 until the first meas, and a kind without a
  // descriptor keeps source address 0.
  auto* o = new (std::nothrow) sens_obj_t{};
  if (o == nullptr) return nullptr;
  o->kind = &k;
  o->rec = e->record;
  o->addr = addr;
  o->output = addr & 0xFF;
  o->raster = raster;
  o->chan = static_cast<uint16_t>(addr >> VC_ADDR_CHAN_SHIFT & VC_ADDR_CHAN_MASK);
  o->code = awm_man_get_adc_chan(o->chan);
  o->adj = awm_man_get_adj_data(awm_man_get_adj_idx(o->chan));
  linear_conversion(k, o);
  if (k.off_count != 0) {
    // The stored count is read again beside the bounded one so that an excess can be reported; the
    // measurement then runs with the bounded count.
    const uint16_t n = u16_at(bytes(o->rec), k.off_count);
    o->n = bounded_count(k, bytes(o->rec));
    if (n > k.max_count)
      syslogx(AWM_PRIO_ERROR, "%s_setupmeas: excessive data table size 'curve.len': %d, MAX: %d", k.prefix, n,
              k.max_count);
    // The base value is then 0.0, to which the adjustment offset and the limits still apply.
    if (n == 0) syslogx(AWM_PRIO_ERROR, "%s_setupmeas: empty data table of channel %u: physical value 0.0", k.prefix, o->chan);
  }
  // Type 0x12 keeps its point count at offset 40, where the other kinds have the descriptor, so
  // reading a source there would take curve data for an address.
  if (k.descriptor) o->src = awm_man_read_source(o->rec, SENS_OFF_SOURCE);
  // The source is then ignored and the request falls back to the board input.
  if (o->src.addr != 0 && !k.network) syslogx(AWM_PRIO_ERROR, "%s_setupmeas: no TypII AWM possible", k.prefix);
  o->network = k.network && o->src.addr != 0;
  // The slot gets its type and initial data before it is handed over. The result of the
  // subscription is not checked: while the slot is not valid, meas works with -1.0 as input.
  if (o->network) {
    o->in.data_type = static_cast<uint8_t>(o->src.data_type);
    awm_man_init_data(o->in.raw, o->src.data_type);
    (void)awm_man_setup_gw_meas(&o->src, &o->in, raster);
  } else if (o->output == SENS_OUT_FILT || o->output == SENS_OUT_FILT_IN) {
    void* fv = nullptr;
    // Outputs 0 and 2 get their input from a filter measurement on the same address and raster,
    // which reports through fv where its result lies. Outputs 1 and 3 need none, as meas reads the
    // channel directly.
    o->fir = awm_man_AWM_start(addr, raster, AWM_TYPE_FIR, &fv);
    // Never computed from a missing filter: the output is refused whole.
    if (o->fir == nullptr) {
      delete o;
      return nullptr;
    }
    o->fir_out = static_cast<const float*>(fv);
  }
  *value = o->value;
  return o;
}

// Writes two bytes whatever the record's out_type is; the upper two bytes of the buffer stay 0
// from setup.
void write_input(const sens_kind_t& k, float x, void* out) {
  if (k.in_out == in_out_t::u16) {
    const uint16_t v = sens_round_u16(x);
    memcpy(out, &v, 2);
    return;
  }
  // For i16 the ends round to 32767 and -32768 after saturation. For u16_limited the top 32767.5
  // rounds to 32768, and negative inputs give 0.
  const double l = x > SENS_IN_LIMIT - 1 ? SENS_IN_LIMIT - 1 : x < -SENS_IN_LIMIT ? -SENS_IN_LIMIT : x;
  if (k.in_out == in_out_t::i16) {
    const int16_t v = sens_round_i16(l);
    memcpy(out, &v, 2);
  } else {
    const uint16_t v = sens_round_u16(l);
    memcpy(out, &v, 2);
  }
}

void meas(void* object, uint32_t) {
  auto* o = static_cast<sens_obj_t*>(object);
  const sens_kind_t& k = *o->kind;
  // The row's position in KIND is recovered from its address, so kind must point into that table
  // and never to a copy.
  const int ki = static_cast<int>(&k - KIND);
  if (o->output >= SENS_OUTPUTS) {
    if (k.invalid != nullptr) log_limited(&g_flood_invalid[ki], AWM_PRIO_ERROR, k.invalid, o->output);
    return;
  }
  float x;
  if (o->network) {
    // A network source serves filtered and unfiltered outputs alike.
    x = sens_source_value(&o->in, o->src.conv);
    o->in.value = x;
  } else if (o->output == SENS_OUT_UNFILT || o->output == SENS_OUT_UNFILT_IN) {
    x = awm_get_channel(o->code);
  } else {
    // Never null here, since setupmeas refuses a filtered board output without its filter.
    x = *o->fir_out;
  }
  // The input outputs leave before adjustment, limits and conversion, so they show the value an
  // adjustment works from.
  if (o->output >= SENS_OUT_FILT_IN) {
    write_input(k, x, o->value);
    return;
  }
  // Must come before the base call, which reads the set points through adj. The value keeps its
  // last content.
  if (k.type == 0x03 && o->adj == nullptr) {
    log_limited(&g_flood_noadj[ki], AWM_PRIO_ERROR, "awm_0x03_mpx_meas: adjData NULL");
    return;
  }
  double v = k.base(bytes(o->rec), o->n, o->adj, x);
  if (k.adjusted && o->adj != nullptr) v += o->adj->offset;
  if (k.off_upper != 0) {
    const double upper = f32_at(bytes(o->rec), k.off_upper), lower = f32_at(bytes(o->rec), k.off_lower);
    // The lower limit is applied last and therefore wins if the two are crossed.
    if (v > upper) v = upper;
    if (v < lower) v = lower;
  }
  double raw;
  if (k.conv == conv_t::rational) {
    const float* c = o->conv;
    raw = (c[0] * v * v + c[1] * v + c[2]) / (c[3] * v * v + c[4] * v + c[5]);
  } else {
    raw = o->offset + static_cast<double>(o->factor) * v;
    if (k.conv == conv_t::velocity) raw = sens_velocity_limit(o->rec->out_type, raw);
  }
  // Both numbers are passed because a float32 output takes the physical value v, while integer
  // types take raw.
  sens_write_raw(o->rec->out_type, raw, v, o->value);
}

uint16_t latency(void* object) {
  const auto* o = static_cast<const sens_obj_t*>(object);
  if (o == nullptr) return 0;
  if (o->fir != nullptr) return awm_man_AWM_getLatency(o->fir);
  return o->network ? awm_man_gw_get_latency(&o->in) : 0;
}

int shutdown_measure(void* object) {
  auto* o = static_cast<sens_obj_t*>(object);
  if (o == nullptr) return 0;
  // The slot lies inside the object, so the subscription must end before the memory is freed.
  if (o->network) awm_man_stop_gw_meas(&o->in);
  if (o->fir != nullptr) (void)awm_man_AWM_shutdownMeasure(o->fir);
  delete o;
  return 1;
}

float target_of(const vc_cfg_t* rec) {
  // The offset is loaded on each call, so the target follows the page that is active at that
  // moment.
  return f32_at(bytes(rec) + seramActiveOffset.load(), VC_CFG_OFF_ADJ_TARGET);
}

// The offset adjustment (request code 1): the channel shows the target for the sampled input.
int offset_adjustment(const sens_kind_t& k, vc_data_entry_t* e, uint16_t chan, float mean, uint16_t request) {
  if (request != ADJ_REQ_OFFSET || e == nullptr || e->record == nullptr) return 0;
  adjust_data_t* adj = awm_man_get_adj_data(awm_man_get_adj_idx(chan));
  if (adj == nullptr) {
    syslogx(AWM_PRIO_ERROR, "%s_adjustment: adjData NULL", k.prefix);
    return 0;
  }
  // Only kinds that can use a network source are refused; the others ignore the descriptor and
  // measure the board.
  if (k.network && awm_man_read_source(e->record, SENS_OFF_SOURCE).addr != 0) {
    syslogx(AWM_PRIO_ERROR, "%s_adjustment: tried offset adjustment on TypII-AWM", k.prefix);
    return 0;
  }
  const uint8_t* rec = bytes(e->record);
  // The base value excludes the old offset, so repeated adjustments do not add up. With target
  // 20.0 and a base of 18.5 for the mean, the offset becomes 1.5 and meas shows 20.0.
  adj->offset = target_of(e->record) - k.base(rec, k.off_count ? bounded_count(k, rec) : 0, adj, mean);
  syslogx(AWM_PRIO_INFO, "%s_adjustment: offset adjustment value: %f", k.prefix, static_cast<double>(adj->offset));
  return 1;
}

// The multiplexer's adjustment: the offset (code 1, over the y table of the active page), or a
// set point (codes 17..22); every code clears the offset but the first.
int mpx_adjustment(vc_data_entry_t* e, uint16_t chan, float mean, uint16_t request) {
  const sens_kind_t& k = KIND[K03];
  adjust_data_t* adj = awm_man_get_adj_data(awm_man_get_adj_idx(chan));
  // Checked before the request code, so even an unknown code fails without an adjustment record.
  if (adj == nullptr || e == nullptr || e->record == nullptr) {
    syslogx(AWM_PRIO_ERROR, "awm_0x03_mpx_adjustment: adjData NULL");
    return 0;
  }
  if (request == ADJ_REQ_OFFSET) {
    const uint8_t* active = bytes(e->record) + seramActiveOffset.load();
    // The y values and the target come from the active page, the point count from the record
    // itself.
    adj->offset = target_of(e->record) - k.base(active, bounded_count(k, bytes(e->record)), adj, mean);
    syslogx(AWM_PRIO_INFO, "awm_0x03_mpx_adjustment: offset adjustment value: %f", static_cast<double>(adj->offset));
    return 1;
  }
  if (request >= ADJ_REQ_SETPOINT1 && request < ADJ_REQ_SETPOINT1 + MPX_POINTS) {
    // Code 19 gives index 2 and is logged as SETPOINT3.
    const int i = request - ADJ_REQ_SETPOINT1;
    adj->setpoint[i] = mean;
    syslogx(AWM_PRIO_INFO, "awm_0x03_mpx_adjustment: SETPOINT%d adjustment value: %f", i + 1, static_cast<double>(mean));
  }
  // A moved set point shifts the curve that the old offset was measured against.
  adj->offset = 0.0f;
  return 1;
}

// These types keep no state per channel; what they need lives in the measurement objects.
void* no_instance(const vc_cfg_t*, uint16_t, uint16_t*) { return nullptr; }
int no_shutdown(void*, vc_data_entry_t*) { return 1; }
// The entries hold plain function pointers with no room for a kind argument, so each row gets its
// own instances of these templates.
template <int K> uint16_t len() { return KIND[K].len; }
template <int K> void* setup(uint32_t addr, uint16_t raster, void** value) { return setupmeas(KIND[K], addr, raster, value); }
template <int K> int adjust(vc_data_entry_t* e, uint16_t chan, float mean, uint16_t request) {
  return offset_adjustment(KIND[K], e, chan, mean, request);
}
}  // namespace

// meas, latency and shutdown_measure are shared by the entries here, because the object carries
// its kind.
const awm_entry_t entry_0x01_sens_offs = {no_instance, len<K01>, nullptr, setup<K01>, meas, latency, shutdown_measure,
                                          nullptr, adjust<K01>, no_shutdown, awm_man_adc_get_raw};
const awm_entry_t entry_0x02_curve = {no_instance, len<K02>, nullptr, setup<K02>, meas, latency, shutdown_measure,
                                      nullptr, adjust<K02>, no_shutdown, awm_man_adc_get_raw};
const awm_entry_t entry_0x03_mpx = {no_instance, len<K03>, nullptr, setup<K03>, meas, latency, shutdown_measure,
                                    nullptr, mpx_adjustment, no_shutdown, awm_man_adc_get_raw};
const awm_entry_t entry_0x05_velocity = {no_instance, len<K05>, nullptr, setup<K05>, meas, latency, shutdown_measure,
                                         nullptr, nullptr, no_shutdown, nullptr};
const awm_entry_t entry_0x06_revolution = {no_instance, len<K06>, nullptr, setup<K06>, meas, latency, shutdown_measure,
                                           nullptr, nullptr, no_shutdown, nullptr};
const awm_entry_t entry_0x12_frequ = {no_instance, len<K12>, nullptr, setup<K12>, meas, latency, shutdown_measure,
                                      nullptr, adjust<K12>, no_shutdown, awm_man_rev_get_raw};
