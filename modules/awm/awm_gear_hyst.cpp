// Gearlookup (0x0E, a value mapped by exact match to a byte) and hysteresis (0x0F, two levels switched at two thresholds) channels.
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "awm_calc.h"
#include "awm_cond.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "syslog.h"
#include "time_util.h"

namespace {

// The two channel types here differ in where they compute. The first has no instance: each
// accepted measurement allocates its own object with a receive slot, and gear_meas refreshes that
// object's output byte when the scheduler calls it. The second computes once per channel in
// hyst_cyclic, and its measurements just receive pointers into the shared instance. In both, the
// slot lies inside the allocated object, so its request is stopped before the object is freed. The
// manager reaches either type through its entry table at the end.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

const uint8_t* bytes(const vc_cfg_t* rec) { return reinterpret_cast<const uint8_t*>(rec); }
float rec_float(const vc_cfg_t* rec, uint32_t off) { return vc_rec_field<float>(rec, off); }
uint16_t rec_u16(const vc_cfg_t* rec, uint32_t off) { return vc_rec_field<uint16_t>(rec, off); }

// A receive slot for the record's first source, requested on raster.
void slot_setup(vc_input_t& s, const vc_source_t& src, uint16_t raster) {
  // The slot is cleared before the request, since clearing it later could wipe what the request
  // stored. The NaN keeps a slot without data from looking like a real 0.
  s = {};
  s.received = NaNf;
  s.data_type = static_cast<uint8_t>(src.data_type);
  awm_man_init_data(s.raw, src.data_type);
  (void)awm_man_setup_gw_meas(&src, &s, raster);
}
// The source conversion of the received value, kept in the slot.
float slot_convert(vc_input_t& s, const vc_source_t& src) {
  s.value = static_cast<float>(awm_man_source_conv(src.conv, s.received));
  return s.value;
}

// ---- type 0x0E ----------------------------------------------------------------------
constexpr uint32_t GEAR_OUT = 1;

struct gear_obj_t {
  const vc_cfg_t* rec;
  uint32_t addr;
  uint16_t raster;
  vc_source_t src;
  vc_input_t slot;
  uint8_t keys;
  uint8_t out;
};

// The null instance also keeps the channel off the cyclic list, because the manager queues a node
// only for a non-null instance.
void* gear_ini(const vc_cfg_t*, uint16_t, uint16_t*) { return nullptr; }  // computes per measurement
uint16_t gear_len() { return GEARLOOKUP_LEN; }

void* gear_setupmeas(uint32_t addr, uint16_t raster, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  if ((addr & 0xFF) != GEAR_OUT) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0E_gearlookup_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    // With a value but no object the manager still hands out a handle, without a queue node, and
    // the requester reads error_toggle.
    return nullptr;
  }
  auto* o = new (std::nothrow) gear_obj_t{};
  if (o == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0E_gearlookup_setupmeas: mem alloc fail, VC 0x%X", addr);
    return nullptr;
  }
  o->rec = e->record;
  o->addr = addr;
  o->raster = raster;
  const uint8_t n = bytes(o->rec)[GEAR_OFF_COUNT];
  // A count above GEAR_KEYS is cut so that gear_meas stays inside the key and result arrays.
  o->keys = n > GEAR_KEYS ? GEAR_KEYS : n;
  // The default stands in the output until the first valid input arrives.
  o->out = bytes(o->rec)[GEAR_OFF_DEFAULT];
  o->src = awm_man_read_source(o->rec, VC_CFG_OFF_SOURCE);
  slot_setup(o->slot, o->src, raster);
  *value = &o->out;
  return o;
}

void gear_meas(void* object, uint32_t) {
  auto* o = static_cast<gear_obj_t*>(object);
  if (!o->slot.valid) return;  // keeps its last result
  const float x = slot_convert(o->slot, o->src);
  // The first equal key wins and there is no rounding. Keys 1, 2, 2 with results 10, 20, 30 turn
  // input 2 into 20, while 2.5 gives the default. NaN equals no key, so it gives the default too.
  uint8_t r = bytes(o->rec)[GEAR_OFF_DEFAULT];
  for (uint32_t k = 0; k < o->keys; k++) {
    if (rec_float(o->rec, GEAR_OFF_KEYS + 4 * k) == x) {
      r = bytes(o->rec)[GEAR_OFF_RESULTS + k];
      break;
    }
  }
  o->out = r;
}

