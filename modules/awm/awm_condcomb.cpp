// Condcomb channels (0x0D): sixteen sign conditions as the OR of four AND-groups, with output shaping.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "awm_cond.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "syslog.h"

namespace {

// Combines sixteen network signals into one switching output every 10 ms. The start function
// copies the shaping parameters from the record and requests all signals; each cyclic pass turns a
// signal into a condition (greater than zero, optionally inverted), ANDs the four of a group and
// ORs the groups. The result goes through awm_cond_shape, whose output byte is what measurements
// read by pointer, so they need no objects of their own.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t OUT_BYTE = 1;

struct condcomb_inst_t {
  const vc_cfg_t* rec;
  vc_input_t slot[CONDCOMB_CONDS];  // condition c of group g at 4g + c
  uint8_t last[CONDCOMB_CONDS];     // the last result of each condition
  // Bit k inverts condition k: 0x0020 inverts condition 5, the second one of group 1.
  uint16_t invert;
  awm_cond_shape_t shape;
};

uint16_t rec_u16(const vc_cfg_t* rec, uint32_t off) { return vc_rec_field<uint16_t>(rec, off); }

void* condcomb_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* c = new (std::nothrow) condcomb_inst_t{};
  if (c == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0D_condcomb_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  c->rec = rec;
  c->invert = rec_u16(rec, CONDCOMB_OFF_INVERT);
  c->shape.on_time = rec_u16(rec, CONDCOMB_OFF_ON);
  c->shape.off_time = rec_u16(rec, CONDCOMB_OFF_OFF);
  c->shape.mode = reinterpret_cast<const uint8_t*>(rec)[CONDCOMB_OFF_MODE];
  for (uint32_t k = 0; k < CONDCOMB_CONDS; k++) {
    // The sources carry no conversion that the evaluation uses: only address and data type.
    vc_source_t src{};
    // The record holds two parallel tables, four bytes per address and two bytes per data type,
    // both indexed by k.
    memcpy(&src.addr, reinterpret_cast<const uint8_t*>(rec) + CONDCOMB_OFF_ADDR + 4 * k, sizeof src.addr);
    src.data_type = rec_u16(rec, CONDCOMB_OFF_DTYPE + 2 * k);
    vc_input_t& s = c->slot[k];
    s.received = NaNf;  // until the first value arrives; a refused source never delivers
    // Unknown types are mapped to VC_DT_COUNT before narrowing; a bare cast would turn 0x0101 into
    // the valid-looking code 1.
    s.data_type = static_cast<uint8_t>(src.data_type < VC_DT_COUNT ? src.data_type : uint16_t{VC_DT_COUNT});
    awm_man_init_data(s.raw, src.data_type);
    (void)awm_man_setup_gw_meas(&src, &s, R10ms);
  }
  *raster = R10ms;
  return c;
}

uint16_t condcomb_len() { return CONDCOMB_LEN; }

void condcomb_cyclic(void* instance, uint32_t) {
  auto* c = static_cast<condcomb_inst_t*>(instance);
  uint8_t bits = 0;
  for (uint32_t g = 0; g < CONDCOMB_GROUPS; g++) {
    // The AND starts from 1, so a group without a single delivered signal would count as true. The
    // used flag keeps such a group out of the OR; a signal that never arrived is likewise ignored
    // within its group.
    uint8_t group = 1;
    bool used = false;
    for (uint32_t k = 4 * g; k < 4 * g + 4; k++) {
      const vc_input_t& s = c->slot[k];
      if (s.valid) {
        uint8_t cond = s.received > 0.0f ? 1 : 0;
        if ((c->invert >> k & 1u) != 0) cond ^= 1;
        c->last[k] = cond;
        group &= cond;
        used = true;
      } else if (!std::isnan(s.received)) {  // delivered before, failed since: its last result
        group &= c->last[k];
        used = true;
      }
    }
    if (used) bits |= group;
  }
  (void)awm_cond_shape(&c->shape, bits, COND_PASS_MS, COND_PASS_MS);
}

void* condcomb_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  if ((addr & 0xFF) != OUT_BYTE) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0D_condcomb_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  auto* c = static_cast<condcomb_inst_t*>(e->instance);
  // The pointer leads into the instance, where each cyclic pass refreshes the byte.
  if (c != nullptr) *value = &c->shape.out;
  return nullptr;
}

void condcomb_meas(void*, uint32_t) {}
uint16_t condcomb_latency(void*) { return 0; }
int condcomb_shutdown_measure(void*) { return 0; }

int condcomb_shutdown(void* instance, vc_data_entry_t*) {
  auto* c = static_cast<condcomb_inst_t*>(instance);
  if (c == nullptr) return 0;
  // The slots are part of the instance, so their requests must end before it is deleted.
  for (vc_input_t& s : c->slot) awm_man_stop_gw_meas(&s);
  delete c;
  return 1;
}
}  // namespace

vc_input_t* awm_0x0D_test_slot(void* instance, uint32_t k) {
  return instance != nullptr && k < CONDCOMB_CONDS ? &static_cast<condcomb_inst_t*>(instance)->slot[k] : nullptr;
}

const awm_entry_t entry_0x0D_condcomb = {condcomb_ini,  condcomb_len,     condcomb_cyclic, condcomb_setupmeas,
                                         condcomb_meas, condcomb_latency, condcomb_shutdown_measure, nullptr,
                                         nullptr,       condcomb_shutdown, nullptr};
