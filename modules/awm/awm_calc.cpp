// Math (0x10) and condfunc (0x11) channels: network inputs through reverse-Polish programs into a limited, converted output.
#include "awm_calc.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_net.h"
#include "awm_upn.h"
#include "syslog.h"

namespace {

// Runs reverse-Polish programs over up to four network inputs, limits the result and publishes it
// in buffers that measurements read through pointers. For a channel with a raster, the start
// function allocates the program state and then requests the inputs. Each cyclic pass waits until
// the requested inputs have delivered, evaluates and writes the outputs, and shutdown stops the
// requests before it frees the memory they write to. A math record without a raster gets no
// instance; each measurement of it builds an object with its own inputs and evaluates without
// program state. Condfunc has no such objects and runs on raster 0 instead.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

const uint8_t* bytes(const vc_cfg_t* rec) { return reinterpret_cast<const uint8_t*>(rec); }
float rec_float(const vc_cfg_t* rec, uint32_t off) { return vc_rec_field<float>(rec, off); }
uint16_t rec_u16(const vc_cfg_t* rec, uint32_t off) { return vc_rec_field<uint16_t>(rec, off); }

// The four network inputs of a calculation and their linear source conversions.
struct calc_inputs_t {
  vc_input_t slot[CALC_INPUTS];
  vc_linear_t lin[CALC_INPUTS];
  uint32_t addr[CALC_INPUTS];
};

void inputs_setup(calc_inputs_t& in, const vc_cfg_t* rec, uint16_t raster) {
  for (uint32_t i = 0; i < CALC_INPUTS; i++) {
    const vc_source_t src = awm_man_read_source(rec, CALC_OFF_SOURCE0 + i * VC_SOURCE_SIZE);
    vc_input_t& s = in.slot[i];
    s = {};
    in.addr[i] = src.addr;
    in.lin[i] = {1.0f, 0.0f, 0};
    s.data_type = static_cast<uint8_t>(src.data_type);
    awm_man_init_data(s.raw, src.data_type);
    // An unused input skips the NaN mark below, so inputs_missing does not wait for it and
    // inputs_values feeds the program 0.0 in its place.
    if (src.addr == 0) continue;
    s.received = NaNf;  // until the first value arrives
    awm_man_quant2fact_offs(src.conv, &in.lin[i]);
    (void)awm_man_setup_gw_meas(&src, &s, raster);
  }
}

// The requests were given the addresses of these slots, so this has to run before the object that
// contains them is deleted. It covers all four slots, including those with address 0 that were
// never requested.
void inputs_stop(calc_inputs_t& in) {
  for (vc_input_t& s : in.slot) awm_man_stop_gw_meas(&s);
}

// True while a requested input still carries the NaN set by inputs_setup. One such input is enough
// to hold back the whole calculation.
bool inputs_missing(const calc_inputs_t& in) {
  for (const vc_input_t& s : in.slot)
    if (std::isnan(s.received)) return true;
  return false;
}

// The raw value is used: after a source error the last value received stays in use.
void inputs_values(const calc_inputs_t& in, double x[CALC_INPUTS]) {
  for (uint32_t i = 0; i < CALC_INPUTS; i++) {
    x[i] = 0.0;
    if (in.addr[i] == 0) continue;
    x[i] = awm_man_conv2double(in.slot[i].raw, in.slot[i].data_type);
    // The factor is widened first so that the product is formed in double: raw 20 with factor 0.5
    // and offset 10 gives 10 + 0.5 * 20 = 20. Without the convert flag the raw value passes
    // unchanged.
    if (in.lin[i].convert) x[i] = in.lin[i].offset + static_cast<double>(in.lin[i].factor) * x[i];
  }
}

// A result is only as recent as its slowest input, so the largest latency counts; with no input in
// use it is 0.
uint16_t inputs_latency(const calc_inputs_t& in) {
  uint16_t l = 0;
  for (uint32_t i = 0; i < CALC_INPUTS; i++)
    if (in.addr[i] != 0 && awm_man_gw_get_latency(&in.slot[i]) > l) l = awm_man_gw_get_latency(&in.slot[i]);
  return l;
}

// One program's state with its slots.
bool state_make(awm_upn_mem_t& m, const uint8_t* prog) {
  m = {};
  const uint16_t n = awm_man_upn_memsize(prog, AWM_UPN_PROG_INSTR);
  if (n != 0) {
    m.slots = new (std::nothrow) awm_upn_slot_t[n];
    // m was reset above and still owns nothing, so a caller may drop it or pass it to state_free.
    if (m.slots == nullptr) return false;
    m.count = n;
  }
  awm_man_upn_init(prog, AWM_UPN_PROG_INSTR, &m);
  return true;
}
// The reset after the delete clears the pointer, so a second call only deletes a null pointer.
void state_free(awm_upn_mem_t& m) {
  delete[] m.slots;
  m = {};
}

// The lower limit is applied last and wins if the two are crossed: with upper 5 and lower 10, a
// value of 7 becomes 5 and then 10. NaN fails both comparisons and passes through unchanged.
double limit(const vc_cfg_t* rec, double v) {
  const double upper = rec_float(rec, CALC_OFF_UPPER), lower = rec_float(rec, CALC_OFF_LOWER);
  if (v > upper) v = upper;
  if (v < lower) v = lower;
  return v;
}

// The output conversion of the record head is read as it stands in the record.
void conv_of(const vc_cfg_t* rec, float conv[6]) { memcpy(conv, bytes(rec) + CALC_OFF_OUT_CONV, 6 * sizeof(float)); }

// The outputs every calculation has.
struct calc_out_t {
  uint8_t value[4];
  uint8_t truth;
};
// The truth is judged on the limited value, not on the program's result: with a lower limit of 2,
// a result of 0 is judged as 2.
void outputs_write(calc_out_t& o, const vc_cfg_t* rec, double v) {
  float conv[6];
  conv_of(rec, conv);
  awm_man_write_output(rec->out_type, conv, limit(rec, v), o.value);
  o.truth = awm_upn_truth(limit(rec, v));
}

// → the raster of a record field, or -1 (logged) outside the periodic rasters.
int record_raster(uint16_t raster, const char* who, uint16_t chan) {
  if (raster < AWM_PERIODIC_RASTERS) return raster;
  SYSLOGX_LIMITED(AWM_PRIO_ERROR, "%s: invalid raster %u of VC %u, channel not computed", who, raster, chan);
  return -1;
}

const char* invalid_sub_math = "awm_0x10_math_setupmeas: invalid subchannel measurement request";
const char* invalid_sub_cond = "awm_0x11_condfunc_setupmeas: invalid subchannel measurement request";

// The requester gets the shared error_toggle to read instead of a channel output. The null return
// means that no measurement object exists, so there is nothing to free later.
void* invalid_subchannel(const char* text, void** value) {
  SYSLOGX_LIMITED(AWM_PRIO_ERROR, "%s", text);
  *value = &error_toggle;
  return nullptr;
}

// ---- type 0x10 ----------------------------------------------------------------------
struct math_inst_t {
  const vc_cfg_t* rec;
  uint16_t raster;
  calc_inputs_t in;
  // Measurements of a channel with a raster read out and x through pointers into this instance, so
  // it must not move while they run.
  calc_out_t out;
  float x[CALC_INPUTS];
  awm_upn_mem_t mem;
  // Time of the last pass that evaluated the program; passes spent waiting for inputs do not move
  // it.
  uint32_t prev_ts;
  uint8_t first;
};
// A measurement of a channel without channel computation: its own inputs, no program state.
struct math_obj_t {
  const vc_cfg_t* rec;
  // The low byte of the measured address; math_meas computes this one output only.
  uint32_t output;
  uint16_t raster;
  calc_inputs_t in;
  calc_out_t out;
  float x[CALC_INPUTS];
  uint32_t prev_ts;
  uint8_t first;
};

const uint8_t* prog_at(const vc_cfg_t* rec, uint32_t off) { return bytes(rec) + off; }

void* math_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  const uint16_t r = rec_u16(rec, MATH_OFF_RASTER);
  // Not an error, hence no log: the record has no channel computation, and math_setupmeas builds
  // an object for each measurement instead.
  if (r == CALC_RASTER_NONE) return nullptr;
  if (record_raster(r, "awm_0x10_math_ini", chan) < 0) return nullptr;
  auto* m = new (std::nothrow) math_inst_t{};
  // If state_make fails, no slots are held and no input has been requested yet, so a plain delete
  // is enough. The inputs are requested only after this point, when nothing can fail any more.
  if (m == nullptr || !state_make(m->mem, prog_at(rec, CALC_OFF_PROG))) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x10_math_ini: mem alloc fail, VC %u", chan);
    delete m;
    return nullptr;
  }
  m->rec = rec;
  m->raster = r;
  m->first = 1;
  inputs_setup(m->in, rec, r);
  *raster = r;
  return m;
}

