// Lap function channels (0x08): the configuration and persistent lap state into the lap model, its outputs into subchannels.
#include "lapfunc.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "application_vkt.h"
#include "appman.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "cfg_system.h"
#include "clock.h"
#include "gps_module.h"
#include "gps_trackdet.h"
#include "gps_trigger.h"
#include "lap_model_ops.h"
#include "lap_util.h"
#include "lapoutfra.h"
#include "nvram_dbs.h"
#include "power.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
// Marks a network value as not received yet. Code that tests for it uses std::isnan, because NaN
// compares unequal even to itself.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
// These numbers index slot[] and src[] alike, and the offset table in lf_ini must list its entries
// in this same order.
enum lf_slot_t : uint32_t { SL_TRIG, SL_SPEED, SL_LAT, SL_LON, SL_HEAD, SL_GSPEED, SL_OUT, SL_COUNT };
constexpr uint32_t SEG_SUBS = 16;

// The integer fields are scaled copies of the model's float outputs, refreshed by convert_outputs.
// lf_setupmeas hands out the addresses of these fields, so the instance must not move while a
// measurement reads it.
struct lf_inst_t {
  const vc_cfg_t* rec;
  vc_input_t slot[SL_COUNT];
  uint16_t board_code;
  // subchannel fields
  uint16_t ddistlap, distlap;
  uint8_t lapctr_lapfunc, lapcurr_sb, lapcurr;
  int16_t lapdiff, lapdiffb, lapdiffpred;
  uint16_t seg_best[SEG_SUBS], seg_curr[SEG_SUBS], seg_last[SEG_SUBS];
  int16_t seg_dbest, seg_dlast, seg_dpred;
  uint8_t lapsegctr;
  uint32_t laptime, laptime_sb, lapcurrpred, best, laptimeold, lapcurrpred_intrpl;
  uint16_t laptimeseg, speed, cntdowntime;
  int16_t gps_dist[3];
  int16_t intrpl_dbest, intrpl_dlast, intrpl_dpred;
  float gps_lat, gps_lon, gps_speed, gps_head;
  // from track detection
  float trk_len, trk_lat, trk_lon;
  int32_t trk_id;
  // outing trigger
  uint16_t out_block;
  uint8_t out_last, out_known;
  float gps_radius;
  // how the module was configured
  vc_source_t src[SL_COUNT];
  // gps_mode and has_speed are fixed in lf_ini and choose for the instance's whole life which
  // getters deliver real values.
  bool gps_mode, has_speed;
  lap_level_input_t trig;
};

// One instance at most; the model's getters read it from their raster tasks.
std::atomic<lf_inst_t*> g_inst{nullptr};
// 0: no instance; 1: lf_ini has run; 2: awm_0x08_lapfunc_ini_lof has also handed the start values
// to the model. Only 2 counts as configured, and lf_shutdown goes back to 0.
std::atomic<int> g_state{0};
// Request flags, set from the command task, consumed by the 10 ms cycle.
std::atomic<uint8_t> g_req_out{0}, g_req_lap{0}, g_req_update{0}, g_req_lapdist{0}, g_req_incr{0}, g_req_best{0},
    g_req_seg{0};
// Packing both counters into one word lets a reader get a matching pair from a single load. Lap 5
// of outing 2 is 0x00020005.
std::atomic<uint32_t> g_update_lapout{0};  // lap in the low half, outing in the high half
std::atomic<uint8_t> g_outIncrReq{0};
// A request of another task holds its command level for a few cycles: the model's 10 ms step runs in a
// raster task of its own and still sees the level when it runs a cycle late (a level held is one edge).
// The counts belong to this module's 10 ms cycle.
struct lf_hold_t {
  uint8_t out, lap, update, lapdist, incr, best, seg;
};
lf_hold_t g_hold{};
// Holds the segment index plus 1, so that 0 can mean that no trigger is pending.
std::atomic<uint16_t> g_gpsseg{0};
std::atomic<bool> g_lof_missing_logged{false};
bool g_nv_err_prev = false;
// The countdown value of the last stamp. While the countdown runs down it stays below this, and
// the stored window is left alone.
float g_cnt_last = 0.0f;

// Persistent images: element 3 is the model's best lap time in place, so it outlives the instance.
lapfunc_nv_t g_nv{0, 0, 0, 0, LF_BEST_DEFAULT}, g_nv_shadow{};
// The shadows hold what the NVRAM is known to contain. write_changed compares against them, and
// awm_0x08_lapfunc_ini_lof also takes the restored distance and segment times from them.
float g_dist_shadow = 0.0f;
lapfunc_seg_nv_t g_seg_shadow[LAP_SEGMENTS];

template <class T>
T rec_at(const lf_inst_t* l, uint32_t off) {
  return vc_rec_field<T>(l->rec, off);
}
// The level that means no trigger: 1 for an input that is active at 0, otherwise 0.
uint8_t inactive_level() { return SIG_ACT_LVL == 0 ? 1 : 0; }

// The slot's received value read in the width and signedness of its type.
double raw_value(const vc_input_t& s) {
  switch (s.data_type) {
    case VC_DT_INT8: return static_cast<int8_t>(s.raw[0]);
    case VC_DT_UINT8: case VC_DT_BOOL: return s.raw[0];
    case VC_DT_INT16: { int16_t v; memcpy(&v, s.raw, 2); return v; }
    case VC_DT_UINT16: { uint16_t v; memcpy(&v, s.raw, 2); return v; }
    case VC_DT_INT32: { int32_t v; memcpy(&v, s.raw, 4); return v; }
    case VC_DT_UINT32: { uint32_t v; memcpy(&v, s.raw, 4); return v; }
    // Float values end here, and so does VC_DT_COUNT, which request stores for a type number
    // outside the known range.
    default: { float v; memcpy(&v, s.raw, 4); return v; }
  }
}

