// The virtual-channel record head, the operations of a module type and the table of module types by type code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "awm_config.h"

// The head every virtual-channel record starts with (the type's body and the footer follow).
struct vc_cfg_t {
  uint16_t tag;          // VC_CFG_TAG
  uint16_t length;       // whole record, tag and footer included
  uint16_t type;         // awm_type_t
  uint16_t adj_request;  // read on the active page
  uint16_t out_type;     // value type of the outputs
  uint16_t unused;
  float adj_target;      // read on the active page
  float conv[6];         // a..f, physical to raw
  uint8_t source[VC_SOURCE_SIZE];
};
static_assert(sizeof(vc_cfg_t) == VC_CFG_OFF_BODY && offsetof(vc_cfg_t, length) == VC_CFG_OFF_LEN &&
              offsetof(vc_cfg_t, type) == VC_CFG_OFF_TYPE && offsetof(vc_cfg_t, adj_request) == VC_CFG_OFF_ADJ_REQ &&
              offsetof(vc_cfg_t, out_type) == VC_CFG_OFF_OUT_TYPE &&
              offsetof(vc_cfg_t, adj_target) == VC_CFG_OFF_ADJ_TARGET && offsetof(vc_cfg_t, conv) == VC_CFG_OFF_CONV &&
              offsetof(vc_cfg_t, source) == VC_CFG_OFF_SOURCE);

// vc_rec_field → the field of type T at byte offset off of a record (records need not be aligned).
template <typename T>
T vc_rec_field(const vc_cfg_t* rec, uint32_t off) {
  T v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(rec) + off, sizeof v);
  return v;
}

// One channel of the data set.
struct vc_data_entry_t {
  void* instance;                 // from the type's ini, or nullptr
  struct awm_sched_node_t* node;  // its periodic computation, or nullptr
  const vc_cfg_t* record;         // in the reference page, or nullptr
};

// The operations of one module type; an absent operation is nullptr.
struct awm_entry_t {
  void* (*ini)(const vc_cfg_t* record, uint16_t chan, uint16_t* raster);  // → instance or nullptr
  uint16_t (*getCfgLen)();                                                // → record length of the type
  void (*cyclicCall)(void* instance, uint32_t timestamp);
  // → measurement object, or nullptr when the output is served from the instance; *value set
  void* (*setupmeas)(uint32_t addr, uint16_t raster, void** value);
  void (*meas)(void* object, uint32_t timestamp);
  uint16_t (*getLatency)(void* object);
  int (*shutdownMeasure)(void* object);                                   // → 1 once the object is freed
  void (*reserved)();
  int (*adjustment)(vc_data_entry_t* entry, uint16_t chan, float value, uint16_t request);
  int (*shutdown)(void* instance, vc_data_entry_t* table);               // → non-zero once released
  float (*get_raw)(uint16_t chan);
};

// What the program has of a type code.
enum class awm_row_t : uint8_t {
  invalid,    // no module type has this code
  absent,     // a module type whose module is not part of the program: its records are refused
  present,
};
struct awm_tab_row_t {
  awm_row_t kind;
  const char* name;           // the type's entry name
  const awm_entry_t* entry;   // present rows only
};

// The modules of the program (awm_calc.h).
extern const awm_entry_t entry_0x10_math;
extern const awm_entry_t entry_0x11_condfunc;
extern const awm_entry_t entry_0x0C_condeval;  // awm_cond.h
extern const awm_entry_t entry_0x0D_condcomb;
extern const awm_entry_t entry_0x0E_gearlookup;
extern const awm_entry_t entry_0x0F_hysteresis;
extern const awm_entry_t entry_fir_filter;  // awm_fir.h
extern const awm_entry_t entry_0x01_sens_offs;  // awm_sensor.h
extern const awm_entry_t entry_0x02_curve;
extern const awm_entry_t entry_0x03_mpx;
extern const awm_entry_t entry_0x05_velocity;
extern const awm_entry_t entry_0x06_revolution;
extern const awm_entry_t entry_0x12_frequ;
extern const awm_entry_t entry_0x14_adjust;
extern const awm_entry_t entry_0x0B_led;  // awm_led.h
extern const awm_entry_t entry_0x07_systemspeed;  // awm_speed.h
extern const awm_entry_t entry_0x09_pwmout;       // awm_pwmout.h
extern const awm_entry_t entry_0x13_grpadj2;      // awm_button.h
extern const awm_entry_t entry_0x15_toggle;
extern const awm_entry_t entry_0x16_time;
extern const awm_entry_t entry_0x17_gps;  // gps_module.h
extern const awm_entry_t entry_0x08_lapfunc;  // lapfunc.h (the lap component)
extern const awm_entry_t entry_0x0A_fuelcons; // fuelcons.h (the lap component)