uint16_t gear_latency(void*) { return 0; }

// The manager unqueues the node before this call, so gear_meas no longer runs on the object being
// deleted. A handle made for an invalid subchannel arrives here with a null object.
int gear_shutdown_measure(void* object) {
  auto* o = static_cast<gear_obj_t*>(object);
  if (o == nullptr) return 0;
  awm_man_stop_gw_meas(&o->slot);
  delete o;
  return 1;
}
int gear_shutdown(void*, vc_data_entry_t*) { return 0; }  // no instance

// ---- type 0x0F ----------------------------------------------------------------------
constexpr uint32_t HYST_OUT_LEVEL = 0, HYST_OUT_BOOL = 1;
// H_LEVEL0 and H_LEVEL1 double as indexes into level and level_truth, so they must stay 0 and 1.
enum : uint8_t { H_LEVEL0, H_LEVEL1, H_SWITCHING_ON, H_SWITCHING_OFF };

struct hyst_inst_t {
  const vc_cfg_t* rec;
  vc_source_t src;
  vc_input_t slot;
  uint8_t value[4];        // the current level in the output type
  uint8_t truth;
  uint8_t level[2][4];     // the levels of states 0 and 1 in the output type
  uint8_t level_truth[2];
  uint8_t state;
  uint32_t blocking_ms;    // application time before which nothing switches; 0 once reached
  // Milliseconds left of the running delay, meaningful only in the two switching states.
  uint32_t counter;
  float on_thr, off_thr;
  uint16_t on_delay, off_delay;
};

// Accepts only the two level states. The switching states are set without it, so the old level
// stays visible while a delay runs.
void hyst_show(hyst_inst_t& h, uint8_t state) {
  h.state = state;
  memcpy(h.value, h.level[state], sizeof h.value);
  h.truth = h.level_truth[state];
}

void* hyst_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* h = new (std::nothrow) hyst_inst_t{};
  if (h == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0F_hysteresis_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  h->rec = rec;
  const float l0 = rec_float(rec, HYST_OFF_LEVEL0), l1 = rec_float(rec, HYST_OFF_LEVEL1);
  // Converted once, saturated into the output type (NaN gives 0).
  float conv[6];
  memcpy(conv, bytes(rec) + VC_CFG_OFF_CONV, sizeof conv);
  awm_man_write_output(rec->out_type, conv, l0, h->level[H_LEVEL0]);
  awm_man_write_output(rec->out_type, conv, l1, h->level[H_LEVEL1]);
  // The larger level is the true one, judged before conversion: levels 0 and 5 give truths 0 and
  // 1, levels 5 and 0 give 1 and 0. Equal levels make level 0 true, and a NaN level makes both 0.
  h->level_truth[H_LEVEL0] = l0 >= l1 ? 1 : 0;
  h->level_truth[H_LEVEL1] = l0 < l1 ? 1 : 0;
  h->on_thr = rec_float(rec, HYST_OFF_ON_THR);
  h->off_thr = rec_float(rec, HYST_OFF_OFF_THR);
  h->on_delay = rec_u16(rec, HYST_OFF_ON_DELAY);
  h->off_delay = rec_u16(rec, HYST_OFF_OFF_DELAY);
  h->blocking_ms = rec_u16(rec, HYST_OFF_BLOCK);
  // Copies the converted levels and truths, so it has to follow their calculation.
  hyst_show(*h, bytes(rec)[HYST_OFF_INIT] != 0 ? H_LEVEL1 : H_LEVEL0);
  h->src = awm_man_read_source(rec, VC_CFG_OFF_SOURCE);
  slot_setup(h->slot, h->src, R10ms);
  *raster = R10ms;
  return h;
}

uint16_t hyst_len() { return HYST_LEN; }

// Returns false once at most one pass is left. A delay of 3 * COND_PASS_MS is reduced on the next
// two passes and ends on the third. An expired counter is not reduced further, so it cannot wrap
// below zero.
bool counting(uint32_t& counter) {
  if (counter < COND_PASS_MS + 1) return false;
  counter -= COND_PASS_MS;
  return true;
}