// A network input made ready: its neutral raw value, NaN received, its list on raster.
void request(lf_inst_t* l, uint32_t k, float received, uint16_t raster) {
  vc_input_t& s = l->slot[k];
  const vc_source_t& src = l->src[k];
  s.received = received;
  s.data_type = static_cast<uint8_t>(src.data_type < VC_DT_COUNT ? src.data_type : uint16_t{VC_DT_COUNT});
  awm_man_init_data(s.raw, src.data_type);
  // An input without a source address is never put on a receive list. It keeps its start value,
  // which is how outing_trigger recognises an unconfigured input.
  if (src.addr != 0) (void)awm_man_setup_gw_meas(&src, &s, raster);
}

// A transfer counts only when its return code is the full length, so a short element is treated
// like a failed read.
bool elem_ok(int rc, uint32_t len) { return rc == static_cast<int>(len); }

void restore_nv() {
  // A NaN best time is rejected like a failed read, since no comparison with NaN is true and no
  // lap could ever count as better.
  if (!elem_ok(nvram_dbs_read(nvram_lapfunc, 0, &g_nv, sizeof g_nv), sizeof g_nv) || std::isnan(g_nv.best)) {
    g_nv = lapfunc_nv_t{0, 0, 0, 0, LF_BEST_DEFAULT};
    (void)nvram_dbs_write(nvram_lapfunc, 0, &g_nv, sizeof g_nv);
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini: repaired nv object");
  }
  float d = 0.0f;
  // An unreadable distance starts again at 0. Unlike the lap object it is not written back here.
  // The shadow takes the same 0, so the first write comes when the distance changes.
  if (!elem_ok(nvram_dbs_read(nvram_lapdist, 0, &d, sizeof d), sizeof d) || std::isnan(d)) d = 0.0f;
  distlap = d;
  for (int i = 0; i < LAP_SEGMENTS; i++) {
    lapfunc_seg_nv_t s{};
    // Each segment is judged alone, so one bad element costs only its own two times and the other
    // segments keep theirs.
    if (!elem_ok(nvram_dbs_read(nvram_lapsegments, static_cast<uint32_t>(i), &s, sizeof s), sizeof s) ||
        std::isnan(s.best) || std::isnan(s.last))
      s = {LF_SEG_DEFAULT, LF_SEG_DEFAULT};
    lapseg_best[i] = s.best;
    lapseg_last[i] = s.last;
    g_seg_shadow[i] = s;
  }
  // The shadows are set to the values just restored, otherwise the first cycle would see every
  // element as changed and write them all.
  g_nv_shadow = g_nv;
  g_dist_shadow = distlap;
  // From here on the model's changes to the best time land directly in g_nv, where write_changed
  // finds them by comparison with the shadow.
  laptimebest = &g_nv.best;
}

// Splits the track and the predicted lap time into 100 equal steps, stored as running totals. With
// a length of 5000 and a prediction of 90, entry 0 gets 50 and 0.9, and entry 99 gets 5000 and 90.
// TRACK_LEN must already be set.
void percentage_segments(float laptimepred) {
  for (int i = 0; i < LAP_SEGMENTS; i++) {
    LAPSEG[i] = static_cast<float>(i + 1) * TRACK_LEN * 0.01f;
    LAPSEGPRED[i] = static_cast<float>(i + 1) * laptimepred * 0.01f;
  }
}

// Distance, best lap and segment times belong to one track length, so a different length asks for
// all three to be reset. TRACK_LEN must be set first. Without a speed source it is 0, which also
// differs from a stored 5000.
void check_track_length() {
  float stored = 0.0f;
  if (!elem_ok(nvram_dbs_read(nvram_laplength, 0, &stored, sizeof stored), sizeof stored) || std::isnan(stored)) {
    // Taking the current length makes the comparison below find no difference, so a lost length
    // object does not wipe the best lap and the segment times.
    stored = TRACK_LEN;
    (void)nvram_dbs_write(nvram_laplength, 0, &stored, sizeof stored);
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini: repaired laplength object");
  }
  if (stored != TRACK_LEN) {
    stored = TRACK_LEN;
    (void)nvram_dbs_write(nvram_laplength, 0, &stored, sizeof stored);
    syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_ini: track length has changed: resetting dist, best lap and segments");
    // These are only requests. counter_commands raises the matching command levels for the model
    // in the following 10 ms cycles.
    g_req_lapdist = 1;
    g_req_best = 1;
    g_req_seg = 1;
  }
}

