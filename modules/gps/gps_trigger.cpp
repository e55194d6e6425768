// Trigger geometry, dead reckoning between fixes, the speed and heading plausibility monitors, and the lap function's GPS trigger.
#include "gps_trigger.h"

#include <cmath>

#include "error_mgr.h"

namespace {
// Works out when the car passes a point and checks speed and heading for values stuck at 0. In
// each 10 ms step getGpsTrigger merges the inputs, lets the monitors judge speed and heading on a
// new position, then calls gpsInterPol and after it gpsTriggerCalc. That order matters, because
// gpsTriggerCalc uses the velocity and direction gpsInterPol has just derived. A trigger goes from
// idle to armed inside the radius, then to fired, and back to idle once the car is beyond the exit
// distance. The lap function's state lives in g_lt and starts afresh with initGpsTrigger.
constexpr float R = static_cast<float>(GPS_EARTH_R);
constexpr float DEG = static_cast<float>(GPS_DEG2RAD);
constexpr float MOVE_SQR = 400.0f;  // 20 m of movement

float rad(float deg) { return deg * DEG; }

// North and east offsets (m) from the position to the trigger point.
void offsets(const gps_trigger_t* t, const gps_interpol_t* ip, float* r, float* e) {
  *r = R * std::sin(rad(t->lat - ip->lat));
  *e = R * std::sin(rad(t->lon - ip->lon)) * std::cos(rad(t->lat));
}
}  // namespace

float gps_distCalc_sqr(float lat1, float long1, float lat2, float long2) {
  const float n = R * std::sin(rad(lat1 - lat2));
  const float e = R * std::sin(rad(long1 - long2)) * std::cos(rad(lat1));
  return n * n + e * e;
}

void gpsTriggerInit(gps_trigger_t* t, float lon, float lat, float radius) {
  *t = gps_trigger_t{};
  t->lon = lon;
  t->lat = lat;
  t->radius = radius;
}

void gpsTriggerReset(gps_trigger_t* t) {
  t->state = GPS_TRIG_IDLE;
  t->range_rate = 0.0f;
}

void gpsInterPolInit(gps_interpol_t* ip, float tick) {
  *ip = gps_interpol_t{};
  ip->tick = tick;
  ip->ticks = -1;
}

void gpsInterPol(gps_interpol_t* ip, float factor, float* out_lat, float* out_lon) {
  // The trigonometry runs only for a fix; the steps after it add whole multiples of lat_step and
  // lon_step to that fix, so rounding does not build up.
  if (ip->new_fix && ip->usable) {
    ip->sin_h = std::sin(rad(ip->heading));
    ip->cos_h = std::cos(rad(ip->heading));
    ip->v_east = ip->speed * 0.2777778f * ip->sin_h * factor;
    ip->v_north = ip->speed * 0.2777778f * ip->cos_h * factor;
    ip->speed_ms = std::hypot(ip->v_east, ip->v_north);
    ip->ticks = 0;
    // This is the angle covered in one tick: 180 km/h due north is 50 m/s, or 0.5 m in 0.01 s,
    // which makes lat_step about 0.0000045 degrees. The long constant is 1 / 6378137.
    ip->lat_step = std::asin(ip->v_north * 1.567855942887398e-7f) * 57.29578f * ip->tick;
    ip->lon_step = std::asin(ip->v_east / (std::cos(rad(ip->lat)) * R)) * 57.29578f * ip->tick;
  }
  float lat = ip->lat, lon = ip->lon;
  if (ip->usable) {
    if (ip->ticks < 0) {
      lat = lon = 0.0f;
    } else {
      lat = ip->lat + static_cast<float>(ip->ticks) * ip->lat_step;
      lon = ip->lon + static_cast<float>(ip->ticks) * ip->lon_step;
      ++ip->ticks;
    }
  }
  if (out_lat) *out_lat = lat;
  if (out_lon) *out_lon = lon;
}

