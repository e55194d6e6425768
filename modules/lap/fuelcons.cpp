// Fuel consumption channels (0x0A): factors and inputs into the model's fuel step, its figures into subchannels, totals into element 6.
#include "fuelcons.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "application_vkt.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "lap_util.h"
#include "nvram_dbs.h"
#include "power.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
enum fc_slot_t : uint32_t { SL_RESET, SL_FUEL, SL_COUNT };

struct fc_inst_t {
  const vc_cfg_t* rec;
  vc_input_t slot[SL_COUNT];
  uint16_t board_code;
  uint16_t cons, lap, lapold;
  int16_t rem;
  uint16_t total, laprem;
  vc_source_t src[SL_COUNT];
  uint8_t reset_mode;
  lap_level_input_t reset;
};

std::atomic<fc_inst_t*> g_inst{nullptr};
// 1 from a completed fc_ini until fc_shutdown; while it is set a second fc_ini is refused, because
// g_inst and g_nv exist only once.
std::atomic<int> g_state{0};
std::atomic<uint8_t> g_laptrigger{0};
bool g_nv_err_prev = false;
// Element 6's image: the model's fueltotal and fuelcons point here once the module exists.
fuelcons_nv_t g_nv{};

template <class T>
T rec_at(const fc_inst_t* f, uint32_t off) {
  return vc_rec_field<T>(f->rec, off);
}
uint8_t inactive_level() { return FC_SIG_ACT_LVL == 0 ? 1 : 0; }

void request(fc_inst_t* f, uint32_t k) {
  vc_input_t& s = f->slot[k];
  const vc_source_t& src = f->src[k];
  s.received = -1.0f;
  // Types beyond the known range collapse to VC_DT_COUNT before narrowing; a plain cast would turn
  // 257 into 1, which could pass for another type.
  s.data_type = static_cast<uint8_t>(src.data_type < VC_DT_COUNT ? src.data_type : uint16_t{VC_DT_COUNT});
  awm_man_init_data(s.raw, src.data_type);
  (void)awm_man_setup_gw_meas(&src, &s, R10ms);
}

void signal_page_params(const vc_cfg_t* rec) {
  sb_fuel_adaption_factor_vkt = vc_rec_field<float>(rec, FC_OFF_ADAPTION);
  sb_fuel_correction_factor_vkt = vc_rec_field<float>(rec, FC_OFF_CORRECTION);
  sb_fuel_tank_capacity_vkt = vc_rec_field<float>(rec, FC_OFF_TANK);
  sb_fuel_target_lap_cons_vkt = vc_rec_field<float>(rec, FC_OFF_TARGET);
  sb_fuel_input_mode_vkt = vc_rec_field<uint16_t>(rec, FC_OFF_INPUT_MODE);
  sb_fuel_lap_remaining_mode_vkt = vc_rec_field<uint16_t>(rec, FC_OFF_LAPREM_MODE);
}