void* lf_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  // The model's parameters are globals, so a second instance would overwrite those of the first.
  if (g_state.load() != 0) {
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini called more than one time!");
    return nullptr;
  }
  // An outing request or a half-finished hold left by an earlier instance must not act on the new
  // one.
  g_outIncrReq = 0;
  g_hold = {};
  auto* l = new (std::nothrow) lf_inst_t{};
  if (l == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  l->rec = rec;
  l->gps_radius = rec_at<float>(l, LF_OFF_GPS_RADIUS);
  // Subchannel 94 shows -1 until a track has been detected.
  l->trk_id = -1;
  // The heading comes before the GPS speed here although it lies behind it in the record, because
  // the order follows lf_slot_t.
  const uint32_t offs[SL_COUNT] = {LF_OFF_TRIG_SRC, LF_OFF_SPEED_SRC, LF_OFF_LAT_SRC, LF_OFF_LON_SRC,
                                   LF_OFF_HEAD_SRC, LF_OFF_GSPEED_SRC, LF_OFF_OUT_SRC};
  for (uint32_t k = 0; k < SL_COUNT; k++) l->src[k] = awm_man_read_source(rec, offs[k]);
  // The address of the trigger source selects one of three kinds: 0 is the board input, all ones
  // the GPS position, and anything else a network value.
  const uint32_t trig = l->src[SL_TRIG].addr;
  if (trig == 0) {
    l->board_code = awm_man_get_adc_chan(chan);
  } else if (trig == LF_GPS_TRIGGER_ADDR) {
    for (uint32_t k : {SL_LAT, SL_LON, SL_HEAD, SL_GSPEED}) request(l, k, NaNf, R10ms);
    l->gps_mode = true;
    l->gps_lat = l->gps_lon = l->gps_speed = l->gps_head = NaNf;
    // The last two arguments tell the GPS trigger whether speed and heading have a source at all.
    // Without one, awm_0x08_lapfunc_getGpsTrigger passes NaN for them.
    initGpsTrigger(rec_at<float>(l, LF_OFF_GPS_LON), rec_at<float>(l, LF_OFF_GPS_LAT), l->gps_radius,
                              l->src[SL_GSPEED].addr != 0, l->src[SL_HEAD].addr != 0);
    if (rec_at<uint16_t>(l, LF_OFF_TRACKDET) != 0) gps_trackdet_ini();
    awm_0x17_gpsSetSegmentTriggerMode(rec_at<uint16_t>(l, LF_OFF_GPSSEG_P1), rec_at<uint16_t>(l, LF_OFF_GPSSEG_P2));
  } else {
    // The trigger is received on the 1 ms raster because the model samples it every millisecond.
    // The other inputs make do with 10 ms.
    request(l, SL_TRIG, -1.0f, R1ms);
  }
  l->has_speed = l->src[SL_SPEED].addr != 0;
  if (l->has_speed) {
    request(l, SL_SPEED, -1.0f, R10ms);
    TRACK_LEN = rec_at<float>(l, LF_OFF_TRACK_LEN);
    // The record holds km/h and the model works in m/s, so 36 becomes 10.
    CND_SPEED_MIN = rec_at<float>(l, LF_OFF_SPEED_MIN) * LF_KMH_TO_MS;
    // The distance limits are percentages of the track length. A value of 20 becomes 0.2, which on
    // a 5000 m track is 1000 m.
    CND_DIST_MIN = rec_at<float>(l, LF_OFF_DIST_MIN) * 0.01f;
    CND_DIST_MAX = rec_at<float>(l, LF_OFF_DIST_MAX) * 0.01f;
  } else {
    TRACK_LEN = CND_SPEED_MIN = CND_DIST_MIN = CND_DIST_MAX = 0.0f;
  }
  // Must follow the assignment of TRACK_LEN in both branches above, since it compares that global
  // with the stored length.
  check_track_length();
  request(l, SL_OUT, NaNf, R10ms);
  restore_nv();

  const float main_ms = rec_at<float>(l, LF_OFF_MAIN_TRIG), im_ms = rec_at<float>(l, LF_OFF_IM_TRIG);
  MAIN_TRIG_TIME_MIN = main_ms;
  MAIN_RETRIG_LOCK = rec_at<float>(l, LF_OFF_MAIN_LOCK) * 0.001f;
  if (im_ms > 0.0f) {
    // The intermediate trigger time is handed over as the part beyond the main trigger time: 50
    // against 20 gives 30. An intermediate time that is not longer than the main one gives 0.
    IM_TRIG_TIME_MIN = main_ms < im_ms ? im_ms - main_ms : 0.0f;
    IM_RETRIG_LOCK = rec_at<float>(l, LF_OFF_IM_LOCK) * 0.001f;
    TRIG_CFG = 1;
  } else {
    IM_TRIG_TIME_MIN = IM_RETRIG_LOCK = 0.0f;
    TRIG_CFG = 0;
  }
  memcpy(LAPSEG, reinterpret_cast<const uint8_t*>(rec) + LF_OFF_LAPSEG, sizeof LAPSEG);
  memcpy(LAPSEGPRED, reinterpret_cast<const uint8_t*>(rec) + LF_OFF_LAPSEGPRED, sizeof LAPSEGPRED);
  LAPTIMEPRED = rec_at<float>(l, LF_OFF_LAPTIMEPRED);
  // The percentage mode replaces both tables just copied from the record, so it has to come after
  // the copies and after TRACK_LEN.
  if (rec_at<uint16_t>(l, LF_OFF_SEG_PERCENT) != 0) percentage_segments(LAPTIMEPRED);
  LAPTIBEST_PL = rec_at<float>(l, LF_OFF_BEST_PL);
  LAPTIBEST_SET = rec_at<float>(l, LF_OFF_BEST_SET);
  SIG_ACT_LVL = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_ACT_LVL));
  SEGTIME_MODE = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_SEGTIME_MODE));
  EM_LAP = 3;
  MACRO_LAP_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_LAP));
  MACRO_OUT_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_OUT));
  MACRO_LAPDIST_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_LAPDIST));
  MACRO_LAPTRG_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_LAPTRG));
  MACRO_LAPTIBEST_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_LAPTIBEST));
  MACRO_SEGTIME_SET = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_MACRO_SEGTIME));
  sb_cntdown_time_vkt = rec_at<float>(l, LF_OFF_CNTDOWN);
  sb_llap_vkt = rec_at<float>(l, LF_OFF_TRACK_LEN);
  // The instance is published only once it is filled, because the getters may use it from other
  // tasks as soon as the pointer is visible. The state follows, so state 1 implies an instance.
  g_inst = l;
  g_state = 1;
  *raster = R10ms;
  return l;
}

uint16_t lf_len() { return LAPFUNC_LEN; }