int gpsTriggerCalc(gps_trigger_t* t, const gps_interpol_t* ip) {
  int fired = 0;
  auto fire = [&] {
    t->state = GPS_TRIG_FIRED;
    fired = 1;
  };
  if (ip->new_fix) {
    float r, e;
    offsets(t, ip, &r, &e);
    if (ip->usable) {
      const bool moving = ip->speed_ms > 0.1f;
      // At 0.1 m/s or less the direction comes from the heading, which avoids dividing by a speed
      // near 0.
      const float dn = moving ? ip->v_north / ip->speed_ms : ip->cos_h;
      const float de = moving ? ip->v_east / ip->speed_ms : ip->sin_h;
      // Projects the offset onto the direction of travel. With the point 40 m north and 30 m east
      // and the car doing 30 m/s north, along is 40, cross 30, dist 50 and range_rate -(30 * 40) /
      // 50 = -24 m/s.
      const float a = dn * r + de * e;
      t->along = std::fabs(a);
      t->cross = std::hypot(dn * a - r, de * a - e);
      t->dist = std::hypot(t->cross, a);
      // 0 only when the car is on the point or not moving towards or away from it: on the
      // point's own meridian or parallel one offset is 0 and the rate is still well defined.
      const float num = ip->v_north * r + ip->v_east * e;
      const float len = std::sqrt(r * r + e * e);
      t->range_rate = moving && num != 0.0f && len != 0.0f ? -num / len : 0.0f;
      if (t->state == GPS_TRIG_ARMED &&
          ((t->dist < t->radius && t->range_rate >= 0.0f) || (moving && t->range_rate == 0.0f)))
        fire();
    } else {
      t->dist = std::hypot(r, e);
    }
  } else if (ip->usable) {
    // Without a new fix along shrinks by the approach speed, 0.24 m per step at -24 m/s, while
    // cross stays as it is.
    t->along += t->range_rate * 0.01f;
    t->dist = std::hypot(t->cross, t->along);
  }
  const float exit = GPS_EXIT_FACTOR * t->radius;
  if (ip->usable) {
    if (t->dist < t->radius && t->state == GPS_TRIG_IDLE) {
      t->state = GPS_TRIG_ARMED;
    } else if (t->dist > exit) {
      // Still armed beyond the exit distance, the pass has not been reported yet, so it fires
      // late; the next step out there returns to idle. With a 20 m radius the limit is 26 m.
      if (t->state == GPS_TRIG_ARMED) fire();
      else t->state = GPS_TRIG_IDLE;
    } else if (t->state == GPS_TRIG_ARMED && t->along < std::fabs(t->range_rate) * 0.01f && t->cross < t->radius) {
      // What is left along the path is less than one step, 0.24 m at -24 m/s, so the point counts
      // as passed now.
      fire();
    } else {
      t->dist_prev = t->dist;
    }
  } else {
    // Without speed and heading the closest approach shows only in hindsight: with a 20 m radius,
    // fixes at 18, 12 and 15 m arm at 18 and fire at 15. Steps between fixes repeat the distance,
    // which is why the comparison with dist_prev is strict.
    if (t->dist < t->radius && t->state == GPS_TRIG_IDLE) {
      t->state = GPS_TRIG_ARMED;
      t->dist_prev = t->dist;
    } else if (t->state == GPS_TRIG_ARMED && (t->dist > t->dist_prev || t->dist > exit)) {
      fire();
    } else {
      if (t->dist > exit) t->state = GPS_TRIG_IDLE;
      t->dist_prev = t->dist;
    }
  }
  return fired;
}

void gps_mon_init(gps_monitor_t* m) { *m = gps_monitor_t{}; }

