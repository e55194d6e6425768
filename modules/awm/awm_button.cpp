// Group adjustment channels (0x13): an edge of the trigger starts the offset adjustment of up to 16 channels; the button input all three types share.
#include "awm_button.h"

#include <cmath>
#include <limits>
#include <new>

#include "awm_adjust.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_upn.h"
#include "syslog.h"
#include "time_util.h"

// Turns a measured trigger signal into button levels and edges and uses them to start adjustments.
// grpadj_ini allocates the instance and opens the trigger, grpadj_cyclic evaluates it on the 10 ms
// raster, and adjust_all passes the listed channels to awm_man_trigger_adjust. The measurement is
// given the address of the slot inside the button, so a button must not move or be freed between
// button_open and button_close.
void button_open(button_t* b, const vc_cfg_t* rec, uint32_t off) {
  b->src = awm_man_read_source(rec, off);
  b->slot.received = std::numeric_limits<float>::quiet_NaN();
  b->slot.data_type = static_cast<uint8_t>(b->src.data_type);
  awm_man_init_data(b->slot.raw, b->src.data_type);
  awm_man_quant2fact_offs(b->src.conv, &b->lin);
  if (b->src.addr != 0) (void)awm_man_setup_gw_meas(&b->src, &b->slot, R10ms);
}

void button_close(button_t* b) { awm_man_stop_gw_meas(&b->slot); }

// With factor 0.5 and offset 10, a received 4 gives 12; without a conversion the received value is
// used as it is.
double button_value(const button_t* b) {
  const double x = b->slot.received;
  return b->lin.convert ? x * b->lin.factor + b->lin.offset : x;
}

uint8_t button_is_pressed(const button_t* b) {
  return awm_upn_sat(button_value(b), INT32_MIN, INT32_MAX) != 0 ? 1 : 0;
}

// The first valid value only arms the button and sets the level, so a button already pressed at
// start gives no edge. With rise set, the levels 0, 1, 1, 0 give one edge, at the second value.
bool button_edge(button_t* b, bool rise, bool fall) {
  if (!b->slot.valid) return false;
  const uint8_t cur = button_is_pressed(b);
  const bool edge = b->armed && ((rise && cur && !b->previous) || (fall && !cur && b->previous));
  b->armed = 1;
  b->previous = b->pressed = cur;
  return edge;
}

int64_t button_app_ms() {
  timespec t;
  clock_appltime(&t);
  return timespec_to_ms(t);
}

namespace {
struct grpadj_inst_t {
  const vc_cfg_t* rec;
  button_t trigger;
  uint16_t edge;
  uint8_t late;   // the application has run long enough: latched
  uint8_t state;  // output 0
};

// Entries at or above AWM_CHANNELS are passed over, and awm_man_trigger_adjust ignores channels
// that are not idle or have no record.
void adjust_all(const vc_cfg_t* rec) {
  for (uint32_t k = 0; k < GRPADJ_CHANNELS; k++) {
    const uint16_t ch = vc_rec_field<uint16_t>(rec, GRPADJ_OFF_CHANNELS + 2 * k);
    if (ch < AWM_CHANNELS) awm_man_trigger_adjust(ch);
  }
}

void* grpadj_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* g = new (std::nothrow) grpadj_inst_t{};
  if (g == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x13_grpadj2_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  g->rec = rec;
  g->edge = vc_rec_field<uint16_t>(rec, GRPADJ_OFF_EDGE);
  for (uint32_t k = 0; k < GRPADJ_CHANNELS; k++) {
    // A wrong channel number is only logged; the group still runs with its other channels.
    const uint16_t ch = vc_rec_field<uint16_t>(rec, GRPADJ_OFF_CHANNELS + 2 * k);
    if (ch != GRPADJ_UNUSED && ch >= AWM_CHANNELS)
      syslogx(AWM_PRIO_ERROR, "awm_0x13_grpadj2_ini: VC %u lists channel %u (>= %u), skipped", chan, ch,
              AWM_CHANNELS);
  }
  button_open(&g->trigger, rec, GRPADJ_OFF_TRIGGER);
  *raster = R10ms;
  return g;
}

uint16_t grpadj_len() { return GRPADJ_LEN; }

void grpadj_cyclic(void* instance, uint32_t) {
  auto* g = static_cast<grpadj_inst_t*>(instance);
  button_t& t = g->trigger;
  if (!t.slot.valid) {
    // Disarming makes the first valid value after a gap a new starting level, not an edge.
    t.armed = 0;
    g->state = 0;
    return;
  }
  // Edge code 0 reacts to pressing, 1 to releasing and 2 to both; with other codes no edge is
  // reported.
  const bool edge = button_edge(&t, g->edge == 0 || g->edge == 2, g->edge == 1 || g->edge == 2);
  g->state = t.pressed;
  // Once latched, the clock is not read again.
  if (!g->late && button_app_ms() > GRPADJ_AFTER_MS) g->late = 1;
  // button_edge has already taken over the new level, so an edge that comes too early is lost, not
  // postponed.
  if (edge && g->late) adjust_all(g->rec);
}

void* grpadj_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* g = static_cast<grpadj_inst_t*>(e->instance);
  // The low byte of the address selects the subchannel, and only 0 exists. Other requests are
  // pointed at error_toggle.
  if ((addr & 0xFF) != 0) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x13_grpadj2_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  // Without an instance *value is left as the caller set it.
  if (g != nullptr) *value = &g->state;
  return nullptr;
}

void grpadj_meas(void*, uint32_t) {}
uint16_t grpadj_latency(void*) { return 0; }
int grpadj_shutdown_measure(void*) { return 0; }

// The channel's own request cell starts the same adjustments at once.
int grpadj_adjustment(vc_data_entry_t* e, uint16_t, float, uint16_t) {
  if (e == nullptr || e->record == nullptr) return 0;
  // Works from the record alone, so neither the trigger nor the GRPADJ_AFTER_MS wait matters here.
  adjust_all(e->record);
  return 1;
}

int grpadj_shutdown(void* instance, vc_data_entry_t*) {
  auto* g = static_cast<grpadj_inst_t*>(instance);
  if (g == nullptr) return 0;
  // The measurement must be stopped before the slot it was given is freed with the instance.
  button_close(&g->trigger);
  delete g;
  return 1;
}
}  // namespace

vc_input_t* awm_0x13_test_slot(void* instance) {
  return instance != nullptr ? &static_cast<grpadj_inst_t*>(instance)->trigger.slot : nullptr;
}

const awm_entry_t entry_0x13_grpadj2 = {grpadj_ini,        grpadj_len,     grpadj_cyclic,           grpadj_setupmeas,
                                        grpadj_meas,       grpadj_latency, grpadj_shutdown_measure, nullptr,
                                        grpadj_adjustment, grpadj_shutdown, nullptr};