timespec wall_now() {
  timespec t{};
  (void)plat_clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// Turns a one-time request into a level lasting LF_REQ_HOLD_CYCLES calls. With 3, the call that
// takes the request and the next two return true, the count going 3, 2, 1, 0. A request arriving
// meanwhile stays in its flag until the count has run out.
bool held(std::atomic<uint8_t>& req, uint8_t& left) {
  if (left == 0 && req.exchange(0)) left = LF_REQ_HOLD_CYCLES;
  if (left == 0) return false;
  left--;
  return true;
}

// Runs every 10 ms cycle and sets the command levels and presets for the model. Without a request,
// each level is the one on the active page.
void counter_commands(lf_inst_t* l) {
  LAP_CTR_SET = rec_at<uint16_t>(l, LF_OFF_LAP_PRESET);
  OUT_CTR_SET = rec_at<uint16_t>(l, LF_OFF_OUT_PRESET);
  // Outing reset, lap reset and counter update share two command levels, so only one is served at
  // a time, in this order. The later conditions are not evaluated while an earlier one holds, and
  // their requests wait in their flags.
  if (held(g_req_out, g_hold.out)) {
    MACRO_LAP_SET = lap_active_level(l->rec, LF_OFF_MACRO_LAP);
    MACRO_OUT_SET = 1;
  } else if (held(g_req_lap, g_hold.lap)) {
    MACRO_LAP_SET = 1;
    MACRO_OUT_SET = lap_active_level(l->rec, LF_OFF_MACRO_OUT);
  } else if (held(g_req_update, g_hold.update)) {
    const uint32_t lo = g_update_lapout.load();
    // Both counters are reset together, but to the requested numbers instead of the configured
    // presets. The presets come back when the hold ends, because they are loaded anew at the top
    // of each call.
    MACRO_LAP_SET = MACRO_OUT_SET = 1;
    LAP_CTR_SET = static_cast<float>(lo & 0xFFFF);
    OUT_CTR_SET = static_cast<float>(lo >> 16);
  } else {
    MACRO_LAP_SET = lap_active_level(l->rec, LF_OFF_MACRO_LAP);
    MACRO_OUT_SET = lap_active_level(l->rec, LF_OFF_MACRO_OUT);
  }
  // These four commands do not depend on each other, so each has its own hold and they may
  // overlap.
  MACRO_LAPDIST_SET = held(g_req_lapdist, g_hold.lapdist) ? 1 : lap_active_level(l->rec, LF_OFF_MACRO_LAPDIST);
  MACRO_LAPTRG_SET = held(g_req_incr, g_hold.incr) ? 1 : lap_active_level(l->rec, LF_OFF_MACRO_LAPTRG);
  MACRO_LAPTIBEST_SET = held(g_req_best, g_hold.best) ? 1 : lap_active_level(l->rec, LF_OFF_MACRO_LAPTIBEST);
  MACRO_SEGTIME_SET = held(g_req_seg, g_hold.seg) ? 1 : lap_active_level(l->rec, LF_OFF_MACRO_SEGTIME);
}

void convert_outputs(lf_inst_t* l) {
  l->ddistlap = lap_sat<uint16_t>(ddistlap);
  l->distlap = lap_sat<uint16_t>(distlap);
  l->lapctr_lapfunc = lap_sat<uint8_t>(lapctr_lapfunc);
  l->lapcurr_sb = lap_sat<uint8_t>(lapcurr_sb);
  l->lapcurr = lap_sat<uint8_t>(lapcurr);
  // Times are stored in hundredths of a second and saturate at the end of the field's range. A
  // signed 16-bit difference therefore stops at 327.67 s.
  l->lapdiff = lap_sat<int16_t>(lapdiff * 100.0);
  l->lapdiffb = lap_sat<int16_t>(lapdiffb * 100.0);
  l->lapdiffpred = lap_sat<int16_t>(lapdiffpred * 100.0);
  // Only the first 16 of the 100 segments have subchannels. A reset segment time of 6000 s would
  // be 600000 and shows as 65535.
  for (uint32_t i = 0; i < SEG_SUBS; i++) {
    l->seg_best[i] = lap_sat<uint16_t>(lapseg_best[i] * 100.0);
    l->seg_curr[i] = lap_sat<uint16_t>(lapseg_curr[i] * 100.0);
    l->seg_last[i] = lap_sat<uint16_t>(lapseg_last[i] * 100.0);
  }
  l->seg_dbest = lap_sat<int16_t>(lapseg_dbest * 100.0);
  l->seg_dlast = lap_sat<int16_t>(lapseg_dlast * 100.0);
  l->seg_dpred = lap_sat<int16_t>(lapseg_dpred * 100.0);
  l->lapsegctr = lapsegctr;
  l->laptime = lap_sat<uint32_t>(laptime * 100.0);
  l->laptime_sb = lap_sat<uint32_t>(laptime_sb * 100.0);
  l->lapcurrpred = lap_sat<uint32_t>(lapcurrpred * 100.0);
  l->best = lap_sat<uint32_t>(*laptimebest * 100.0);
  l->laptimeold = lap_sat<uint32_t>(laptimeold * 100.0);
  l->laptimeseg = lap_sat<uint16_t>(laptimeseg * 100.0);
  // From m/s to tenths of km/h: 10 m/s gives 360. The value is the one awm_0x08_lapfunc_getSpeed
  // last left in the slot, so it changes only when the model asks for the speed.
  l->speed = lap_sat<uint16_t>(l->slot[SL_SPEED].value * 36.0);
  l->cntdowntime = lap_sat<uint16_t>(cntdowntime * 10.0);
  l->intrpl_dbest = lap_sat<int16_t>(lapintrpl_dbest * 100.0);
  l->intrpl_dlast = lap_sat<int16_t>(lapintrpl_dlast * 100.0);
  l->intrpl_dpred = lap_sat<int16_t>(lapintrpl_dpred * 100.0);
  l->lapcurrpred_intrpl = lap_sat<uint32_t>(lapcurrpred_intrpl * 100.0);
  if (l->gps_mode) {
    const float d[3] = {getGpsActDist2trig(), getGpsActLongDist2trig(),
                        getGpsActVertDist2trig()};
    for (int i = 0; i < 3; i++) {
      // Distances are in 0.1 m and limited to 1000 m either way. NaN passes both comparisons and
      // is turned into 0 by lap_sat.
      double v = static_cast<double>(d[i]) * 10.0;
      if (v > LF_GPS_DIST_LIMIT) v = LF_GPS_DIST_LIMIT;
      if (v < -LF_GPS_DIST_LIMIT) v = -LF_GPS_DIST_LIMIT;
      l->gps_dist[i] = lap_sat<int16_t>(v);
    }
  }
}

// The countdown's wall-clock window, so that a restart resumes it.
void countdown_stamp() {
  const float c = cntdowntime;
  // A stamp is taken only when the countdown is at least as high as at the last stamp. Once it
  // runs down, the stored end stays fixed. The negated comparison also rejects NaN.
  if (!(c > 0.0f) || !std::isfinite(c) || c < g_cnt_last) return;
  g_cnt_last = c;
  const timespec now = wall_now();
  const double whole = std::floor(static_cast<double>(c));
  int64_t end_s = now.tv_sec + lap_sat<int32_t>(whole);  // a countdown beyond 68 years ends then
  int64_t end_ns = now.tv_nsec + static_cast<int64_t>((static_cast<double>(c) - whole) * 1e9);
  // Carries the fraction into the seconds. At 100.7 s, a countdown of 12.5 s adds up to 112 s and
  // 1.2e9 ns, which becomes 113 s and 2e8 ns.
  if (end_ns >= 1000000000) {
    end_ns -= 1000000000;
    end_s++;
  }
  g_nv.cnt_start_s = static_cast<int32_t>(now.tv_sec);
  g_nv.cnt_start_ns = static_cast<int32_t>(now.tv_nsec);
  g_nv.cnt_end_s = static_cast<int32_t>(end_s);
  g_nv.cnt_end_ns = static_cast<int32_t>(end_ns);
}

// Called every cycle, but an element is written only when its bytes differ from the shadow. A
// failed write leaves the shadow old, so it is tried again in the next cycle.
void write_changed() {
  int errors = 0;
  errors += lapfunc_nvram_update(nvram_lapfunc, 0, &g_nv, &g_nv_shadow, sizeof g_nv) != 0;
  float d = distlap;
  errors += lapfunc_nvram_update(nvram_lapdist, 0, &d, &g_dist_shadow, sizeof d) != 0;
  for (int i = 0; i < LAP_SEGMENTS; i++) {
    lapfunc_seg_nv_t s{lapseg_best[i], lapseg_last[i]};
    errors += lapfunc_nvram_update(nvram_lapsegments, static_cast<uint32_t>(i), &s, &g_seg_shadow[i], sizeof s) != 0;
  }
  // Logged only when a cycle with errors follows one without, otherwise a lasting failure would
  // fill the log every 10 ms.
  if (errors != 0 && !g_nv_err_prev) syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_cyclicCall: error nv_write");
  g_nv_err_prev = errors != 0;
}

void outing_trigger(lf_inst_t* l) {
  vc_input_t& s = l->slot[SL_OUT];
  if (std::isnan(s.received)) return;
  const double v = awm_man_source_conv(l->src[SL_OUT].conv, raw_value(s));
  // Rounding puts the switching point at 0.5: a converted 0.4 is level 0 and 0.5 is level 1.
  const uint8_t level = std::isnan(v) ? 0 : std::round(v) != 0.0;  // NaN counts as 0
  const bool rising = rec_at<uint16_t>(l, LF_OFF_OUT_EDGE) == 1;
  // The first value received only sets the starting level, so an input already active at power-up
  // does not count as an edge.
  if (l->out_known && level != l->out_last && (level != 0) == rising) {
    // A blocked edge is dropped, not postponed, because out_last takes over the new level below in
    // either case.
    if (l->out_block != 0) {
      syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_cyclicCall(): outing increment blocked within blocktime (4s)");
    } else {
      syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_cyclicCall(): outing increment requested by trigger");
      g_outIncrReq = 1;
      l->out_block = LF_OUT_BLOCK_CYCLES;
    }
  }
  // Counted down in the same call that sets it, so with 400 an edge is accepted again exactly 400
  // cycles, or 4 s, after the last accepted one.
  if (l->out_block != 0) l->out_block--;
  l->out_last = level;
  l->out_known = 1;
}

void lf_cyclic(void* instance, uint32_t) {
  auto* l = static_cast<lf_inst_t*>(instance);
  if (l == nullptr) return;
  // The exchange lets the message appear once, although the condition may hold in every cycle.
  if (g_state.load() != 2 && !g_lof_missing_logged.exchange(true))
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini_lof not called!");
  counter_commands(l);
  // Must come before the sb_ assignments below, which take the scaled integer fields and not the
  // model's floats.
  convert_outputs(l);
  countdown_stamp();
  write_changed();
  sb_lapcurr_vkt = l->lapcurr_sb;
  sb_distlap_vkt = l->distlap;
  sb_laptime_vkt = l->laptime_sb;
  sb_bestlaptime_vkt = l->best;
  sb_lastlaptime_vkt = l->laptimeold;
  outing_trigger(l);
}

// The field a subchannel reads, nullptr for a number that names none.
void* lf_field(lf_inst_t* l, uint32_t sub) {
  if (sub >= 9 && sub <= 24) return &l->seg_best[sub - 9];
  if (sub >= 25 && sub <= 40) return &l->seg_curr[sub - 25];
  if (sub >= 43 && sub <= 58) return &l->seg_last[sub - 43];
  static uint8_t* const FLAGS[12] = {&b_bestlap, &b_laptrgm, &b_lapseg,  &b_laptimevalid, &b_laptrg,         &b_laptrgb,
                                     &b_laptrgi, &b_laptrgim, &b_lapin, &b_lapval_changed, &b_llapmn, &b_speedlapmn};
  if (sub >= 68 && sub <= 79) return FLAGS[sub - 68];
  if (sub >= 82 && sub <= 84) return &l->gps_dist[sub - 82];
  switch (sub) {
    case 1: return &l->ddistlap;
    case 2: return &l->distlap;
    case 3: return &e_lap;
    case 4: return &l->lapctr_lapfunc;
    case 5: return &lapctr;
    case 6: return &l->lapcurr_sb;
    case 7: return &l->lapdiff;
    case 8: return &l->lapdiffb;
    case 81: return &l->lapdiffpred;
    case 41: return &l->seg_dbest;
    case 42: return &l->seg_dlast;
    case 80: return &l->seg_dpred;
    case 59: return &l->lapsegctr;
    case 60: return &l->laptime;
    case 61: return &l->laptime_sb;
    case 86: return &l->lapcurrpred;
    case 62: return &l->best;
    case 63: return &l->laptimeold;
    case 64: return &l->laptimeseg;
    case 65: return &outctr;
    case 66: return &l->speed;
    case 67: return &l->cntdowntime;
    case 85: return &b_gpslaptrg;
    case 87: return &l->gps_lat;
    case 88: return &l->gps_lon;
    case 89: return &l->gps_speed;
    case 90: return &l->gps_head;
    case 91: return &l->trk_lat;
    case 92: return &l->trk_lon;
    case 93: return &l->trk_len;
    case 94: return &l->trk_id;
    case 95: return &l->intrpl_dbest;
    case 96: return &l->intrpl_dlast;
    case 97: return &l->intrpl_dpred;
    case 98: return &l->lapcurrpred_intrpl;
    default: return nullptr;
  }
}

// Gives the caller the address of the live field. The address of error_toggle is set first, so a
// rejected request still leaves something readable. The return value is nullptr either way, and
// only *value shows the result.
void* lf_setupmeas(uint32_t addr, uint16_t, void** value) {
  *value = &error_toggle;
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  auto* l = e != nullptr ? static_cast<lf_inst_t*>(e->instance) : nullptr;
  // The low byte of the address is the subchannel number. The whole address finds the module's
  // entry.
  void* p = l != nullptr ? lf_field(l, addr & 0xFF) : nullptr;
  if (p == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x08_lapfunc_setupmeas: invalid subchannel measurement request");
    return nullptr;
  }
  *value = p;
  return nullptr;
}

// Nothing to do per measurement, because lf_setupmeas hands out the address of a field that the
// cycle keeps up to date.
void lf_meas(void*, uint32_t) {}
uint16_t lf_latency(void*) { return 0; }
int lf_shutdown_measure(void*) { return 0; }

int lf_shutdown(void* instance, vc_data_entry_t*) {
  auto* l = static_cast<lf_inst_t*>(instance);
  if (l == nullptr) return 0;
  // The global pointer is cleared only if it still names this instance. Reception is stopped
  // before the delete, because the receive lists refer to the slots inside the instance.
  lf_inst_t* expected = l;
  (void)g_inst.compare_exchange_strong(expected, nullptr);
  for (vc_input_t& s : l->slot) awm_man_stop_gw_meas(&s);
  delete l;
  g_state = 0;
  return 1;
}

// False once the scheduler is told to stop. The model's input getters then answer with their
// neutral values.
bool running() { return !AWM_sched_STOP.load(std::memory_order_relaxed); }
}  // namespace