namespace {
// The shared walk of both monitors; moved() says whether the car has gone 20 m from the reference.
template <class Moved>
int monitor(gps_monitor_t* m, float lon, float lat, float signal, Moved moved) {
  const bool pos = lon != 0.0f || lat != 0.0f;
  switch (m->state) {
    case GPS_MON_WAIT:
      if (pos) {
        if (m->ref_lon == 0.0f && m->ref_lat == 0.0f) {
          m->ref_lon = lon, m->ref_lat = lat;
        } else if (lon != m->ref_lon || lat != m->ref_lat) {
          m->state = GPS_MON_WATCH;
          m->ref_lon = lon, m->ref_lat = lat;
        }
      }
      break;
    case GPS_MON_WATCH:
    case GPS_MON_REWATCH:
      if (signal != 0.0f) {
        // One value other than 0 is proof enough: OK is left only through gps_mon_init.
        m->state = GPS_MON_OK;
      } else if (moved(m, lon, lat)) {
        m->state = GPS_MON_BAD;
        m->ref_lon = m->ref_lat = 0.0f;
      }
      break;
    case GPS_MON_BAD:
      if (pos) {
        // REWATCH still reports 0; a nonzero signal ends it with OK, and another 20 m without one
        // lead back to BAD.
        m->ref_lon = lon, m->ref_lat = lat;
        m->state = GPS_MON_REWATCH;
      }
      break;
    default: break;
  }
  return m->state == GPS_MON_BAD || m->state == GPS_MON_REWATCH ? 0 : 1;
}
}  // namespace

int gps_speed_monitor(gps_monitor_t* m, float lon, float lat, float speed) {
  return monitor(m, lon, lat, speed, [](const gps_monitor_t* s, float lo, float la) {
    return gps_distCalc_sqr(s->ref_lat, s->ref_lon, la, lo) > MOVE_SQR;
  });
}

int gps_dir_monitor(gps_monitor_t* m, float lon, float lat, float heading) {
  // A heading of 0 is correct when driving due north, so only movement to the east or west counts
  // here.
  return monitor(m, lon, lat, heading, [](const gps_monitor_t* s, float lo, float la) {
    return std::fabs(R * std::sin(rad(lo - s->ref_lon)) * std::cos(rad(la))) > 20.0f;
  });
}

// ---- the lap function's GPS trigger ----------------------------------------------------------
namespace {
enum sig_t : int32_t { SIG_NONE = 0, SIG_UNCONFIGURED = 1, SIG_VALID = 2, SIG_REJECTED = 3 };
struct LapTrigger {
  gps_trigger_t trig;
  gps_interpol_t ip;
  gps_monitor_t mon_speed, mon_dir;
  int32_t s_lon, s_lat, s_speed, s_dir;
  float lon, lat, speed, heading;
  bool err_speed, err_dir;  // raised and not yet cleared
} g_lt;

uint32_t path_index(uint16_t code) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(ERROR_MGR_PATHS); ++k)
    if (error_mgr_path_event[k].code == code) return k;
  return static_cast<uint32_t>(ERROR_MGR_PATHS);
}
uint32_t type_index(uint16_t code) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(ERROR_MGR_TYPES); ++k)
    if (error_mgr_type_event[k].code == code) return k;
  return static_cast<uint32_t>(ERROR_MGR_TYPES);
}
constexpr uint16_t ERR_PATH_GPS = 0x0430, ERR_TYPE_SPEED = 0x0053, ERR_TYPE_DIR = 0x0054;

void raise(bool* raised, uint16_t type) {
  if (*raised) return;
  *raised = true;
  // A code that is not in the table comes back as the table size, which the check below filters
  // out.
  const uint32_t p = path_index(ERR_PATH_GPS), t = type_index(type);
  if (p < static_cast<uint32_t>(ERROR_MGR_PATHS) && t < static_cast<uint32_t>(ERROR_MGR_TYPES)) (void)error_mgr_set(p, t, 0);
}
}  // namespace