void* fc_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  if (g_state.load() != 0) {
    syslogx(AWM_PRIO_ERROR, "awm_0x0A_fuelcons_ini called more than one time!");
    return nullptr;
  }
  *raster = R10ms;
  signal_page_params(rec);
  auto* f = new (std::nothrow) fc_inst_t{};
  if (f == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0A_fuelcons_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  f->rec = rec;
  f->src[SL_RESET] = awm_man_read_source(rec, FC_OFF_RESET_SRC);
  f->src[SL_FUEL] = awm_man_read_source(rec, FC_OFF_FUEL_SRC);
  f->reset_mode = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_RESET_MODE));
  if (f->reset_mode == FC_RESET_BY_INPUT) {
    if (f->src[SL_RESET].addr != 0) request(f, SL_RESET);
    else f->board_code = awm_man_get_adc_chan(chan);
  }
  if (f->src[SL_FUEL].addr != 0) request(f, SL_FUEL);
  ADAPTION_FACTOR = rec_at<float>(f, FC_OFF_ADAPTION);
  CORRECTION_FACTOR = rec_at<float>(f, FC_OFF_CORRECTION);
  TANK_CAPACITY = rec_at<float>(f, FC_OFF_TANK);
  TARGET_LAP_CONS = rec_at<float>(f, FC_OFF_TARGET);
  fuelcons_nv_t nv{};
  // A short read or a NaN in either figure discards both, and zeros are written back for the next
  // start. A NaN let through would survive every later addition.
  if (nvram_dbs_read(nvram_fuelcons, 0, &nv, sizeof nv) != static_cast<int>(sizeof nv) || std::isnan(nv.total) ||
      std::isnan(nv.cons)) {
    nv = {0.0f, 0.0f};
    (void)nvram_dbs_write(nvram_fuelcons, 0, &nv, sizeof nv);
    syslogx(AWM_PRIO_ERROR, "awm_0x0A_fuelcons_ini: repaired nv object");
  }
  FC_SIG_ACT_LVL = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_ACT_LVL));
  LAP_REMAINING_MODE = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_LAPREM_MODE));
  FUEL_RESET_MODE = f->reset_mode;
  // Clears only the consumption; the total carries on from the stored record. This comes after the
  // repair and before the copies below, so g_nv and the INIT values agree.
  if (f->reset_mode == FC_RESET_AT_START) nv.cons = 0.0f;
  g_nv = nv;
  FUELCONS_INIT = nv.cons;
  FUELTOTAL_INIT = nv.total;
  // From here the model writes straight into g_nv, which fc_cyclic stores. g_nv is static, so
  // these pointers stay valid after the instance is deleted.
  fuelcons = &g_nv.cons;
  fueltotal = &g_nv.total;
  FUEL_INPUT_MODE = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_INPUT_MODE));
  MACRO_FUELTOTAL_SET = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_MACRO_TOTAL));
  MACRO_FUELCONS_SET = static_cast<uint8_t>(rec_at<uint16_t>(f, FC_OFF_MACRO_CONS));
  // Published last, since a non-null g_inst lets the getters read the sources and settings filled
  // in above.
  g_inst = f;
  g_state = 1;
  return f;
}

uint16_t fc_len() { return FUELCONS_LEN; }

void fc_cyclic(void* instance, uint32_t) {
  auto* f = static_cast<fc_inst_t*>(instance);
  if (f == nullptr) return;
  MACRO_FUELTOTAL_SET = lap_active_level(f->rec, FC_OFF_MACRO_TOTAL);
  MACRO_FUELCONS_SET = lap_active_level(f->rec, FC_OFF_MACRO_CONS);
  // One copy feeds both the subchannels and the stored record, so a model step in between cannot
  // make them differ.
  const fuelcons_nv_t nv = g_nv;
  // Most figures are scaled by 100, so 12.5 becomes 1250 and uint16_t reaches 655.35. The total is
  // scaled by 10, giving 125 for 12.5 and reaching 6553.5. The remaining fuel is signed to show
  // negative values.
  f->cons = lap_sat<uint16_t>(nv.cons * 100.0);
  f->lap = lap_sat<uint16_t>(fuellap * 100.0);
  f->lapold = lap_sat<uint16_t>(fuellapold * 100.0);
  f->rem = lap_sat<int16_t>(fuelrem * 100.0);
  f->total = lap_sat<uint16_t>(nv.total * 10.0);
  f->laprem = lap_sat<uint16_t>(laprem * 100.0);
  const bool failed = nvram_dbs_write(nvram_fuelcons, 0, &nv, sizeof nv) != static_cast<int>(sizeof nv);
  // Logged only when a good write is followed by a failing one; a lasting failure would otherwise
  // repeat the message in each cycle.
  if (failed && !g_nv_err_prev) syslogx(AWM_PRIO_ERROR, "awm_0x0A_fuelcons_cyclicCall: error nv_write");
  g_nv_err_prev = failed;
  sb_fuelcons_vkt = f->cons;
  sb_fuellap_vkt = f->lap;
  sb_fuellapold_vkt = f->lapold;
  sb_fuelrem_vkt = static_cast<uint16_t>(f->rem);
  sb_fueltotal_vkt = f->total;
  sb_fuel_laprem_vkt = f->laprem;
}

