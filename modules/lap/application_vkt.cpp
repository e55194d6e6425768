// The lap and fuel model written from its behaviour: three rate steps over statically kept state.
//
// Where an item of a step reads a value that a later item of the same step computes, it reads
// the value of the previous step (the re-trigger locks, the lap step count, the lap distance).
// See docs/lap_model.md for the readings this model rests on.
#include "application_vkt.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "lap_model_ops.h"
#include "seram_layout.h"
#include "simulink_util.h"

// ---- inputs ----------------------------------------------------------------------------------
float TRACK_LEN, CND_SPEED_MIN, CND_DIST_MIN, CND_DIST_MAX;
// The two minimum times are in milliseconds, as step 0 scales them by 0.001; the two locks go to
// the timers unscaled and are in seconds.
float MAIN_TRIG_TIME_MIN, IM_TRIG_TIME_MIN, MAIN_RETRIG_LOCK, IM_RETRIG_LOCK;
// Only bit 0 of SIG_ACT_LVL counts: 1 takes a non-zero trigger input as active, 0 a zero one.
// SEGTIME_MODE is read once, in the first 10 ms step after initialising, so a later change waits
// for the next initialise.
uint8_t TRIG_CFG, SIG_ACT_LVL = 1, SEGTIME_MODE, EM_LAP, CNTDOWNTIME_MODE;
// LAPSEG gives the lap distance at which each segment ends, LAPSEGPRED the predicted lap time
// there. A 0 in LAPSEG marks the last segment, which then ends at TRACK_LEN.
float LAPSEG[LAP_SEGMENTS], LAPSEGPRED[LAP_SEGMENTS];
float LAPTIMEPRED, LAPTIBEST_PL, LAPTIBEST_SET;
float CNTDOWNTIME_SET, CNTDOWNTIME_INIT, LAP_CTR_INIT, OUT_CTR_INIT, DISTLAP_INIT, LAP_CTR_SET, OUT_CTR_SET;
// These act on their rising edge, so a command must drop before it can work again.
// MACRO_LAPDIST_SET reacts to any non-zero value, the others to bit 0 alone.
uint8_t MACRO_LAP_SET, MACRO_OUT_SET, MACRO_LAPDIST_SET, MACRO_LAPTRG_SET, MACRO_LAPTIBEST_SET, MACRO_SEGTIME_SET;
float ADAPTION_FACTOR, CORRECTION_FACTOR, TANK_CAPACITY, TARGET_LAP_CONS, FUELCONS_INIT, FUELTOTAL_INIT;
// Unlike the lap commands, the two fuel commands are levels: the amount is held at 0 for as long
// as bit 0 is set.
uint8_t FC_SIG_ACT_LVL = 1, LAP_REMAINING_MODE, FUEL_RESET_MODE, FUEL_INPUT_MODE, MACRO_FUELTOTAL_SET,
    MACRO_FUELCONS_SET, fuelcons_laptrigger;

// ---- outputs ---------------------------------------------------------------------------------
namespace {
// Until their owners point them elsewhere the pointers aim at these model-owned floats.
float g_best_own = LAP_BEST_RESET;
float g_fuelcons_own = 0.0f;
float g_fueltotal_own = 0.0f;
}  // namespace

float laptime, laptimeold, laptime_sb, lapcurr_sb, lapdiff, lapdiffb, lapdiffpred;
float* laptimebest = &g_best_own;
float lapcurr, lapctr_lapfunc, outing, distlap, ddistlap, dist;
float lapseg_curr[LAP_SEGMENTS], lapseg_last[LAP_SEGMENTS], lapseg_best[LAP_SEGMENTS];
uint8_t lapsegctr;
float laptimeseg, lapseg_dlast, lapseg_dbest, lapseg_dpred, lapcurrpred;
float lapintrpl_dlast, lapintrpl_dbest, lapintrpl_dpred, lapcurrpred_intrpl, cntdowntime;
uint32_t laptimestamp;
uint8_t b_lapin, b_laptrgm, b_laptrgi, b_laptrg, b_laptrgb, b_laptrgim, b_gpslaptrg, b_speedlapmn, b_llapmn,
    b_lapset, b_laptimevalid, b_bestlap, b_lapseg, b_lapval_changed, e_lap;
float* fuelcons = &g_fuelcons_own;
float* fueltotal = &g_fueltotal_own;
float fuellap, fuellapold, fuelrem, laprem;

