// The GPS channel (type 0x17): up to 50 fixed and 10 taught trigger points, each with a trigger flag and a distance, fed by four position sources.
#include <cmath>
#include <new>

#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_net.h"
#include "gps_module.h"
#include "gps_trigger.h"
#include "lapfunc.h"
#include "nvram_dbs.h"
#include "power.h"
#include "syslog.h"
#include "time_util.h"

namespace {
// Turns latitude, longitude, speed and heading into an interpolated position and, for each active
// point, a short trigger flag and a distance. In each 10 ms step the inputs are converted first,
// then rising teach inputs store the current position, the monitors judge direction and speed, the
// interpolation runs, and last the points are compared with its result. Taught positions live in
// NVRAM and are read back at start. Measurements get pointers straight into the instance, so these
// end with the shutdown.
enum Pos { LAT, LON, SPEED, HEADING, POS_N };

// Arrays of GPS_POINTS elements share one index: fixed point i is at i, taught point i at
// GPS_FIXED + i. The instance is created zeroed, so each input starts as not valid.
struct gps_inst_t {
  const vc_cfg_t* rec;
  vc_input_t pos[POS_N];
  vc_linear_t pos_lin[POS_N];
  vc_input_t teach[GPS_TAUGHT];
  vc_linear_t teach_lin[GPS_TAUGHT];
  uint8_t taught_active[GPS_TAUGHT], fixed_active[GPS_FIXED];
  gps_trigger_t trig[GPS_POINTS];  // fixed 0..49, then taught 0..9
  gps_interpol_t ip;
  gps_monitor_t mon_dir, mon_speed;
  float lat, lon, heading, speed;
  float ilat, ilon;  // interpolated
  float taught_lat[GPS_TAUGHT], taught_lon[GPS_TAUGHT];
  uint8_t flag[GPS_POINTS], pulse[GPS_POINTS];
  int16_t dist[GPS_POINTS];
  uint8_t level[GPS_TAUGHT], level_known[GPS_TAUGHT];
};

// Shared by all instances of the channel. Mode 1 passes on the triggers of fixed points, 2 those
// of taught ones; the initial 0 matches neither.
uint16_t g_seg_mode = 0, g_seg_count = 0;

template <class T>
T field(const vc_cfg_t* rec, uint32_t off, int i = 0) {
  return vc_rec_field<T>(rec, off + static_cast<uint32_t>(i) * sizeof(T));
}

float converted(const vc_input_t& s, const vc_linear_t& l) { return s.received * l.factor + l.offset; }

// The teach input's descriptor, spread over the record's arrays.
vc_source_t teach_source(const vc_cfg_t* rec, int i) {
  vc_source_t s{};
  s.addr = field<uint32_t>(rec, GPS_OFF_TEACH_ADDR, i);
  s.unused = field<uint32_t>(rec, GPS_OFF_TEACH_WORD2, i);
  // Each conversion value has its own array of ten floats, 40 bytes long, one per teach input.
  // Value k = 2 of input i = 3 lies at 2 * 40 + 3 * 4 = 92 bytes from the start.
  for (int k = 0; k < 6; ++k) s.conv[k] = field<float>(rec, GPS_OFF_TEACH_CONV + 40u * static_cast<uint32_t>(k), i);
  s.data_type = field<uint16_t>(rec, GPS_OFF_TEACH_TYPE, i);
  return s;
}

void* gps_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  auto* g = new (std::nothrow) gps_inst_t{};
  if (g == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x17_gps_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  g->rec = rec;
  for (int i = 0; i < GPS_TAUGHT; ++i) {
    float ll[2] = {0.0f, 0.0f};
    // A failed or short read counts as a lost element: it is replaced by zeros and written back,
    // so that the next start finds a complete one.
    if (nvram_dbs_read(nvram_GpsModule_Elem, static_cast<uint32_t>(i), ll, sizeof ll) != static_cast<int>(sizeof ll)) {
      ll[0] = ll[1] = 0.0f;
      (void)nvram_dbs_write(nvram_GpsModule_Elem, static_cast<uint32_t>(i), ll, sizeof ll);
      syslogx(AWM_PRIO_ERROR, "awm_0x17_gps_ini: repaired nv object (%d)", i);
    }
    g->taught_lat[i] = ll[0];
    g->taught_lon[i] = ll[1];
    const vc_source_t src = teach_source(rec, i);
    g->taught_active[i] = src.addr != 0;
    if (src.addr != 0) {
      awm_man_init_data(g->teach[i].raw, src.data_type);
      (void)awm_man_setup_gw_meas(&src, &g->teach[i], R10ms);
      awm_man_quant2fact_offs(src.conv, &g->teach_lin[i]);
      // Elements hold latitude first, while gpsTriggerInit takes longitude first, hence the
      // swapped indexes.
      gpsTriggerInit(&g->trig[GPS_FIXED + i], ll[1], ll[0], field<float>(rec, GPS_OFF_TAUGHT_RADIUS, i));
    }
  }
  for (int i = 0; i < GPS_FIXED; ++i) {
    const float lat = field<float>(rec, GPS_OFF_FIXED_LAT, i), lon = field<float>(rec, GPS_OFF_FIXED_LON, i);
    // A fixed point at 0/0 is an empty entry of the record; one coordinate other than zero makes
    // it active.
    g->fixed_active[i] = lat != 0.0f || lon != 0.0f;
    gpsTriggerInit(&g->trig[i], lon, lat, field<float>(rec, GPS_OFF_FIXED_RADIUS, i));
  }
  static constexpr uint32_t POS_OFF[POS_N] = {GPS_OFF_SRC_LAT, GPS_OFF_SRC_LON, GPS_OFF_SRC_SPEED, GPS_OFF_SRC_HEADING};
  for (int k = 0; k < POS_N; ++k) {
    const vc_source_t src = awm_man_read_source(rec, POS_OFF[k]);
    awm_man_quant2fact_offs(src.conv, &g->pos_lin[k]);
    // A source without an address is not subscribed.
    if (src.addr != 0) {
      awm_man_init_data(g->pos[k].raw, src.data_type);
      (void)awm_man_setup_gw_meas(&src, &g->pos[k], R10ms);
    }
  }
  gps_mon_init(&g->mon_dir);
  gps_mon_init(&g->mon_speed);
  gpsInterPolInit(&g->ip, GPS_TICK_S);
  // Until a point is first computed it reads as far away, not as distance 0, which would mean
  // being on it.
  for (int16_t& d : g->dist) d = GPS_DIST_FAR;
  *raster = R10ms;
  return g;
}

uint16_t gps_len() { return GPS_REC_LEN; }

// One trigger point: its geometry within 1 km, its pulse and distance outputs.
void point_step(gps_inst_t* g, int p, bool active, uint16_t seg_mode, int seg_index) {
  if (!active) return;
  gps_trigger_t& t = g->trig[p];
  // The squared distance is a cheap first test that spares the trigger calculation for points out
  // of reach.
  if (gps_distCalc_sqr(t.lat, t.lon, g->ilat, g->ilon) < GPS_NEAR_SQR) {
    if (gpsTriggerCalc(&t, &g->ip)) {
      g->pulse[p] = GPS_PULSE;
      // The count limits which points are passed on: with count 3 only indexes 0 to 2 store a
      // segment trigger.
      if (g_seg_mode == seg_mode && seg_index < g_seg_count)
        lapfunc_StoreGpsSegmentTrigger(static_cast<uint16_t>(seg_index));
    }
    // The output is in tenths, limited before the cast because a float outside the int16 range has
    // no defined result there: 12.34 gives 123, and 4000 gives 40000 and so 32767.
    const float d = std::round(t.dist * 10.0f);
    g->dist[p] = static_cast<int16_t>(d >= 32767.0f ? 32767 : d <= -32768.0f ? -32768 : d);
  } else {
    g->dist[p] = GPS_DIST_FAR;
    // Dropping the trigger's state here makes the next approach start afresh instead of from the
    // last near position.
    gpsTriggerReset(&t);
  }
  // Runs outside the range test, so a pulse also ends after the point is left. It counts down in
  // the triggering step already: a start value of 3 goes to 2, 1, 0 and shows the flag in two
  // steps.
  if (g->pulse[p] != 0) --g->pulse[p];
  g->flag[p] = g->pulse[p] != 0;
}

void gps_cyclic(void* instance, uint32_t) {
  auto* g = static_cast<gps_inst_t*>(instance);
  timespec at{};
  clock_appltime(&at);
  // Until the start time is over and the power is good, nothing is computed and the outputs hold
  // their last values.
  if (timespec_to_ms(at) < GPS_START_QUIET_MS || !power_getPwrGood()) return;
  bool new_fix = false;
  for (int k = 0; k < POS_N; ++k) {
    if (!g->pos[k].valid) continue;
    const float v = converted(g->pos[k], g->pos_lin[k]);
    float* dst[POS_N] = {&g->lat, &g->lon, &g->speed, &g->heading};
    // Only a changed latitude or longitude is a new fix, and the test must come before the value
    // is overwritten. It relies on LAT and LON being the first two of Pos. An input that is not
    // valid keeps its last value.
    if (k <= LON && v != *dst[k]) new_fix = true;
    *dst[k] = v;
  }
  bool usable = g->pos[SPEED].valid && g->pos[HEADING].valid;
  const bool have_pos = g->pos[LAT].valid && g->pos[LON].valid;
  for (int i = 0; i < GPS_TAUGHT; ++i) {
    if (!g->taught_active[i] || !g->teach[i].valid) continue;
    const uint8_t level = std::lround(converted(g->teach[i], g->teach_lin[i])) != 0;
    // Teaching needs a seen change from 0 to 1. An input already high at its first valid sample
    // only sets level_known, so a switch left on does not overwrite the stored point at start.
    if (g->level_known[i] && g->level[i] == 0 && level != 0 && have_pos) {
      g->taught_lat[i] = g->lat;
      g->taught_lon[i] = g->lon;
      const float ll[2] = {g->lat, g->lon};
      (void)nvram_dbs_write(nvram_GpsModule_Elem, static_cast<uint32_t>(i), ll, sizeof ll);
      // The trigger keeps its own coordinates, so it is set up again for the new place.
      gpsTriggerInit(&g->trig[GPS_FIXED + i], g->lon, g->lat, field<float>(g->rec, GPS_OFF_TAUGHT_RADIUS, i));
    }
    g->level[i] = level;
    g->level_known[i] = 1;
  }
  // Both monitors run in every step, before their results are combined; inside the && below the
  // second could be skipped and miss samples.
  const int dir_ok = gps_dir_monitor(&g->mon_dir, g->lon, g->lat, g->heading);
  const int speed_ok = gps_speed_monitor(&g->mon_speed, g->lon, g->lat, g->speed);
  usable = usable && dir_ok && speed_ok;
  if (new_fix) {
    g->ip.lat = g->lat;
    g->ip.lon = g->lon;
    // A fix with doubtful speed or heading still moves the base position, but the interpolation
    // keeps the last good heading and speed.
    if (usable) {
      g->ip.heading = g->heading;
      g->ip.speed = g->speed;
    }
  }
  g->ip.new_fix = new_fix;
  g->ip.usable = usable;
  // Must precede the point steps, which read ilat, ilon and the state in ip.
  gpsInterPol(&g->ip, field<float>(g->rec, GPS_OFF_SPEED_FACTOR), &g->ilat, &g->ilon);
  for (int i = 0; i < GPS_FIXED; ++i) point_step(g, i, g->fixed_active[i], 1, i);
  for (int i = 0; i < GPS_TAUGHT; ++i) point_step(g, GPS_FIXED + i, g->taught_active[i], 2, i);
}

// The output of subchannel sub, nullptr for a number that names none.
void* output_of(gps_inst_t* g, int sub) {
  void* out = nullptr;
  if (g != nullptr) {
    if (sub == 0) out = &g->ilat;
    else if (sub == 1) out = &g->ilon;
    else if (sub >= 16 && sub < 16 + GPS_TAUGHT) out = &g->taught_lat[sub - 16];
    else if (sub >= 32 && sub < 32 + GPS_TAUGHT) out = &g->taught_lon[sub - 32];
    else if (sub >= 48 && sub < 48 + GPS_TAUGHT) out = &g->flag[GPS_FIXED + sub - 48];
    else if (sub >= 64 && sub < 64 + GPS_TAUGHT) out = &g->dist[GPS_FIXED + sub - 64];
    else if (sub >= 80 && sub < 80 + GPS_FIXED) out = &g->flag[sub - 80];
    else if (sub >= 130 && sub < 130 + GPS_FIXED) out = &g->dist[sub - 130];
  }
  return out;
}

// The result goes through value; the return is nullptr in each case. Without a channel entry value
// is left untouched, while an unknown subchannel or a missing instance points it at error_toggle.
void* gps_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  const int sub = static_cast<int>(addr & 0xFF);
  void* out = output_of(static_cast<gps_inst_t*>(e->instance), sub);
  if (out == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x17_gps_setupmeas: invalid subchannel (%d) measurement request", sub);
    *value = &error_toggle;
    return nullptr;
  }
  *value = out;
  return nullptr;
}