const awm_entry_t entry_0x08_lapfunc = {lf_ini,     lf_len,     lf_cyclic,           lf_setupmeas,
                                        lf_meas,    lf_latency, lf_shutdown_measure, nullptr,
                                        nullptr,    lf_shutdown, nullptr};

uint8_t awm_0x08_lapfunc_getTrigger() {
  lf_inst_t* l = g_inst.load();
  // In GPS mode the raw trigger stays inactive, as the laps then come through
  // awm_0x08_lapfunc_getGpsTrigger.
  if (l == nullptr || !running() || l->gps_mode) return inactive_level();
  return lap_level_input(l->src[SL_TRIG], l->slot[SL_TRIG], rec_at<float>(l, LF_OFF_TRIG_THRESH), l->board_code,
                         &l->trig, inactive_level());
}

uint8_t awm_0x08_lapfunc_getGpsTrigger() {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || !running() || !l->gps_mode) return 0;
  float v[4];
  // The order longitude, latitude, speed, heading must be the same here, in slots and in the
  // arguments of getGpsTrigger.
  float* kept[4] = {&l->gps_lon, &l->gps_lat, &l->gps_speed, &l->gps_head};
  const uint32_t slots[4] = {SL_LON, SL_LAT, SL_GSPEED, SL_HEAD};
  for (int i = 0; i < 4; i++) {
    const vc_input_t& s = l->slot[slots[i]];
    // A missing input is passed on as NaN, while its subchannel keeps the value it had.
    if (std::isnan(s.received)) {
      v[i] = NaNf;
      continue;
    }
    v[i] = static_cast<float>(awm_man_source_conv(l->src[slots[i]].conv, raw_value(s)));
    *kept[i] = v[i];
  }
  float t_lat = 0.0f, t_lon = 0.0f, t_len = 0.0f;
  int32_t t_id = 0;
  // 1: the stored track was detected again; 2: another one.
  const int found = gps_trackdet_get(v[1], v[0], dist, &t_lat, &t_lon, &t_len, &t_id);
  if (found != 0) {
    // The trigger point moves to the detected track. TRACK_LEN must be set before
    // percentage_segments, which derives the segment distances from it.
    initGpsTrigger(t_lon, t_lat, l->gps_radius, l->src[SL_GSPEED].addr != 0, l->src[SL_HEAD].addr != 0);
    TRACK_LEN = t_len;
    sb_llap_vkt = t_len;
    l->trk_len = t_len;
    l->trk_lat = t_lat;
    l->trk_lon = t_lon;
    if (rec_at<uint16_t>(l, LF_OFF_SEG_PERCENT) != 0) percentage_segments(rec_at<float>(l, LF_OFF_LAPTIMEPRED));
    l->trk_id = t_id;
    // The best time survives when the same track is found again. The reset goes through the
    // request flag, so the 10 ms cycle raises the level as it does for a command.
    if (found == 2) {
      g_req_best = 1;
      syslogx(LAPFUNC_PRIO_INFO, "Best laptime reset, bc detected track has changed.");
    }
  }
  return static_cast<uint8_t>(getGpsTrigger(v[0], v[1], v[2], v[3]));
}