uint16_t math_len() { return MATH_LEN; }

void math_cyclic(void* instance, uint32_t ts) {
  auto* m = static_cast<math_inst_t*>(instance);
  double x[CALC_INPUTS] = {0, 0, 0, 0};
  // Until the inputs have arrived the outputs are still written, from 0.0 sent through the limits:
  // with a lower limit of 5 the channel shows 5 while it waits.
  double v = 0.0;
  if (!inputs_missing(m->in)) {
    inputs_values(m->in, x);
    v = awm_man_upn_calc(prog_at(m->rec, CALC_OFF_PROG), AWM_UPN_PROG_SIZE, &m->mem, m->prev_ts, ts, x[0], x[1],
                         x[2], x[3], m->first);
    m->prev_ts = ts;
    m->first = 0;
    // The program's previous result is kept before limiting, so the limits shape the output but do
    // not feed back into the calculation.
    m->mem.prev_result = v;
  }
  outputs_write(m->out, m->rec, v);
  for (uint32_t i = 0; i < CALC_INPUTS; i++) m->x[i] = static_cast<float>(x[i]);
}

// Has two ways to succeed. A channel with a raster only lends a pointer into its instance and
// returns null, as its cyclic pass keeps the value current. A channel without one returns a new
// object, which math_meas fills and math_shutdown_measure frees.
void* math_setupmeas(uint32_t addr, uint16_t raster, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  const uint32_t output = addr & 0xFF;
  if (e == nullptr || e->record == nullptr) return nullptr;
  // This bound also protects the accesses to x below, where the index output - MATH_OUT_X0 may
  // reach CALC_INPUTS - 1 at most.
  if (output > MATH_OUT_X0 + CALC_INPUTS - 1) return invalid_subchannel(invalid_sub_math, value);
  if (rec_u16(e->record, MATH_OFF_RASTER) != CALC_RASTER_NONE) {
    auto* m = static_cast<math_inst_t*>(e->instance);
    if (m == nullptr) return nullptr;  // refused at its start (logged)
    if (output == CALC_OUT_RESULT) *value = m->out.value;
    else if (output == CALC_OUT_BOOL) *value = &m->out.truth;
    else *value = &m->x[output - MATH_OUT_X0];
    return nullptr;
  }
  auto* o = new (std::nothrow) math_obj_t{};
  if (o == nullptr) return nullptr;
  o->rec = e->record;
  o->output = output;
  o->raster = raster;
  o->first = 1;
  // The inputs follow the raster of the measurement, since the record names none.
  inputs_setup(o->in, e->record, raster);
  if (output == CALC_OUT_RESULT) *value = o->out.value;
  else if (output == CALC_OUT_BOOL) *value = &o->out.truth;
  else *value = &o->x[output - MATH_OUT_X0];
  return o;
}