void gps_meas(void*, uint32_t) {}
uint16_t gps_latency(void*) { return 0; }
int gps_shutdown_measure(void*) { return 0; }

int gps_shutdown(void* instance, vc_data_entry_t*) {
  auto* g = static_cast<gps_inst_t*>(instance);
  if (g == nullptr) return 0;
  // The inputs are part of the instance, so their measurements must be stopped before the memory
  // is freed.
  for (vc_input_t& s : g->pos) awm_man_stop_gw_meas(&s);
  for (vc_input_t& s : g->teach) awm_man_stop_gw_meas(&s);
  delete g;
  return 1;
}
}  // namespace

void awm_0x17_gpsSetSegmentTriggerMode(uint16_t mode, uint16_t count) {
  g_seg_mode = mode;
  g_seg_count = count;
}

vc_input_t* awm_0x17_gps_test_input(void* instance, int which) {
  auto* g = static_cast<gps_inst_t*>(instance);
  if (g == nullptr) return nullptr;
  // Numbers 0 to 3 are the position sources in the order of Pos, and the teach inputs follow from
  // 4 on.
  if (which >= 0 && which < POS_N) return &g->pos[which];
  if (which >= POS_N && which < POS_N + GPS_TAUGHT) return &g->teach[which - POS_N];
  return nullptr;
}

void* awm_0x17_gps_test_output(void* instance, int sub) { return output_of(static_cast<gps_inst_t*>(instance), sub); }

// The entries are matched by position, so their order must follow awm_entry_t; nullptr marks the
// slots this channel does not fill.
const awm_entry_t entry_0x17_gps = {gps_ini,  gps_len,     gps_cyclic,           gps_setupmeas,
                                    gps_meas, gps_latency, gps_shutdown_measure, nullptr,
                                    nullptr,  gps_shutdown, nullptr};