namespace {
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float PULSE_20MS = 0.02f, STRETCH_1S = 1.0f, LONG_PRESS_S = 5.0f, ELAP_S = 0.1f, LAP_PULSE_S = 0.4f;
constexpr float FUEL_RESET_S = 0.1f;
// Milliseconds handed to the timers per call. Each must equal the period at which its step is
// called, or the delays of that step stretch or shrink.
constexpr uint32_t STEP0_MS = 1, STEP1_MS = 10, STEP2_MS = 100;
constexpr int SUB_10 = 10, SUB_100 = 100;
// Lap-valid table, index 4·e + 2·f + v.
constexpr uint8_t LAP_VALID_T[8] = {0, 1, 0, 0, 1, 1, 0, 0};
enum seg_mode_t : uint8_t { SEG_NONE, SEG_INTERMEDIATE, SEG_DISTANCE, SEG_GPS };
// Phases of the interpolated deltas; the step counter restarts on each change.
enum intrpl_phase_t : uint8_t { PH_HOLD, PH_FIRST, PH_LATER, PH_LAST };

struct timer_t_ {
  uint32_t counter;
  uint8_t out;
};
// A timer that starts as if its time had run out.
constexpr timer_t_ RUN_OUT = {UTIL_TIMER_REACHED, 0};

// Reset integrator and resettable counter states: first-call flag and the state.
struct reset_integ_t {
  uint8_t first;
  // Double, because small steps vanish in a large float sum: near 200000 neighbouring floats lie
  // about 0.016 apart, so adding 0.005 would change nothing.
  double state;
};

// Everything the model keeps; zeroed by the initialise function, then the non-zero starts set.
struct vkt_state_t {
  // step 0
  int ctr10, ctr100;
  timer_t_ t_m, t_i0, t_ip, t_mp, t_trgm, t_trgi;
  uint8_t i0, m_prev, i0_prev, im_enable;
  // step 1
  timer_t_ t_lp, t_elap, t_im, t_lap, t_mlock, t_ilock;
  uint8_t lp, it, im_lock, main_lock;
  uint8_t prev_lapinc, prev_mpo, prev_lappulse, prev_cd_start, prev_lapdist, prev_distreset, prev_segtime,
      prev_laptibest, prev_lapset_cmd, prev_outset_cmd, prev_trgim, prev_lvc, prev_changed_src;
  uint8_t first1;
  // Count of 10 ms steps since the last lap event. laptime is computed from it and not summed up,
  // so rounding errors do not build up over a lap.
  uint32_t n;
  uint8_t valid;
  float laptime_prev;
  float cnt;
  // segment chart
  seg_mode_t seg_mode;
  uint8_t segnum, segnum_edge, se_prev, gps_wait;
  float next_end, segend_time;
  // segment geometry (computed on a change of the segment number)
  uint8_t seg_last;
  float seg_start, seg_inv;
  // interpolated deltas
  intrpl_phase_t phase;
  uint16_t c;
  reset_integ_t lapctr, outctr, distlap_i, dist_i;
  // step 2
  timer_t_ t_fr;
  float r_prev;
  uint8_t lt_prev;
  reset_integ_t fuel_i, fuellap_i, fueltotal_i;
};
// Used by all three steps without a lock: each step has to keep to its own group of fields, and
// what passes between step 0 and step 1 goes through the atomics below.
vkt_state_t g;
// What the 1 ms and the 10 ms step hand each other across their raster tasks: m, the
// intermediate pulse and the main pulse (step 0 to step 1), the copy of TRIG_CFG (step 1 to step 0).
std::atomic<uint8_t> g_m, g_ip, g_mpo, g_trig_cfg_copy;
constexpr auto RELAXED = std::memory_order_relaxed;

lap_model_ops_t g_ops = LAP_MODEL_OPS_DEFAULT;

bool bit0(uint8_t v) { return (v & 1u) != 0; }

// Rising edge against the kept previous level.
bool edge(bool now, uint8_t& prev) {
  // prev changes on each call, so the call has to run in each step, ahead of any condition that
  // could skip it; a skipped call would turn an old level into a late edge.
  const bool e = now && !prev;
  prev = now ? 1 : 0;
  return e;
}

uint8_t on_delay(timer_t_& t, bool in, uint32_t step, float time) {
  util_simulink_turnOn(in ? 1 : 0, step, time, &t.counter, &t.out);
  return t.out;
}
uint8_t off_delay(timer_t_& t, bool in, uint32_t step, float time) {
  util_simulink_turnOff(in ? 1 : 0, step, time, &t.counter, &t.out);
  return t.out;
}

// NaN passes through unchanged, as both comparisons are false for it.
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Reset integrator: first call → initial value; reset → reset value clamped; else enabled →
// grows by input × sample time × gain, clamped.
float reset_integ(reset_integ_t& s, bool reset, bool enable, float reset_value, float input, float gain,
                  float sample_time, float lo, float hi, float initial) {
  // The first call wins over reset and enable: the initial value is returned unclamped, and the
  // input of that call is not added.
  if (s.first) {
    s.first = 0;
    s.state = initial;
  } else if (reset) {
    s.state = clampf(reset_value, lo, hi);
  } else if (enable) {
    // With input 50, gain 1 and a sample time of 0.01, each call adds 0.5.
    const double x = s.state + static_cast<double>(input) * sample_time * gain;
    s.state = x < lo ? lo : (x > hi ? hi : x);
  }
  return static_cast<float>(s.state);
}

// Resettable counter: first call → initial value; reset → reset value; else enabled → += increment.
float counter_block(reset_integ_t& s, bool enable, float increment, bool reset, float reset_value, float initial) {
  if (s.first) {
    s.first = 0;
    s.state = initial;
  } else if (reset) {
    // A reset also swallows the increment of the same call.
    s.state = reset_value;
  } else if (enable) {
    s.state += increment;
  }
  return static_cast<float>(s.state);
}

// Float to uint16, saturated; NaN gives 0.
uint16_t sat_u16(float x) {
  // The negated comparison catches NaN along with zero and negative values; converting NaN or a
  // value out of range to uint16_t would be undefined.
  if (!(x > 0.0f)) return 0;
  if (x >= 65535.0f) return UINT16_MAX;
  return static_cast<uint16_t>(x);
}

int seg_index(int k) { return k < 0 ? 0 : (k >= LAP_SEGMENTS ? LAP_SEGMENTS - 1 : k); }

// Segment geometry of segment number segnum (k = segnum − 1).
void segment_geometry() {
  // With LAPSEG 1000, 2500, 0 and TRACK_LEN 4000, segment 3 has k = 2 and end 0, so it runs from
  // 2500 to 4000, seg_inv is 1/1500 and seg_last is 1.
  const int k = g.segnum - 1;
  const float end = k < LAP_SEGMENTS ? LAPSEG[k] : 0.0f;
  const float end_pos = end == 0.0f ? TRACK_LEN : end;
  g.seg_start = k == 0 ? 0.0f : LAPSEG[seg_index(k - 1)];
  const float len = k == 0 ? end_pos : end_pos - g.seg_start;
  // An empty or negative length gives 0 instead of a division by zero; the progress through the
  // segment then stays 0.
  g.seg_inv = len > 0.0f ? 1.0f / len : 0.0f;
  g.seg_last = (k >= LAP_SEGMENTS || !(end > 0.0f)) ? 1 : 0;
}

// Raises b_lapseg for one step at each segment end. A restart takes precedence over a segment end,
// and the step right after an end does not look for another.
void segment_chart(bool first, bool restart, float d) {
  bool se = false;
  if (first) {
    switch (SEGTIME_MODE) {
      case 1: g.seg_mode = SEG_INTERMEDIATE; break;
      case 2:
      case 3: g.seg_mode = SEG_DISTANCE; g.next_end = LAPSEG[0]; break;
      case 4: g.seg_mode = SEG_GPS; break;
      default: g.seg_mode = SEG_NONE; break;
    }
  } else if (restart) {
    g.segnum = 1;
    if (g.seg_mode == SEG_DISTANCE) g.next_end = LAPSEG[0];
  } else if (!g.se_prev) {
    switch (g.seg_mode) {
      case SEG_DISTANCE:
        // next_end is 0 or less in the last segment, which therefore ends only with a restart.
        se = g.segnum < LAP_SEGMENTS && g.next_end > 0.0f && d >= g.next_end;
        break;
      case SEG_GPS: {
        const uint16_t s = g_ops.lapfunc_getGpsSegmentTrigger();
        // One trigger counts once: after a non-zero number the input must return to 0 before the
        // next is taken.
        if (g.gps_wait) {
          if (s == 0) g.gps_wait = 0;
        } else if (s != 0) {
          g.gps_wait = 1;
          if (s == g.segnum)
            se = true;
          else
            g.segnum = static_cast<uint8_t>(s >= LAP_SEGNUM_MAX ? LAP_SEGNUM_MAX : s + 1);
        }
        break;
      }
      case SEG_INTERMEDIATE: se = b_laptrgim && !g.prev_trgim; break;
      case SEG_NONE: break;
    }
  }
  // Kept up to date in each call, also where a restart skipped the check, so an old level is not
  // taken as an edge later.
  g.prev_trgim = b_laptrgim;
  if (se) {
    if (g.segnum < LAP_SEGNUM_MAX) g.segnum++;
    // laptime is already that of this step, because step 1 computes it before calling here.
    g.segend_time = laptime;
    if (g.seg_mode == SEG_DISTANCE) g.next_end = LAPSEG[seg_index(g.segnum - 1)];
  }
  g.se_prev = se ? 1 : 0;
  b_lapseg = g.se_prev;
}

// laptime − A[k−1] − p × (A[k] − A[k−1]), the last segment ending at the lap-end value.
float interpolate(const float* a, float lap_end, float p) {
  // The array holds lap times at the segment ends. With 20 and 50 for segments 1 and 2, halfway
  // through segment 2 the reference is 20 + 0.5 * 30 = 35, so a laptime of 36 gives +1.
  const int k = g.segnum - 1;
  const float from = k == 0 ? 0.0f : a[seg_index(k - 1)];
  const float to = g.seg_last ? lap_end : a[seg_index(k)];
  return laptime - from - p * (to - from);
}

// After a restart the deltas of the finished lap stay on show for LAP_HOLD_STEPS calls; then they
// follow the position within the segment.
void interpolated_deltas(bool restart, float p) {
  if (g.c < LAP_PHASE_CTR_MAX) g.c++;
  intrpl_phase_t next = g.phase;
  if (restart)
    next = PH_HOLD;
  else if (g.phase != PH_HOLD || g.c >= LAP_HOLD_STEPS)
    next = g.seg_last ? PH_LAST : (g.segnum == 1 ? PH_FIRST : PH_LATER);
  // A restart during the hold keeps the phase but must still clear the step count, so that the
  // hold starts over.
  if (next != g.phase || restart) {
    g.phase = next;
    g.c = 0;
  }
  if (g.phase == PH_HOLD) {
    lapintrpl_dlast = lapdiff;
    lapintrpl_dbest = lapdiffb;
    lapintrpl_dpred = lapdiffpred;
  } else {
    lapintrpl_dlast = interpolate(lapseg_last, laptimeold, p);
    lapintrpl_dbest = interpolate(lapseg_best, *laptimebest, p);
    lapintrpl_dpred = interpolate(LAPSEGPRED, LAPTIMEPRED, p);
  }
  lapcurrpred_intrpl = LAPTIMEPRED + lapintrpl_dpred;
}
}  // namespace