namespace awm_tab_detail {
struct named_code {
  uint16_t code;
  const char* name;
};
struct present_code {
  uint16_t code;
  const char* name;
  const awm_entry_t* entry;
};
inline constexpr present_code PRESENT_TYPES[] = {
    {0x10, "entry_0x10_math", &entry_0x10_math},
    {0x11, "entry_0x11_condfunc", &entry_0x11_condfunc},
    {0x0C, "entry_0x0C_condeval", &entry_0x0C_condeval},
    {0x0D, "entry_0x0D_condcomb", &entry_0x0D_condcomb},
    {0x0E, "entry_0x0E_gearlookup", &entry_0x0E_gearlookup},
    {0x0F, "entry_0x0F_hysteresis", &entry_0x0F_hysteresis},
    {AWM_TYPE_FIR, "entry_fir_filter", &entry_fir_filter},
    {0x01, "entry_0x01_sens_offs", &entry_0x01_sens_offs},
    {0x02, "entry_0x02_curve", &entry_0x02_curve},
    {0x03, "entry_0x03_mpx", &entry_0x03_mpx},
    {0x05, "entry_0x05_velocity", &entry_0x05_velocity},
    {0x06, "entry_0x06_revolution", &entry_0x06_revolution},
    {0x12, "entry_0x12_frequ", &entry_0x12_frequ},
    {0x14, "entry_0x14_adjust", &entry_0x14_adjust},
    {0x0B, "entry_0x0B_led", &entry_0x0B_led},
    {0x07, "entry_0x07_systemspeed", &entry_0x07_systemspeed},
    {0x09, "entry_0x09_pwmout", &entry_0x09_pwmout},
    {0x13, "entry_0x13_grpadj2", &entry_0x13_grpadj2},
    {0x15, "entry_0x15_toggle", &entry_0x15_toggle},
    {0x16, "entry_0x16_time", &entry_0x16_time},
    {0x17, "entry_0x17_gps", &entry_0x17_gps},
    {0x08, "entry_0x08_lapfunc", &entry_0x08_lapfunc},
    {0x0A, "entry_0x0A_fuelcons", &entry_0x0A_fuelcons},
};
// Every module type of the data model is part of the program.
inline constexpr std::array<named_code, 0> ABSENT_TYPES{};
constexpr std::array<awm_tab_row_t, AWM_TAB_ROWS> make_tab() {
  std::array<awm_tab_row_t, AWM_TAB_ROWS> t{};
  for (awm_tab_row_t& r : t) r = {awm_row_t::invalid, nullptr, nullptr};
  for (const named_code& c : ABSENT_TYPES) t[c.code] = {awm_row_t::absent, c.name, nullptr};
  for (const present_code& c : PRESENT_TYPES) t[c.code] = {awm_row_t::present, c.name, c.entry};
  return t;
}
}  // namespace awm_tab_detail

// One row per type code 0..257.
inline constexpr std::array<awm_tab_row_t, AWM_TAB_ROWS> AWM_Tab = awm_tab_detail::make_tab();
static_assert(AWM_Tab.size() == AWM_TAB_ROWS && AWM_TAB_ROWS == AWM_TYPE_FIR + 2);
static_assert(AWM_Tab[0].kind == awm_row_t::invalid && AWM_Tab[4].kind == awm_row_t::invalid &&
              AWM_Tab[0x18].kind == awm_row_t::invalid && AWM_Tab[257].kind == awm_row_t::invalid &&
              AWM_Tab[0x10].kind == awm_row_t::present && AWM_Tab[0x11].kind == awm_row_t::present);

// awm_tab_entry → the operations of type code, nullptr for a code without a present module.
const awm_entry_t* awm_tab_entry(uint32_t code);

// ---- test and benchmark interface -------------------------------------------
// awm_tab_register_test_type → 1 when entry now serves code, 0 when the code has a module of
// the program or is out of the table. Call before awm_man_ini.
[[nodiscard]] int awm_tab_register_test_type(uint16_t code, const awm_entry_t* entry);
