// Sensor type 0x14: a network value with an adjustable offset; the instance keeps the value the adjustment samples.
#include <cstring>
#include <new>

#include "awm_man.h"
#include "awm_sensor.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
// Delivers a network value with an adjustable offset through two separate readers of the same
// source. The channel's instance, opened by adj_ini and refreshed by adj_cyclic, keeps the
// converted value that awm_0x14_adjust_get_raw returns. Each measurement opened by adj_setupmeas
// has its own slot, and adj_meas adds offset, limits and output conversion. adj_adjustment links
// the two by storing the offset in the channel's adjustment record, which adj_meas reads on each
// pass.
float f32_at(const void* rec, uint32_t off) {
  float v;
  memcpy(&v, static_cast<const uint8_t*>(rec) + off, sizeof v);
  return v;
}

// The channel's instance on raster 3: the source as the adjustment samples it.
struct adj_inst_t {
  const vc_cfg_t* rec;
  vc_source_t src;
  vc_input_t in;
  // Holds no offset, so an adjustment computed from it does not build on an earlier one.
  float value;
};
// One measurement: its own receive slot on its raster.
struct adj_obj_t {
  const vc_cfg_t* rec;
  uint32_t addr;
  uint16_t raster, code;
  vc_source_t src;
  vc_input_t in;
  // May be null; the measurement then runs with offset 0.
  adjust_data_t* adj;
  uint8_t value[4];
};

void open_source(const vc_cfg_t* rec, vc_source_t* src, vc_input_t* in, uint16_t raster) {
  *src = awm_man_read_source(rec, SENS_OFF_SOURCE);
  // Type and initial data are set before the slot is handed over.
  in->data_type = static_cast<uint8_t>(src->data_type);
  awm_man_init_data(in->raw, src->data_type);
  // Without a source address nothing is opened, and the zeroed slot stays invalid and reads as
  // -1.0.
  if (src->addr != 0) (void)awm_man_setup_gw_meas(src, in, raster);
}

void* adj_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* i = new (std::nothrow) adj_inst_t{};
  if (i == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x14_adjust_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  i->rec = rec;
  // The instance's slot is opened on the raster the caller passes in, which is left unchanged.
  open_source(rec, &i->src, &i->in, *raster);
  return i;
}

uint16_t adj_len() { return ADJUST_LEN; }

void adj_cyclic(void* instance, uint32_t) {
  auto* i = static_cast<adj_inst_t*>(instance);
  // While the slot is not valid this stores -1.0, so the last good value is not held.
  i->value = i->in.value = sens_source_value(&i->in, i->src.conv);
}

void* adj_setupmeas(uint32_t addr, uint16_t raster, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  // *value is left untouched on this and the next failure.
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* o = new (std::nothrow) adj_obj_t{};
  if (o == nullptr) return nullptr;
  const auto chan = static_cast<uint16_t>(addr >> VC_ADDR_CHAN_SHIFT & VC_ADDR_CHAN_MASK);
  o->rec = e->record;
  o->addr = addr;
  o->raster = raster;
  o->code = awm_man_get_adc_chan(chan);
  o->adj = awm_man_get_adj_data(awm_man_get_adj_idx(chan));
  // A slot of its own lets the measurement run on another raster than the instance.
  open_source(o->rec, &o->src, &o->in, raster);
  *value = o->value;
  return o;
}

// Output 0 only: every other output keeps its 0.
void adj_meas(void* object, uint32_t) {
  auto* o = static_cast<adj_obj_t*>(object);
  if ((o->addr & 0xFF) != 0) return;
  const float x = o->in.value = sens_source_value(&o->in, o->src.conv);
  double v = x + (o->adj != nullptr ? o->adj->offset : 0.0f);
  const double upper = f32_at(o->rec, ADJUST_OFF_UPPER), lower = f32_at(o->rec, ADJUST_OFF_LOWER);
  if (v > upper) v = upper;
  // Applied after the upper limit, so the lower one wins if they are crossed.
  if (v < lower) v = lower;
  const float* c = o->rec->conv;
  // The rational form is evaluated in full from the record on each pass, with no copy taken at
  // setup.
  const double raw = (c[0] * v * v + c[1] * v + c[2]) / (c[3] * v * v + c[4] * v + c[5]);
  sens_write_raw(o->rec->out_type, raw, v, o->value);
}

uint16_t adj_latency(void* object) {
  return object != nullptr ? awm_man_gw_get_latency(&static_cast<adj_obj_t*>(object)->in) : 0;
}

int adj_shutdown_measure(void* object) {
  auto* o = static_cast<adj_obj_t*>(object);
  if (o == nullptr) return 0;
  // The slot is part of the object, so the subscription has to end before the delete.
  awm_man_stop_gw_meas(&o->in);
  delete o;
  return 1;
}

int adj_adjustment(vc_data_entry_t* e, uint16_t chan, float mean, uint16_t request) {
  if (request != ADJ_REQ_OFFSET || e == nullptr || e->record == nullptr) return 0;
  adjust_data_t* adj = awm_man_get_adj_data(awm_man_get_adj_idx(chan));
  if (adj == nullptr) {
    syslogx(AWM_PRIO_ERROR, "awm_0x14_adjust_adjustment: adjData NULL");
    return 0;
  }
  // This type has no board input to fall back on, so a channel without a source address cannot be
  // adjusted.
  if (awm_man_read_source(e->record, SENS_OFF_SOURCE).addr == 0) {
    syslogx(AWM_PRIO_ERROR, "awm_0x14_curve_adjustment: tried offset adjustment on TypII-AWM");
    return 0;
  }
  // The mean is already a physical value, so no curve or scaling is applied: target 50 from the
  // active page and mean 48.5 give offset 1.5.
  adj->offset = f32_at(reinterpret_cast<const uint8_t*>(e->record) + seramActiveOffset.load(), VC_CFG_OFF_ADJ_TARGET) -
                mean;
  syslogx(AWM_PRIO_INFO, "awm_0x14_adjust_adjustment: offset adjustment value: %f", static_cast<double>(adj->offset));
  return 1;
}

int adj_shutdown(void*, vc_data_entry_t*) { return 1; }
}  // namespace

float awm_0x14_adjust_get_raw(uint16_t chan) {
  const vc_data_entry_t* e = awm_man_get_cfg_by_chan(chan);
  const auto* i = e != nullptr ? static_cast<const adj_inst_t*>(e->instance) : nullptr;
  // The type is checked before the instance is read, because another module's instance would have
  // a different layout.
  return i != nullptr && e->record != nullptr && e->record->type == 0x14 ? i->value : 0.0f;
}

const awm_entry_t entry_0x14_adjust = {adj_ini,     adj_len,      adj_cyclic,           adj_setupmeas,
                                       adj_meas,    adj_latency,  adj_shutdown_measure, nullptr,
                                       adj_adjustment, adj_shutdown, awm_0x14_adjust_get_raw};