void lap_model_set_ops(const lap_model_ops_t* ops) {
  // Works on a local copy whose null entries are filled from the defaults, so the steps can call
  // through g_ops without testing. Install it before the steps run, as they read g_ops without a
  // lock.
  lap_model_ops_t o = ops ? *ops : LAP_MODEL_OPS_DEFAULT;
  const lap_model_ops_t& d = LAP_MODEL_OPS_DEFAULT;
  if (!o.lapfunc_getTrigger) o.lapfunc_getTrigger = d.lapfunc_getTrigger;
  if (!o.lapfunc_getGpsTrigger) o.lapfunc_getGpsTrigger = d.lapfunc_getGpsTrigger;
  if (!o.lapfunc_getGpsSegmentTrigger) o.lapfunc_getGpsSegmentTrigger = d.lapfunc_getGpsSegmentTrigger;
  if (!o.lapfunc_getOutIncrReq) o.lapfunc_getOutIncrReq = d.lapfunc_getOutIncrReq;
  if (!o.lapfunc_getSpeed) o.lapfunc_getSpeed = d.lapfunc_getSpeed;
  if (!o.lapfunc_ini_lof) o.lapfunc_ini_lof = d.lapfunc_ini_lof;
  if (!o.fuelcons_getReset) o.fuelcons_getReset = d.fuelcons_getReset;
  if (!o.fuelcons_getFuel) o.fuelcons_getFuel = d.fuelcons_getFuel;
  if (!o.fuelcons_getLaptrigger) o.fuelcons_getLaptrigger = d.fuelcons_getLaptrigger;
  if (!o.laptrigger_event) o.laptrigger_event = d.laptrigger_event;
  if (!o.laptrigger_update) o.laptrigger_update = d.laptrigger_update;
  g_ops = o;
}