void math_meas(void* object, uint32_t ts) {
  auto* o = static_cast<math_obj_t*>(object);
  // While an input is missing the measured buffer is left as it is, which is zero after creation.
  if (inputs_missing(o->in)) return;
  double x[CALC_INPUTS];
  inputs_values(o->in, x);
  if (o->output <= CALC_OUT_BOOL) {
    // A null state is passed because a measurement object owns no program slots; only the previous
    // time and the first flag carry over between passes.
    const double v = awm_man_upn_calc(prog_at(o->rec, CALC_OFF_PROG), AWM_UPN_PROG_SIZE, nullptr, o->prev_ts, ts,
                                      x[0], x[1], x[2], x[3], o->first);
    o->prev_ts = ts;
    o->first = 0;
    if (o->output == CALC_OUT_RESULT) {
      float conv[6];
      conv_of(o->rec, conv);
      awm_man_write_output(o->rec->out_type, conv, limit(o->rec, v), o->out.value);
    } else {
      o->out.truth = awm_upn_truth(v);
    }
    return;
  }
  // For an input output the program is not run; the converted input is simply narrowed to float.
  o->x[o->output - MATH_OUT_X0] = static_cast<float>(x[o->output - MATH_OUT_X0]);
}

uint16_t math_latency(void* object) {
  return object != nullptr ? inputs_latency(static_cast<math_obj_t*>(object)->in) : 0;
}