void hyst_cyclic(void* instance, uint32_t) {
  auto* h = static_cast<hyst_inst_t*>(instance);
  // This runs before the slot check, so the block ends even without valid input. Once cleared, the
  // clock is not read again.
  if (h->blocking_ms != 0) {
    timespec now{};
    clock_appltime(&now);
    if (timespec_to_ms(now) >= h->blocking_ms) h->blocking_ms = 0;
  }
  const bool allowed = h->blocking_ms == 0;
  if (!h->slot.valid) return;
  const float x = slot_convert(h->slot, h->src);
  switch (h->state) {
    case H_LEVEL0:
      // Written as a negation so that a NaN input counts as not above the threshold.
      if (!(x > h->on_thr)) break;
      if (h->on_delay != 0) {
        // The delay starts even during the block; only the final change of level waits for it.
        h->counter = h->on_delay;
        h->state = H_SWITCHING_ON;
      } else if (allowed) {
        hyst_show(*h, H_LEVEL1);
      }
      break;
    case H_LEVEL1:
      if (!(x < h->off_thr)) break;
      if (h->off_delay != 0) {
        h->counter = h->off_delay;
        h->state = H_SWITCHING_OFF;
      } else if (allowed) {
        hyst_show(*h, H_LEVEL0);
      }
      break;
    case H_SWITCHING_ON:
      // One valid pass not above the threshold cancels the delay, and the next crossing starts it
      // in full. Resetting the state is enough because the outputs never left level 0. If the
      // delay ends during the block, the state waits here and switches on the first allowed pass
      // still above the threshold.
      if (!(x > h->on_thr)) h->state = H_LEVEL0;
      else if (!counting(h->counter) && allowed) hyst_show(*h, H_LEVEL1);
      break;
    case H_SWITCHING_OFF:
      if (!(x < h->off_thr)) h->state = H_LEVEL1;
      else if (!counting(h->counter) && allowed) hyst_show(*h, H_LEVEL0);
      break;
    default: break;
  }
}

void* hyst_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  const uint32_t output = addr & 0xFF;
  if (output != HYST_OUT_LEVEL && output != HYST_OUT_BOOL) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0F_hysteresis_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  auto* h = static_cast<hyst_inst_t*>(e->instance);
  // The null object returned below means no measurement node is queued; hyst_cyclic alone
  // refreshes the value. Without an instance *value stays null and the manager refuses the
  // measurement.
  if (h != nullptr) *value = output == HYST_OUT_LEVEL ? static_cast<void*>(h->value) : &h->truth;
  return nullptr;
}

void hyst_meas(void*, uint32_t) {}
uint16_t hyst_latency(void*) { return 0; }
int hyst_shutdown_measure(void*) { return 0; }

int hyst_shutdown(void* instance, vc_data_entry_t*) {
  auto* h = static_cast<hyst_inst_t*>(instance);
  if (h == nullptr) return 0;
  awm_man_stop_gw_meas(&h->slot);
  delete h;
  return 1;
}
}  // namespace

vc_input_t* awm_0x0E_test_slot(void* object) { return object != nullptr ? &static_cast<gear_obj_t*>(object)->slot : nullptr; }
vc_input_t* awm_0x0F_test_slot(void* instance) {
  return instance != nullptr ? &static_cast<hyst_inst_t*>(instance)->slot : nullptr;
}
uint32_t awm_0x0F_test_state(const void* instance) {
  return instance != nullptr ? static_cast<const hyst_inst_t*>(instance)->state : 0;
}

const awm_entry_t entry_0x0E_gearlookup = {gear_ini,  gear_len,     nullptr, gear_setupmeas,
                                           gear_meas, gear_latency, gear_shutdown_measure, nullptr,
                                           nullptr,   gear_shutdown, nullptr};
const awm_entry_t entry_0x0F_hysteresis = {hyst_ini,  hyst_len,     hyst_cyclic, hyst_setupmeas,
                                           hyst_meas, hyst_latency, hyst_shutdown_measure, nullptr,
                                           nullptr,   hyst_shutdown, nullptr};