// Sets state and outputs to their start values and must run before the first step. The pointers
// laptimebest, fuelcons and fueltotal and the values behind them are not touched, so a best lap
// outlives a new start.
void application_vkt_initialize(int) {
  g = vkt_state_t{};
  g_m.store(0, RELAXED);
  g_ip.store(0, RELAXED);
  g_mpo.store(0, RELAXED);
  g_trig_cfg_copy.store(0, RELAXED);
  laptime = laptimeold = laptime_sb = lapcurr_sb = lapdiff = lapdiffb = lapdiffpred = 0.0f;
  lapcurr = lapctr_lapfunc = outing = distlap = ddistlap = dist = 0.0f;
  std::memset(lapseg_curr, 0, sizeof lapseg_curr);
  std::memset(lapseg_last, 0, sizeof lapseg_last);
  std::memset(lapseg_best, 0, sizeof lapseg_best);
  lapsegctr = 0;
  laptimeseg = lapseg_dlast = lapseg_dbest = lapseg_dpred = lapcurrpred = 0.0f;
  lapintrpl_dlast = lapintrpl_dbest = lapintrpl_dpred = lapcurrpred_intrpl = cntdowntime = 0.0f;
  laptimestamp = 0;
  b_lapin = b_laptrgm = b_laptrgi = b_laptrg = b_laptrgb = b_laptrgim = b_gpslaptrg = b_speedlapmn = b_llapmn = 0;
  b_lapset = b_laptimevalid = b_bestlap = b_lapseg = b_lapval_changed = e_lap = 0;
  fuellap = fuellapold = fuelrem = laprem = 0.0f;
  // Off-delays, the long press and the re-trigger locks start as if their time had run out.
  g.t_ip = g.t_mp = g.t_trgm = g.t_trgi = RUN_OUT;
  g.t_lp = g.t_elap = g.t_im = g.t_lap = g.t_mlock = g.t_ilock = RUN_OUT;
  // A level present at start is no edge.
  g.prev_lapinc = g.prev_mpo = g.prev_lappulse = g.prev_cd_start = g.prev_lapdist = g.prev_distreset = 1;
  g.prev_segtime = g.prev_laptibest = g.prev_lapset_cmd = g.prev_outset_cmd = g.prev_trgim = g.prev_lvc = 1;
  g.first1 = 1;
  g.segnum = g.segnum_edge = 1;
  g.phase = PH_HOLD;
  g.lapctr.first = g.outctr.first = g.distlap_i.first = g.dist_i.first = 1;
  g.fuel_i.first = g.fuellap_i.first = g.fueltotal_i.first = 1;
}