// Reading clears the trigger, so each stored segment is reported once. Index 4 is delivered as 5.
uint16_t awm_0x08_lapfunc_getGpsSegmentTrigger() { return g_gpsseg.exchange(0); }
void lapfunc_StoreGpsSegmentTrigger(uint16_t index) { g_gpsseg = static_cast<uint16_t>(index + 1u); }

float awm_0x08_lapfunc_getSpeed() {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || !running() || !l->has_speed) return 0.0f;
  vc_input_t& s = l->slot[SL_SPEED];
  // The speed counts as 0 while the slot is not valid. The slot's value is left as it was, and so
  // is the speed subchannel.
  if (!s.valid) return 0.0f;
  const float v = static_cast<float>(awm_man_source_conv(l->src[SL_SPEED].conv, s.received));
  s.value = v;
  return v;
}

uint8_t awm_0x08_lapfunc_getOutIncrReq() { return g_outIncrReq.exchange(0) ? 1 : 0; }

void lapfunc_resetLap() { g_req_lap = 1; }
void lapfunc_resetOut() { g_req_out = 1; }
void lapfunc_resetLapDist() { g_req_lapdist = 1; }
void lapfunc_resetBestLapTime() { g_req_best = 1; }
void lapfunc_resetSegments() { g_req_seg = 1; }
void lapfunc_incrLap() { g_req_incr = 1; }
void lapfunc_incrOuting() {
  syslogx(LAPFUNC_PRIO_INFO, "lapfunc_incrOuting(): outing increment requested from extern");
  g_outIncrReq = 1;
}
void lapfuncUpdate_LapOut(uint16_t lap, uint16_t outing) {
  // The numbers are stored before the flag is set, so that a cycle which sees the flag also finds
  // them.
  g_update_lapout = static_cast<uint32_t>(outing) << 16 | lap;
  g_req_update = 1;
}
bool awm_0x08_lapfunc_configured() { return g_state.load() == 2; }