void initGpsTrigger(float lon, float lat, float radius, uint8_t speed_configured, uint8_t heading_configured) {
  g_lt = LapTrigger{};
  gpsTriggerInit(&g_lt.trig, lon, lat, radius);
  gpsInterPolInit(&g_lt.ip, GPS_TICK_S);
  gps_mon_init(&g_lt.mon_speed);
  gps_mon_init(&g_lt.mon_dir);
  g_lt.s_speed = speed_configured ? SIG_NONE : SIG_UNCONFIGURED;
  g_lt.s_dir = heading_configured ? SIG_NONE : SIG_UNCONFIGURED;
}

int getGpsTrigger(float lon, float lat, float speed, float heading) {
  LapTrigger& g = g_lt;
  bool new_fix = false;
  if (!std::isnan(lon)) {
    // An unchanged position is not a new fix, so a repeated value lets the dead reckoning run on.
    new_fix |= g.s_lon != SIG_VALID || lon != g.lon;
    g.s_lon = SIG_VALID, g.lon = lon;
  }
  if (!std::isnan(lat)) {
    new_fix |= g.s_lat != SIG_VALID || lat != g.lat;
    g.s_lat = SIG_VALID, g.lat = lat;
  }
  if (g.s_speed != SIG_UNCONFIGURED && !std::isnan(speed)) {
    // A rejected signal stays rejected when a value arrives; only its monitor below can accept it
    // again.
    if (g.s_speed != SIG_REJECTED) g.s_speed = SIG_VALID;
    g.speed = speed;
  }
  if (g.s_dir != SIG_UNCONFIGURED && !std::isnan(heading)) {
    if (g.s_dir != SIG_REJECTED) g.s_dir = SIG_VALID;
    g.heading = heading;
  }
  const auto judged = [](int32_t s) { return s == SIG_VALID || s == SIG_REJECTED; };
  if (new_fix && judged(g.s_speed) && judged(g.s_dir)) {
    if (gps_speed_monitor(&g.mon_speed, g.lon, g.lat, g.speed)) {
      g.s_speed = SIG_VALID;
    } else {
      raise(&g.err_speed, ERR_TYPE_SPEED);
      g.s_speed = SIG_REJECTED;
    }
    if (gps_dir_monitor(&g.mon_dir, g.lon, g.lat, g.heading)) {
      g.s_dir = SIG_VALID;
    } else {
      raise(&g.err_dir, ERR_TYPE_DIR);
      g.s_dir = SIG_REJECTED;
    }
  }
  g.ip.lon = g.lon;
  g.ip.lat = g.lat;
  g.ip.heading = g.heading;
  g.ip.speed = g.speed;
  g.ip.new_fix = new_fix ? 1 : 0;
  // An unconfigured signal never becomes SIG_VALID, so the trigger then works from the distances
  // of the fixes alone.
  g.ip.usable = g.s_speed == SIG_VALID && g.s_dir == SIG_VALID ? 1 : 0;
  if (g.ip.usable && (g.err_speed || g.err_dir)) {
    const uint32_t p = path_index(ERR_PATH_GPS);
    // The clear names only the path and not a type, so it waits until both signals are valid.
    if (p < static_cast<uint32_t>(ERROR_MGR_PATHS)) (void)error_mgr_clear(p);
    g.err_speed = g.err_dir = false;
  }
  gpsInterPol(&g.ip, 1.0f, nullptr, nullptr);
  return gpsTriggerCalc(&g.trig, &g.ip);
}

float getGpsActDist2trig() { return g_lt.s_lon == SIG_VALID && g_lt.s_lat == SIG_VALID ? g_lt.trig.dist : 0.0f; }
// Between fixes along can run below 0 once the point is passed, hence the fabs.
float getGpsActLongDist2trig() { return g_lt.ip.usable ? std::fabs(g_lt.trig.along) : 0.0f; }
float getGpsActVertDist2trig() { return g_lt.ip.usable ? g_lt.trig.cross : 0.0f; }