void application_vkt_step0() {
  // Advanced before use: with a start at 0, the tenth call is the first to bring ctr10 back to 0.
  g.ctr10 = (g.ctr10 + 1) % SUB_10;
  g.ctr100 = (g.ctr100 + 1) % SUB_100;
  const float tm = MAIN_TRIG_TIME_MIN * 0.001f;
  const float ti = IM_TRIG_TIME_MIN * 0.001f;
  const uint8_t a = g_ops.lapfunc_getTrigger();
  const bool x = bit0(SIG_ACT_LVL) ? a != 0 : a == 0;
  b_lapin = x ? 1 : 0;
  g.i0_prev = g.i0;
  const uint8_t m = on_delay(g.t_m, x, STEP0_MS, tm);
  // Its input is m and not the raw signal, so the intermediate time only starts to run once the
  // main time has passed.
  g.i0 = on_delay(g.t_i0, m, STEP0_MS, ti);
  // Taken over on every tenth call only, which keeps the setting steady between two 10 ms steps.
  if (g.ctr10 == 0) g.im_enable = g_trig_cfg_copy.load(RELAXED);
  // Stretched to 20 ms, twice the period of the 10 ms step, so that step gets to see a pulse of a
  // single millisecond.
  const uint8_t ip = off_delay(g.t_ip, g.im_enable && g.i0, STEP0_MS, PULSE_20MS);
  // With intermediate triggers enabled, the main trigger is decided on release, since only then is
  // the length known. With IM_TRIG_TIME_MIN at 200, a signal dropping 100 ms after m rose gives a
  // main pulse; one held for 300 ms has raised i0 and gives only the intermediate pulse. The
  // previous i0 is tested because i0 falls together with m.
  const bool mp = g.im_enable ? (g.m_prev && !m && !g.i0_prev) : m != 0;
  g.m_prev = m;
  const uint8_t mpo = off_delay(g.t_mp, mp, STEP0_MS, PULSE_20MS);
  b_laptrgm = off_delay(g.t_trgm, mpo, STEP0_MS, STRETCH_1S);
  b_laptrgi = off_delay(g.t_trgi, ip, STEP0_MS, STRETCH_1S);
  g_m.store(m, RELAXED);
  g_ip.store(ip, RELAXED);
  g_mpo.store(mpo, RELAXED);
}