int math_shutdown_measure(void* object) {
  auto* o = static_cast<math_obj_t*>(object);
  if (o != nullptr) inputs_stop(o->in);
  delete o;
  return 1;
}

// Null stands for a channel that has no instance and gives 0. Otherwise the inputs are stopped
// first, then the program slots go, then the instance that holds both.
int math_shutdown(void* instance, vc_data_entry_t*) {
  auto* m = static_cast<math_inst_t*>(instance);
  if (m == nullptr) return 0;
  inputs_stop(m->in);
  state_free(m->mem);
  delete m;
  return 1;
}

// ---- type 0x11 ----------------------------------------------------------------------
enum cond_prog_t { COND_IF, COND_THEN, COND_ELSE, COND_PROGS };
// Indexed by cond_prog_t, so the order here must match the enumerators.
constexpr uint32_t COND_PROG_OFF[COND_PROGS] = {CALC_OFF_PROG, COND_OFF_THEN, COND_OFF_ELSE};

struct cond_inst_t {
  const vc_cfg_t* rec;
  uint16_t raster;
  calc_inputs_t in;
  calc_out_t out;
  // Each program keeps its own slots, as all three run in every evaluated pass.
  awm_upn_mem_t mem[COND_PROGS];
  uint8_t prev_cond;
  uint32_t prev_ts;
  uint8_t first;
};

int cond_shutdown(void* instance, vc_data_entry_t*);

void* cond_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  uint16_t r = rec_u16(rec, COND_OFF_RASTER);
  // Condfunc has no per-measurement objects that could compute it on demand, so a record without a
  // raster runs on raster 0.
  if (r == CALC_RASTER_NONE) r = 0;
  if (record_raster(r, "awm_0x11_condfunc_ini", chan) < 0) return nullptr;
  auto* c = new (std::nothrow) cond_inst_t{};
  bool ok = c != nullptr;
  // Stops at the first failed allocation and leaves the later states empty, which cond_shutdown
  // can free like the others.
  for (int p = 0; ok && p < COND_PROGS; p++) ok = state_make(c->mem[p], prog_at(rec, COND_PROG_OFF[p]));
  if (!ok) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x11_condfunc_ini: mem alloc fail, VC %u", chan);
    (void)cond_shutdown(c, nullptr);
    return nullptr;
  }
  const double dflt = rec_float(rec, COND_OFF_DEFAULT);
  // Gives the programs a defined previous result before the first evaluation.
  for (awm_upn_mem_t& m : c->mem) m.prev_result = dflt;
  c->rec = rec;
  c->raster = r;
  c->first = 1;
  inputs_setup(c->in, rec, r);
  *raster = r;
  return c;
}

uint16_t cond_len() { return COND_LEN; }

void cond_cyclic(void* instance, uint32_t ts) {
  auto* c = static_cast<cond_inst_t*>(instance);
  double v = rec_float(c->rec, COND_OFF_DEFAULT);
  if (!inputs_missing(c->in)) {
    double x[CALC_INPUTS];
    inputs_values(c->in, x);
    double r[COND_PROGS];
    // All three programs run, although only one branch is used, so the state of the branch not
    // taken keeps up. They share the same times, which is why prev_ts and first change only after
    // the loop.
    for (int p = 0; p < COND_PROGS; p++)
      r[p] = awm_man_upn_calc(prog_at(c->rec, COND_PROG_OFF[p]), AWM_UPN_PROG_SIZE, &c->mem[p], c->prev_ts, ts, x[0],
                              x[1], x[2], x[3], c->first);
    // Taken as an unsigned integer: negative conditions do not hold.
    const bool holds = awm_upn_sat(r[COND_IF], 0, std::numeric_limits<uint32_t>::max()) != 0;
    // The condition was rounded and saturated first: 0.4 becomes 0 and -3 becomes 0, both choosing
    // the else result, while 0.5 becomes 1 and chooses the then result.
    v = holds ? r[COND_THEN] : r[COND_ELSE];
    c->prev_cond = holds ? 1 : 0;
    c->prev_ts = ts;
    c->first = 0;
  }
  // Each program sees the channel's chosen value as its previous result, not its own. While inputs
  // are missing that value is the default.
  for (awm_upn_mem_t& m : c->mem) m.prev_result = v;
  outputs_write(c->out, c->rec, v);
}