// The return value is nullptr on success and failure alike; the result is *value, which points at
// error_toggle unless the low address byte, 1 to 6, picks a figure.
void* fc_setupmeas(uint32_t addr, uint16_t, void** value) {
  *value = &error_toggle;
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  auto* f = e != nullptr ? static_cast<fc_inst_t*>(e->instance) : nullptr;
  void* p = nullptr;
  if (f != nullptr) {
    switch (addr & 0xFF) {
      case 1: p = &f->cons; break;
      case 2: p = &f->lap; break;
      case 3: p = &f->lapold; break;
      case 4: p = &f->rem; break;
      case 5: p = &f->total; break;
      case 6: p = &f->laprem; break;
      default: break;
    }
  }
  if (p == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x0A_fuelcons_setupmeas: invalid subchannel measurement request");
    return nullptr;
  }
  *value = p;
  return nullptr;
}

void fc_meas(void*, uint32_t) {}
uint16_t fc_latency(void*) { return 0; }
int fc_shutdown_measure(void*) { return 0; }

// Withdraws g_inst first so that new getter calls find no instance, then stops the gateway inputs
// that were given slot addresses, and only then frees the memory. Clearing g_state last lets
// fc_ini run again.
int fc_shutdown(void* instance, vc_data_entry_t*) {
  auto* f = static_cast<fc_inst_t*>(instance);
  if (f == nullptr) return 0;
  fc_inst_t* expected = f;
  (void)g_inst.compare_exchange_strong(expected, nullptr);
  for (vc_input_t& s : f->slot) awm_man_stop_gw_meas(&s);
  delete f;
  g_state = 0;
  return 1;
}

bool running() { return !AWM_sched_STOP.load(std::memory_order_relaxed); }
}  // namespace

const awm_entry_t entry_0x0A_fuelcons = {fc_ini,     fc_len,     fc_cyclic,           fc_setupmeas,
                                         fc_meas,    fc_latency, fc_shutdown_measure, nullptr,
                                         nullptr,    fc_shutdown, nullptr};

// Gives the inactive level, the inverse of FC_SIG_ACT_LVL, without an instance, with the scheduler
// stopped or in another reset mode, so none of these reads as a reset.
uint8_t awm_0x0A_fuelcons_getReset() {
  fc_inst_t* f = g_inst.load();
  if (f == nullptr || !running() || f->reset_mode != FC_RESET_BY_INPUT) return inactive_level();
  return lap_level_input(f->src[SL_RESET], f->slot[SL_RESET], rec_at<float>(f, FC_OFF_RESET_THRESH), f->board_code,
                         &f->reset, inactive_level());
}

// Without an instance, a running scheduler, a source address or a valid input the result is 0, and
// the received value is not converted.
float awm_0x0A_fuelcons_getFuel() {
  fc_inst_t* f = g_inst.load();
  if (f == nullptr || !running() || f->src[SL_FUEL].addr == 0) return 0.0f;
  vc_input_t& s = f->slot[SL_FUEL];
  if (!s.valid) return 0.0f;
  const float v = static_cast<float>(awm_man_source_conv(f->src[SL_FUEL].conv, s.received));
  s.value = v;
  return v;
}

// Reads and clears in one atomic step, so a trigger set just afterwards stays for the next call;
// several triggers before a read count as one.
uint8_t awm_0x0A_fuelcons_getLaptrigger() { return g_laptrigger.exchange(0); }

float awm_0x0A_fuelcons_setLaptrigger() {
  if (g_inst.load() == nullptr) return 0.0f;
  g_laptrigger = 1;
  return fuellap;
}

int awm_0x0A_test_state() { return g_state.load(); }
vc_input_t* awm_0x0A_test_slot(uint32_t k) {
  fc_inst_t* f = g_inst.load();
  return f != nullptr && k < SL_COUNT ? &f->slot[k] : nullptr;
}