// Runs from trigger to event to times, segments, counters and distances. The order matters:
// distlap and the locks are renewed near the end, so the checks above them see the values of the
// previous step.
void application_vkt_step1() {
  const bool first = g.first1 != 0;
  g.first1 = 0;
  // long press; intermediate trigger against the previous step's lock
  const uint8_t m = g_m.load(RELAXED), ip = g_ip.load(RELAXED), mpo = g_mpo.load(RELAXED);
  // A press held for 5 s is a command of its own: it raises e_lap and blocks the main and
  // intermediate triggers while it lasts.
  g.lp = on_delay(g.t_lp, m, STEP1_MS, LONG_PRESS_S);
  e_lap = off_delay(g.t_elap, g.lp, STEP1_MS, ELAP_S);
  g.it = ip && !g.lp && !g.im_lock;
  b_laptrgim = off_delay(g.t_im, g.it, STEP1_MS, LAP_PULSE_S);
  // lap-increment command, GPS trigger, speed and distance conditions
  const bool lapinc = edge(bit0(MACRO_LAPTRG_SET), g.prev_lapinc);
  const uint8_t gps = g_ops.lapfunc_getGpsTrigger();
  const float v = g_ops.lapfunc_getSpeed();
  const float d = distlap;
  b_speedlapmn = v >= CND_SPEED_MIN;
  // The distance conditions are fractions of the track length: with TRACK_LEN 4000 and
  // CND_DIST_MIN 0.8, a trigger counts from 3200 on.
  b_llapmn = d >= TRACK_LEN * CND_DIST_MIN;
  // Forces a lap when no trigger came: with CND_DIST_MAX 1.1 and a track of 4000, beyond 4400. The
  // value 0 switches this off; without that test each distance above 0 would force one.
  b_lapset = d > TRACK_LEN * CND_DIST_MAX && CND_DIST_MAX != 0.0f;
  // accepted trigger and lap event
  const bool mp_edge = edge(mpo, g.prev_mpo);
  // The lock holds back all three sources, while speed and minimum distance bind only the main and
  // GPS triggers. The lap-increment command joins later and passes by all these conditions.
  const bool acc = !g.main_lock && ((((mp_edge && !g.lp) || gps) && b_speedlapmn && b_llapmn) || b_lapset);
  b_laptrg = off_delay(g.t_lap, acc || lapinc, STEP1_MS, LAP_PULSE_S);
  // The event is the rise of the 0.4 s pulse, so a further trigger or command within a running
  // pulse makes no second lap.
  const bool E = edge(b_laptrg, g.prev_lappulse);
  // countdown
  const bool cd_start = CNTDOWNTIME_MODE == 1 ? b_laptrgim != 0 : (E && !b_lapset);
  const bool cd_edge = edge(cd_start, g.prev_cd_start);
  // The countdown has no floor and runs on below zero until it is reloaded.
  if (first)
    g.cnt = CNTDOWNTIME_INIT;
  else if (CNTDOWNTIME_MODE != 0 && cd_edge)
    g.cnt = CNTDOWNTIME_SET;
  else
    g.cnt -= LAP_STEP1_S;
  cntdowntime = g.cnt;
  // outing increment, segment restart, lap time
  const bool o = bit0(g_ops.lapfunc_getOutIncrReq());
  const bool lapdist_cmd = edge(MACRO_LAPDIST_SET != 0, g.prev_lapdist);
  const bool R = E || o || lapdist_cmd;
  // The half step of 0.005 s places the time in the middle of the 10 ms interval: the first step
  // after a lap event shows 0.005, step 9000 shows 90.005.
  laptime = static_cast<float>(g.n) * LAP_STEP1_S + 0.005f;
  // segments and their geometry
  segment_chart(first, R, d);
  // Geometry is computed on a change of the number only, so new LAPSEG or TRACK_LEN values take
  // effect from the next segment change.
  if (g.segnum != g.segnum_edge) {
    g.segnum_edge = g.segnum;
    segment_geometry();
  }
  const float p = clampf(g.seg_inv * (d - g.seg_start), 0.0f, 1.0f);
  // lap end
  if (E) {
    const float before = laptimeold;
    // The finished lap ends with the time of the previous step, since the event is seen one step
    // after that time was taken.
    laptimeold = g.laptime_prev;
    lapdiff = laptimeold - before;
    // Compared with the old best before that is replaced, so a new best shows a gain: best 90, lap
    // 89 gives -1, and only then does the best become 89.
    lapdiffb = laptimeold - *laptimebest;
    lapdiffpred = laptimeold - LAPTIMEPRED;
    // g.valid still describes the lap just ended, as it is renewed at the end of the step.
    // LAPTIBEST_PL is a lower limit that keeps implausibly short laps from becoming the best.
    b_bestlap = laptimeold < *laptimebest && laptimeold > LAPTIBEST_PL && g.valid == 1;
    if (b_bestlap) *laptimebest = laptimeold;
    b_laptimevalid = g.valid;
  }
  // deltas
  interpolated_deltas(R || first, p);
  const int k = g.segnum - 1;
  if (g.segnum == 1) {
    lapseg_dlast = lapdiff;
    lapseg_dbest = lapdiffb;
    lapseg_dpred = lapdiffpred;
  } else {
    // j is the segment that ended last: in segment 3, k and j are 2 and index 1 is used. The upper
    // bound keeps the index inside the arrays when segnum runs past LAP_SEGMENTS.
    const int j = k < 1 ? 1 : (k > LAP_SEGMENTS ? LAP_SEGMENTS : k);
    lapseg_dlast = g.segend_time - lapseg_last[j - 1];
    lapseg_dpred = g.segend_time - LAPSEGPRED[j - 1];
    lapseg_dbest = g.segend_time - lapseg_best[j - 1];
    // Written only in the step of a segment end; at other times segend_time is still the old
    // value.
    if (b_lapseg) lapseg_curr[j - 1] = g.segend_time;
  }
  lapcurrpred = LAPTIMEPRED + lapseg_dpred;
  // segment copies and reset commands
  if (E && b_bestlap) std::memcpy(lapseg_best, lapseg_curr, sizeof lapseg_best);
  if (R && b_laptimevalid) std::memcpy(lapseg_last, lapseg_curr, sizeof lapseg_last);
  if (edge(bit0(MACRO_SEGTIME_SET), g.prev_segtime)) {
    *laptimebest = LAP_BEST_RESET;
    for (int i = 0; i < LAP_SEGMENTS; i++) lapseg_curr[i] = lapseg_best[i] = lapseg_last[i] = LAP_SEG_RESET;
  }
  // Comes after the segment reset, so if both commands rise in one step, LAPTIBEST_SET is what
  // remains.
  if (edge(bit0(MACRO_LAPTIBEST_SET), g.prev_laptibest)) *laptimebest = LAPTIBEST_SET;
  // status copies
  lapsegctr = g.segnum;
  laptimeseg = g.segend_time;
  // Both copies are taken before the lap counter moves on, so they show the lap time and lap
  // number of the previous step.
  laptime_sb = g.laptime_prev;
  lapcurr_sb = lapcurr;
  // counters
  const bool ov = E && lapcurr >= 255.0f;
  const bool lap_cmd = edge(bit0(MACRO_LAP_SET), g.prev_lapset_cmd);
  const bool out_cmd = edge(bit0(MACRO_OUT_SET), g.prev_outset_cmd);
  lapcurr = counter_block(g.lapctr, E, 1.0f, ov || lap_cmd || o, LAP_CTR_SET, LAP_CTR_INIT);
  outing = counter_block(g.outctr, ov || o, 1.0f, out_cmd, OUT_CTR_SET, OUT_CTR_INIT);
  lapctr_lapfunc = lapcurr >= 2.0f ? lapcurr - 1.0f : 0.0f;
  // Reported one step after the command, when the counters already hold their new values.
  b_lapval_changed = g.prev_changed_src;
  g.prev_changed_src = (out_cmd || lap_cmd || o) ? 1 : 0;
  // distances
  ddistlap = (CND_DIST_MAX - 1.0f) * TRACK_LEN;
  // The sources share one edge: while b_laptrg is up for its 0.4 s, another source rising gives no
  // second reset.
  const bool dist_reset = edge(MACRO_LAPDIST_SET != 0 || b_laptrg || o, g.prev_distreset);
  // After a forced lap the distance beyond the line is kept: with CND_DIST_MAX 1.1 and a track of
  // 4000, the new lap starts at 400. Otherwise it starts with the way covered in this step.
  const float reset_to = (E && b_lapset) ? ddistlap : v * LAP_STEP1_S;
  distlap = reset_integ(g.distlap_i, dist_reset, true, reset_to, v, 1.0f, LAP_STEP1_S, 0.0f, INF, DISTLAP_INIT);
  dist = reset_integ(g.dist_i, false, true, 0.0f, v, 1.0f, LAP_STEP1_S, 0.0f, INF, 0.0f);
  // locks for the next step
  g.main_lock = off_delay(g.t_mlock, acc, STEP1_MS, MAIN_RETRIG_LOCK);
  b_laptrgb = g.main_lock;
  g.im_lock = off_delay(g.t_ilock, g.it, STEP1_MS, IM_RETRIG_LOCK);
  b_gpslaptrg = gps;
  // network
  if (E) g_ops.laptrigger_event(sat_u16(lapcurr), sat_u16(outing), laptimeold);
  if (edge(b_lapval_changed, g.prev_lvc)) g_ops.laptrigger_update(sat_u16(lapcurr), sat_u16(outing), 0.0f);
  // kept for the next step
  g_trig_cfg_copy.store(TRIG_CFG, RELAXED);
  // Only a lap event restarts the lap time; an outing request or a distance command restarts the
  // segments but lets the time run on.
  g.n = E ? 0 : g.n + 1;
  const bool e = E && !b_lapset && !o;
  const bool f = b_lapset || o;
  // A normal lap event gives index 4 or 5 and sets valid, a forced lap or an outing gives 2 or 3
  // and clears it, and with neither, index 0 or 1 keeps the old value.
  g.valid = LAP_VALID_T[4 * e + 2 * f + (g.valid ? 1 : 0)];
  g.laptime_prev = laptime;
}

