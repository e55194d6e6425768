// GPS triggers: when the car passes a point of the track, from fixes and (when usable) speed and heading.
//
// The geometry works on a flat earth around the point (radius 6378137 m); between fixes the
// position is carried forward every 10 ms from speed and heading.
#pragma once

#include <cstdint>

constexpr double GPS_EARTH_R = 6378137.0;
constexpr double GPS_DEG2RAD = 0.017453292;
constexpr float GPS_TICK_S = 0.01f;
constexpr float GPS_NEAR_SQR = 1000000.0f;  // within 1 km a point's trigger runs
constexpr float GPS_EXIT_FACTOR = 1.3f;      // leaving 1.3 x radius ends a pass

enum gps_trig_state_t : int32_t { GPS_TRIG_IDLE = 0, GPS_TRIG_ARMED = 1, GPS_TRIG_FIRED = 2 };

struct gps_trigger_t {
  float range_rate;  // m/s, negative while approaching
  float dist, dist_prev, cross, along;
  float lon, lat, radius;
  int32_t state;
};

struct gps_interpol_t {
  float lon, lat, heading, speed;  // of the last fix (km/h, degrees)
  float v_east, v_north;           // m/s
  float sin_h, cos_h;
  float speed_ms;
  float lat_step, lon_step;        // degrees per tick
  float tick;                      // s
  int32_t ticks;                   // since the fix, -1 before the first
  uint8_t new_fix;
  uint8_t usable;                  // speed and heading usable
};

enum gps_mon_state_t : int32_t { GPS_MON_WAIT = 0, GPS_MON_WATCH = 1, GPS_MON_OK = 2, GPS_MON_BAD = 3, GPS_MON_REWATCH = 4 };
struct gps_monitor_t {
  int32_t state;
  float ref_lon, ref_lat;
};

// gps_distCalc_sqr → the squared distance in m² between two points (degrees).
float gps_distCalc_sqr(float lat1, float long1, float lat2, float long2);

void gpsTriggerInit(gps_trigger_t* t, float lon, float lat, float radius);
void gpsTriggerReset(gps_trigger_t* t);
void gpsInterPolInit(gps_interpol_t* ip, float tick);
// gpsInterPol: one 10 ms step; the position carried forward from the last fix (or the fix itself
// without usable speed and heading) into out_lat, out_lon (either may be nullptr).
void gpsInterPol(gps_interpol_t* ip, float factor, float* out_lat, float* out_lon);
// gpsTriggerCalc → 1 when the trigger fires in this step.
int gpsTriggerCalc(gps_trigger_t* t, const gps_interpol_t* ip);

void gps_mon_init(gps_monitor_t* m);
// gps_speed_monitor / gps_dir_monitor → 1 while the signal is not implausible: a signal that stays
// 0 while the car moves more than 20 m is.
int gps_speed_monitor(gps_monitor_t* m, float lon, float lat, float speed);
int gps_dir_monitor(gps_monitor_t* m, float lon, float lat, float heading);

// ---- the lap function's GPS trigger (one point, the model's 10 ms step) ----------------------
void initGpsTrigger(float lon, float lat, float radius, uint8_t speed_configured, uint8_t heading_configured);
// getGpsTrigger → 1 on a trigger; NaN marks an input without a value in this step.
int getGpsTrigger(float lon, float lat, float speed, float heading);
float getGpsActDist2trig();
float getGpsActLongDist2trig();
float getGpsActVertDist2trig();