// Decides from the distance driven whether a new outing begins, and requests the increment.
// awm_0x08_lapfunc_ini_lof applies the same limit at start-up.
void awm_0x08_lapfunc_checkOutCtr() {
  // With an external lap-trigger master configured, the application that handles the lap trigger
  // does not count outings itself.
  if (cfg_system.laptrigger_pid == static_cast<int16_t>(app_pid) && cfg_system.ext_laptrigger_master) return;
  lf_inst_t* l = g_inst.load();
  if (g_state.load() != 2 || l == nullptr) {
    syslogx(LAPFUNC_PRIO_ERROR19, "awm_0x08_lapfunc_checkOutCtr(): lapfunc not operational");
    return;
  }
  // A length of 5000 and a minimum of 0.2 require 1000 m. Reaching the limit exactly already
  // counts as a new outing.
  const float min_dist = TRACK_LEN * CND_DIST_MIN;
  if (l->has_speed && distlap < min_dist) {
    syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_checkOutCtr: no increment of outing %d bc dist %fm < %dm",
            static_cast<int>(outctr) + 1, static_cast<double>(distlap), lap_sat<int32_t>(min_dist));
    return;
  }
  g_outIncrReq = 1;
  // Starts the block time of outing_trigger as well, so that an edge of the outing input within
  // the next 4 s does not count the same outing twice.
  l->out_block = LF_OUT_BLOCK_CYCLES;
  if (!l->has_speed)
    syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_checkOutCtr: New outing bc invalid speed, outing %d",
            static_cast<int>(outctr) + 1);
  else
    syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_checkOutCtr: New outing %d bc dist %fm > %dm",
            static_cast<int>(outctr) + 1, static_cast<double>(distlap), lap_sat<int32_t>(min_dist));
}