void application_vkt_step2() {
  const uint8_t reset_in = g_ops.fuelcons_getReset();
  const bool level = bit0(FC_SIG_ACT_LVL) ? reset_in != 0 : reset_in == 0;
  const bool fr = bit0(MACRO_FUELCONS_SET) || on_delay(g.t_fr, level, STEP2_MS, FUEL_RESET_S);
  const float raw = g_ops.fuelcons_getFuel();
  fuelcons_scope1 = raw;
  const float r = raw * ADAPTION_FACTOR * CORRECTION_FACTOR * 0.001f;
  float flow;
  // Bit 0 set takes the input as a flow. Otherwise it is a running total, and its change over 100
  // ms times 10 is the flow per second: 2.50 to 2.53 gives 0.3. A zero reading on either side
  // gives no flow, so a total that starts or restarts makes no jump.
  if (bit0(FUEL_INPUT_MODE))
    flow = r;
  else
    flow = (r == 0.0f || g.r_prev == 0.0f) ? 0.0f : (r - g.r_prev) * 10.0f;
  g.r_prev = r;
  fuelcons_scope2 = flow;
  const float consumed =
      reset_integ(g.fuel_i, fr, true, 0.0f, flow, 1.0f, LAP_STEP2_S, 0.0f, INF, FUELCONS_INIT);
  *fuelcons = consumed;
  // May go negative when more than the tank was used; only the value for the remaining laps is
  // clamped.
  fuelrem = TANK_CAPACITY - consumed;
  const float rem = clampf(fuelrem, 0.0f, FUEL_REM_MAX);
  const bool lt = g_ops.fuelcons_getLaptrigger() != 0;
  const bool le = lt && !g.lt_prev;
  g.lt_prev = lt ? 1 : 0;
  // Must come before the integrator below, which the same edge sets back to 0.
  if (le) fuellapold = fuellap;
  const float divisor = bit0(LAP_REMAINING_MODE) ? TARGET_LAP_CONS : fuellapold;
  // Example: 30 left at 2.5 per lap gives 12 laps. Before a first lap is complete fuellapold is 0,
  // and the fixed substitute avoids the division by zero.
  laprem = divisor == 0.0f ? LAPREM_NO_DIVISOR : rem / divisor;
  fuellap = reset_integ(g.fuellap_i, fr || le, true, 0.0f, flow, 1.0f, LAP_STEP2_S, 0.0f, INF, 0.0f);
  *fueltotal = reset_integ(g.fueltotal_i, bit0(MACRO_FUELTOTAL_SET), true, 0.0f, flow, 1.0f, LAP_STEP2_S, 0.0f,
                           INF, FUELTOTAL_INIT);
  laptimestamp = application_vkt_lapTimestamp(laptrigger_getLapTimeStamp());
}

