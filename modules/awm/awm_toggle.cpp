// Toggle switch channels (0x15): a position 1..max stepped by up and down edges, wrapping or stopping, kept in its persistent record.
#include <new>

#include "awm_button.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_upn.h"
#include "nvram_dbs.h"
#include "power.h"
#include "syslog.h"

namespace {
// A position is held in one byte of the instance, which is both the measured output and what is
// written to the persistent record. Ini reads it back, and each cyclic pass first settles the
// number of positions, then cuts the position to it, applies the up and down edges and writes the
// record only if the position changed. The number comes either from the configuration or from a
// live count source. Setupmeas returns pointers into the instance, so the address of an instance
// must stay fixed until shutdown.
struct toggle_inst_t {
  const vc_cfg_t* rec;
  button_t up, down, count;
  uint8_t positions;  // without a count source
  uint8_t use_fixed;  // no count source
  uint8_t wrap, edge_up, edge_down;
  uint16_t instance;
  uint8_t position;   // output 0, 1..255
};

void store(const toggle_inst_t* t, const char* what) {
  if (nvram_dbs_write(nvram_toggle_Elem, t->instance, &t->position, 1) != 1)
    syslogx(AWM_PRIO_ERROR, "%s: could not write switch position %d", what, t->instance);
}

void* toggle_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  // The record index is configured, not derived from the channel order, so two channels with the
  // same number share one stored position.
  const uint16_t instance = vc_rec_field<uint16_t>(rec, TOGGLE_OFF_INSTANCE);
  if (instance >= TOGGLE_INSTANCES) {
    syslogx(AWM_PRIO_ERROR,
            "awm_0x15_toggle_ini(): Configured more than the allowed instances of the toggle switch AWM (%d of max %d).",
            instance, TOGGLE_INSTANCES);
    return nullptr;
  }
  auto* t = new (std::nothrow) toggle_inst_t{};
  if (t == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x15_toggle_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(rec);
  t->rec = rec;
  t->instance = instance;
  t->positions = b[TOGGLE_OFF_POSITIONS];
  t->wrap = b[TOGGLE_OFF_WRAP];
  t->edge_up = b[TOGGLE_OFF_EDGE_UP];
  t->edge_down = b[TOGGLE_OFF_EDGE_DOWN];
  button_open(&t->up, rec, TOGGLE_OFF_UP);
  button_open(&t->down, rec, TOGGLE_OFF_DOWN);
  button_open(&t->count, rec, TOGGLE_OFF_COUNT);
  // A source address of 0 means that no count channel is configured, and the fixed number applies.
  t->use_fixed = t->count.src.addr == 0 ? 1 : 0;
  if (nvram_dbs_read(nvram_toggle_Elem, instance, &t->position, 1) != 1) {
    syslogx(AWM_PRIO_ERROR, "awm_0x15_toggle_ini: could not read switch position %d", instance);
    // The default is written at once so that the next start finds a readable record.
    t->position = 1;
    store(t, "awm_0x15_toggle_ini");
  } else if (t->position == 0) {
    // This correction is made in memory only; the record follows with the next change of position.
    t->position = 1;  // no such position
  }
  *raster = R10ms;
  return t;
}

uint16_t toggle_len() { return TOGGLE_LEN; }

void toggle_cyclic(void* instance, uint32_t) {
  auto* t = static_cast<toggle_inst_t*>(instance);
  if (!power_getPwrGood() || button_app_ms() <= BUTTON_QUIET_MS) return;
  // Compared at the end, so that several changes in one pass cost at most one write.
  const uint8_t was = t->position;
  // Until the count source delivers a valid value the full range applies, which keeps a restored
  // position from being cut too early.
  uint32_t max = TOGGLE_MAX_POSITIONS;
  if (t->use_fixed) {
    // A stored count of 0 would leave no position at all.
    max = t->positions != 0 ? t->positions : 1;
  } else if (t->count.slot.valid) {
    max = static_cast<uint32_t>(awm_upn_sat(button_value(&t->count), 1, TOGGLE_MAX_POSITIONS));
  }
  // Cutting before the edges makes a step start from a position that exists: at 7 with 4
  // positions, a down edge gives 3, whereas 6 cut afterwards would give 4.
  if (t->position > max) t->position = static_cast<uint8_t>(max);
  // With 4 positions, an up edge at 4 goes to 1 when wrapping and stays at 4 otherwise.
  if (button_edge(&t->up, t->edge_up == 1, t->edge_up == 0)) {
    if (t->position < max) t->position++;
    else if (t->wrap) t->position = 1;
  }
  // Up and down in the same pass cancel out in mid-range: 2 becomes 3, then 2 again, and nothing
  // is written.
  if (button_edge(&t->down, t->edge_down == 1, t->edge_down == 0)) {
    if (t->position != 1) t->position--;
    else if (t->wrap) t->position = static_cast<uint8_t>(max);
  }
  if (t->position > max) t->position = static_cast<uint8_t>(max);
  if (t->position != was) store(t, "awm_0x15_toggle_cyclicCall");
}

void* toggle_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* t = static_cast<toggle_inst_t*>(e->instance);
  const uint32_t out = addr & 0xFF;
  // The low byte of the address selects the output; an unknown one is pointed at error_toggle,
  // while a missing instance leaves *value as it was.
  if (out > TOGGLE_OUT_DOWN) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x15_toggle_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  if (t == nullptr) return nullptr;
  *value = out == TOGGLE_OUT_POSITION ? &t->position : out == TOGGLE_OUT_UP ? &t->up.pressed : &t->down.pressed;
  return nullptr;
}

void toggle_meas(void*, uint32_t) {}
uint16_t toggle_latency(void*) { return 0; }
int toggle_shutdown_measure(void*) { return 0; }

int toggle_shutdown(void* instance, vc_data_entry_t*) {
  auto* t = static_cast<toggle_inst_t*>(instance);
  if (t == nullptr) return 0;
  // The slots live inside the instance, so closing comes before delete.
  button_close(&t->up);
  button_close(&t->down);
  button_close(&t->count);
  delete t;
  return 1;
}
}  // namespace

vc_input_t* awm_0x15_test_slot(void* instance, uint32_t k) {
  auto* t = static_cast<toggle_inst_t*>(instance);
  if (t == nullptr || k > 2) return nullptr;
  return k == 0 ? &t->up.slot : k == 1 ? &t->down.slot : &t->count.slot;
}

const awm_entry_t entry_0x15_toggle = {toggle_ini,  toggle_len,     toggle_cyclic,           toggle_setupmeas,
                                       toggle_meas, toggle_latency, toggle_shutdown_measure, nullptr,
                                       nullptr,     toggle_shutdown, nullptr};