// The second half of the start, called by the model's initialisation. It restores the model's
// state, decides between continuing the outing and starting a new one, and sets state 2 at its
// end.
void awm_0x08_lapfunc_ini_lof() {
  const int state = g_state.load();
  if (state == 0) return;
  if (state == 2) {
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini_lof called more than one time!");
    return;
  }
  lf_inst_t* l = g_inst.load();
  if (state != 1 || l == nullptr) {
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_lof: unknown state %d", state);
    return;
  }
  // The model's initialisation cleared what the module restored at its start: the lap distance
  // and the segment times go back into the model before its first step.
  distlap = g_dist_shadow;
  for (int i = 0; i < LAP_SEGMENTS; i++) {
    lapseg_best[i] = g_seg_shadow[i].best;
    lapseg_last[i] = g_seg_shadow[i].last;
  }
  const uint16_t lap_preset = rec_at<uint16_t>(l, LF_OFF_LAP_PRESET);
  const uint16_t out_preset = rec_at<uint16_t>(l, LF_OFF_OUT_PRESET);
  LapOutFraState_t st{};
  LapOutFra_getState(&st);
  uint16_t lap = lap_preset, out = out_preset;
  bool new_start = true;
  // With a valid stored state, lap and outing continue from it. Otherwise the configured presets
  // are used and the distance starts at 0.
  if (st.valid) {
    syslogx(LAPFUNC_PRIO_INFO,
            "awm_0x08_lapfunc_ini_lof: Out/Lap/AbsLap/Frag: %d/%d/%d/%d or hex %X/%X/%X/%X - Dist: %dm", st.outing,
            st.lap, st.abslap, st.fragment, st.outing, st.lap, st.abslap, st.fragment,
            static_cast<int>(lap_sat<uint16_t>(std::trunc(distlap))));
    const float min_dist = TRACK_LEN * CND_DIST_MIN;
    lap = st.lap;
    out = st.outing;
    // Without a speed source the distance says nothing about driving, so each start then opens a
    // new outing. With one, a restart below the minimum distance keeps lap, outing and distance.
    new_start = !l->has_speed || distlap >= min_dist;
    if (new_start) {
      out = static_cast<uint16_t>(out + 1);
      lap = lap_preset;
      if (!l->has_speed) syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_ini_lof: New outing %d bc invalid speed", out);
      else
        syslogx(LAPFUNC_PRIO_INFO, "awm_0x08_lapfunc_ini_lof: New outing %d bc dist > %dm", out,
                lap_sat<int32_t>(min_dist));
      LapOutFra_initLapOutCnt(lap, out);
      distlap = 0.0f;
    }
  } else {
    syslogx(AWM_PRIO_ERROR, "awm_0x08_lapfunc_ini_lof: Lap and Outing invalid, reset to default");
    LapOutFra_initLapOutCnt(lap, out);
    distlap = 0.0f;
  }
  laptrigger_init(lap, out, 0.0f);
  // Sent only for a new outing or after an invalid state. A continued outing leaves the counters
  // as they were.
  if (new_start) laptrigger_update(lap, out, 0.0f);
  LAP_CTR_INIT = lap;
  OUT_CTR_INIT = out;
  // Taken after the decision above, so it is 0 for a new outing and the restored distance for a
  // continued one.
  DISTLAP_INIT = distlap;
  LAP_CTR_SET = lap_preset;
  OUT_CTR_SET = out_preset;
  CNTDOWNTIME_MODE = static_cast<uint8_t>(rec_at<uint16_t>(l, LF_OFF_CNTDOWN_MODE));
  const timespec now = wall_now();
  const auto before = [](int64_t as, int64_t ans, int64_t bs, int64_t bns) { return as < bs || (as == bs && ans < bns); };
  float init = 0.0f;
  // The countdown resumes only while the present time lies within the stored window. A clock set
  // to before the start, or an elapsed end, gives 0.
  if (!before(now.tv_sec, now.tv_nsec, g_nv.cnt_start_s, g_nv.cnt_start_ns) &&
      before(now.tv_sec, now.tv_nsec, g_nv.cnt_end_s, g_nv.cnt_end_ns)) {
    int64_t ds = g_nv.cnt_end_s - now.tv_sec;
    int64_t dns = g_nv.cnt_end_ns - now.tv_nsec;
    // Borrows a second when the fraction is negative. From 90.7 s to an end at 100.2 s the
    // differences are 10 s and -5e8 ns, which become 9 s and 5e8 ns, so 9.5 s remain.
    if (dns < 0) {
      dns += 1000000000;
      ds--;
    }
    init = static_cast<float>(static_cast<double>(ds) + static_cast<double>(dns) * 1e-9);
  }
  CNTDOWNTIME_INIT = init;
  // Without this, the first values of the resumed countdown would be compared with an old stamp.
  g_cnt_last = init;
  CNTDOWNTIME_SET = rec_at<float>(l, LF_OFF_CNTDOWN);
  g_state = 2;
}

// Delivers the value as converted by the last 10 ms cycle, so it is at most 255. Returns 0 and
// leaves out untouched without an instance or a destination.
int lapfuncGet_Lap(float* out) {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || out == nullptr) return 0;
  *out = l->lapcurr;
  return 1;
}
int lapfuncGet_Outing(float* out) {
  // The instance is only checked for existence here, since the outing is read directly from the
  // model.
  if (g_inst.load() == nullptr || out == nullptr) return 0;
  *out = outing;
  return 1;
}
int lapfuncGet_LapDist(float* out) {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || out == nullptr) return 0;
  *out = l->distlap;
  return 1;
}
// Converts the hundredths back to seconds: 9123 gives 91.23.
int lapfuncGet_LapTime(float* out) {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || out == nullptr) return 0;
  *out = static_cast<float>(l->laptime) * 0.01f;
  return 1;
}
int lapfuncGet_LapTimeOld(float* out) {
  lf_inst_t* l = g_inst.load();
  if (l == nullptr || out == nullptr) return 0;
  *out = static_cast<float>(l->laptimeold) * 0.01f;
  return 1;
}

// Returns 0 when the element is unchanged or written, 1 when the write failed and -1 for a null
// pointer. Data and shadow must both be at least len bytes long.
int lapfunc_nvram_update(int32_t id, uint32_t idx, const void* data, void* shadow, uint32_t len) {
  if (data == nullptr || shadow == nullptr) {
    syslogx(AWM_PRIO_ERROR, "lapfunc_nvram_update called with invalid pointer");
    return -1;
  }
  if (memcmp(data, shadow, len) == 0) return 0;
  if (nvram_dbs_write(id, idx, data, len) != static_cast<int>(len)) return 1;
  // Only a complete write updates the shadow. Copying earlier would hide a failed write from the
  // next comparison.
  memcpy(shadow, data, len);
  return 0;
}

int awm_0x08_test_state() { return g_state.load(); }
vc_input_t* awm_0x08_test_slot(uint32_t k) {
  lf_inst_t* l = g_inst.load();
  return l != nullptr && k < SL_COUNT ? &l->slot[k] : nullptr;
}
// Re-arms the two messages that are otherwise suppressed after their first appearance. State,
// instance and requests are left alone.
void awm_0x08_test_reset() {
  g_lof_missing_logged = false;
  g_nv_err_prev = false;
}