void* cond_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  const uint32_t output = addr & 0xFF;
  if (e == nullptr || e->record == nullptr) return nullptr;
  if (output > CALC_OUT_BOOL) return invalid_subchannel(invalid_sub_cond, value);
  auto* c = static_cast<cond_inst_t*>(e->instance);
  // If the channel was refused at its start there is no instance, and value is left untouched.
  if (c != nullptr) *value = output == CALC_OUT_RESULT ? static_cast<void*>(c->out.value) : &c->out.truth;
  return nullptr;
}

// cond_setupmeas never returns an object, so these three have nothing to work on and exist to fill
// the table.
void cond_meas(void*, uint32_t) {}
uint16_t cond_latency(void*) { return 0; }
int cond_shutdown_measure(void*) { return 1; }

// Also cleans up after a failed cond_ini, so it must cope with a null instance and with programs
// whose slots were never allocated.
int cond_shutdown(void* instance, vc_data_entry_t*) {
  auto* c = static_cast<cond_inst_t*>(instance);
  if (c == nullptr) return 0;
  inputs_stop(c->in);
  for (awm_upn_mem_t& m : c->mem) state_free(m);
  delete c;
  return 1;
}
}  // namespace

// Float32 and bool skip the conversion; only integer types use conv. The values are copied with
// memcpy because out is an untyped buffer, and just the bytes of the type are written: an int8
// changes the first byte and leaves the other three.
void awm_man_write_output(uint16_t out_type, const float conv[6], double v, void* out) {
  if (out_type == VC_DT_FLOAT32) {
    const float f = static_cast<float>(v);
    memcpy(out, &f, sizeof f);
    return;
  }
  if (out_type == VC_DT_BOOL) {
    const uint8_t b = awm_upn_truth(v);
    memcpy(out, &b, 1);
    return;
  }
  const double r = awm_man_source_conv(conv, v);  // the same rational form
  switch (out_type) {
    // Saturating before the cast matters, since casting an out-of-range double to an integer is
    // undefined. For int8, 2.5 is stored as 3 and 300 as 127.
    case VC_DT_INT8: { const auto o = static_cast<int8_t>(awm_upn_sat(r, INT8_MIN, INT8_MAX)); memcpy(out, &o, 1); break; }
    case VC_DT_UINT8: { const auto o = static_cast<uint8_t>(awm_upn_sat(r, 0, UINT8_MAX)); memcpy(out, &o, 1); break; }
    case VC_DT_INT16: { const auto o = static_cast<int16_t>(awm_upn_sat(r, INT16_MIN, INT16_MAX)); memcpy(out, &o, 2); break; }
    case VC_DT_UINT16: { const auto o = static_cast<uint16_t>(awm_upn_sat(r, 0, UINT16_MAX)); memcpy(out, &o, 2); break; }
    case VC_DT_INT32: { const auto o = static_cast<int32_t>(awm_upn_sat(r, INT32_MIN, INT32_MAX)); memcpy(out, &o, 4); break; }
    case VC_DT_UINT32: { const auto o = static_cast<uint32_t>(awm_upn_sat(r, 0, UINT32_MAX)); memcpy(out, &o, 4); break; }
    default: break;
  }
}

// The initialisers are positional and must keep the member order of awm_entry_t; nullptr marks
// entries this type does not provide.
const awm_entry_t entry_0x10_math = {math_ini,     math_len,  math_cyclic, math_setupmeas,
                                     math_meas,    math_latency, math_shutdown_measure, nullptr,
                                     nullptr,      math_shutdown, nullptr};
const awm_entry_t entry_0x11_condfunc = {cond_ini,  cond_len,     cond_cyclic, cond_setupmeas,
                                         cond_meas, cond_latency, cond_shutdown_measure, nullptr,
                                         nullptr,   cond_shutdown, nullptr};