// Multiplied first and shifted after, since shifting first would drop the low bits of the time
// stamp.
uint32_t application_vkt_lapTimestamp(uint32_t ts) { return static_cast<uint32_t>((LAPTS_MUL * ts) >> LAPTS_SHIFT); }

void application_vkt_terminate() {}

void application_vkt_step(int step) {
  switch (step) {
    case 0: application_vkt_step0(); break;
    case 1: application_vkt_step1(); break;
    case 2: application_vkt_step2(); break;
    default: break;
  }
}

// events needs room for three entries. Called after step 0 it marks each tenth and hundredth
// millisecond; before the first step 0 both counters are 0 and all three are due.
void application_vkt_SetEventsForThisBaseStep(bool* events) {
  events[0] = true;
  events[1] = g.ctr10 == 0;
  events[2] = g.ctr100 == 0;
}

void event_init_func_P1() { g_ops.lapfunc_ini_lof(); }

// ---- conversion table and hook ----------------------------------------------------------------
namespace {
conv_entry_t g_conv_entries[LAP_CONV_ENTRIES] = {};
// Kept as an object and not as a bare constant, because the descriptor below takes its address.
const uint32_t g_conv_count = LAP_CONV_ENTRIES;
const conv_rule_t g_conv_rules[LAP_CONV_RULES] = {{1.0f, 0.0f}};
const uint32_t g_conv_rule_count = LAP_CONV_RULES;
}  // namespace

const conv_page_desc_t ConvInitTab_P1 = {g_conv_entries, &g_conv_count, g_conv_rules, &g_conv_rule_count};
