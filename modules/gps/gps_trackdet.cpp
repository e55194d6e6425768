// The track detection task: tracks within 15 km get a slot, each pass of a start point measures the lap driven, and a decision is handed to the lap function.
#include "gps_trackdet.h"

#include <atomic>
#include <cstdlib>

#include "drive.h"
#include "filehelp.h"
#include "gps_config.h"
#include "gps_trigger.h"
#include "nvram_dbs.h"
#include "rtos.h"
#include "syslog.h"

namespace {
// The lap function and the detection task exchange data through g_in one way and g_result the
// other. gps_trackdet_ini loads the stored id and spawns the task, which reads the track list and
// calls gps_trackdet_round four times a second. A round takes the newest position left by
// gps_trackdet_get, updates the slots of the tracks in range and passes a choice to decide. decide
// fills g_result and raises g_flag, and the next gps_trackdet_get hands the result out and clears
// the flag.
struct Input {
  float lat, lon, dist;
};
// Two entries let the writer fill one while the task reads the other: with a count of 3 the newest
// input is in entry (3 - 1) & 1 = 0 and the next goes to entry 1.
Input g_in[2];
std::atomic<uint32_t> g_in_cnt{0};

struct Result {
  float lat, lon, len;
  int32_t id;
};
Result g_result{0.0f, 0.0f, 0.0f, -1};
std::atomic<int32_t> g_flag{0};
int32_t g_stored_id = -1;  // element 18
std::atomic<TASK_ID> g_task{TASK_ID_ERROR};

// Task state.
trackdet_slot_t g_slots[TRACKDET_SLOTS];
int* g_map = nullptr;      // track → slot, -1 none
int g_map_n = 0;
int g_candidate = -1;      // the stored track, used once
int g_decided = -1;
bool g_decided_once = false;

// The values index TEXT in decide, so both must keep the same order.
enum Reason { NONE, ONLY, MATCH, NVRAM, LAPDIST, NEAREST };

void decide(const tracks_s* tracks, int idx, Reason why) {
  if (idx < 0 || idx == g_decided) return;
  g_decided = idx;
  g_decided_once = true;
  const tracks_s& t = tracks[idx];
  g_result = {t.latitude, t.longitude, t.tracklen, t.trackId};
  if (t.trackId == g_stored_id) {
    g_flag = 1;
  } else {
    // Only a changed id is written to nvram, and g_flag is raised after g_result is complete.
    g_stored_id = t.trackId;
    (void)nvram_dbs_write(nvram_GpsTrackDet_Elem, 0, &g_stored_id, sizeof g_stored_id);
    g_flag = 2;
  }
  static const char* const TEXT[] = {
      "gps_trackdet_task: detected bc reason unknown: %10.6f %10.6f, %8.1f id:%d",
      "gps_trackdet_task: detected bc only track in range: %10.6f %10.6f, %8.1f id:%d",
      "gps_trackdet_task: detected bc match found: %10.6f %10.6f, %8.1f id:%d",
      "gps_trackdet_task: detected, nvram was taken: %10.6f %10.6f, %8.1f id:%d",
      "gps_trackdet_task: detected bc lapdist triggered: %10.6f %10.6f, %8.1f id:%d",
      "gps_trackdet_task: detected bc nearest track taken: %10.6f %10.6f, %8.1f id:%d",
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  syslogx(GPS_LOG_INFO_DEBUG, TEXT[why], static_cast<double>(t.latitude), static_cast<double>(t.longitude),
          static_cast<double>(t.tracklen), static_cast<int>(t.trackId));
#pragma GCC diagnostic pop
}

long trackdet_task(long, long, long, long, long, long, long, long, long, long) {
  while (driveAvailable("cfg:") != 0) (void)taskDelay(1);
  if (!fexist(TRACKDET_FILE)) {
    syslogx(GPS_LOG_ERR, "gps_trackdet_task: could not find cfg:rtracks.xml, no track detection active");
    return 0;
  }
  char* text = fload(TRACKDET_FILE);
  tracks_s* tracks = nullptr;
  const int n = text != nullptr ? xml_load_tracks(text, &tracks) : 0;
  free(text);
  if (n <= 0) {
    syslogx(148, "gps_trackdet_task: cfg:rtracks.xml does not contain any tracks, no track detetcion active");
    return 0;
  }
  gps_trackdet_start(tracks, n);
  if (g_map == nullptr) {
    syslogx(GPS_LOG_ERR, "gps_trackdet_task: out of memory ?!?");
    free(tracks);
    return 0;
  }
  for (;;) {
    (void)taskDelay(sysClkRateGet() / 4);
    (void)gps_trackdet_round(tracks, n);
  }
}
}  // namespace

void gps_trackdet_start(tracks_s* tracks, int n) {
  for (trackdet_slot_t& s : g_slots) s = {0.0f, 0.0f, 0, -1};
  free(g_map);
  // At least one element is requested, since malloc(0) may return nullptr and would look like a
  // lack of memory.
  g_map = static_cast<int*>(malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int)));
  g_map_n = g_map != nullptr ? n : 0;
  g_candidate = -1;
  g_decided = -1;
  g_decided_once = false;
  for (int i = 0; i < g_map_n; ++i) {
    g_map[i] = -1;
    if (tracks[i].trackId == g_stored_id && g_candidate < 0) g_candidate = i;
  }
}

int gps_trackdet_round(tracks_s* tracks, int n) {
  const uint32_t cnt = g_in_cnt.load();
  // Either no position has come in yet, or the list is longer than the one g_map was sized for and
  // would index past its end.
  if (cnt == 0 || n > g_map_n) return 0;
  const Input in = g_in[(cnt - 1) & 1];
  if (in.lat == 0.0f || in.lon == 0.0f) return 0;
  int in_range = 0, only = -1;
  for (int i = 0; i < n; ++i) {
    tracks_s& t = tracks[i];
    t.dist2 = gps_distCalc_sqr(t.latitude, t.longitude, in.lat, in.lon);
    int& slot = g_map[i];
    if (t.dist2 < TRACKDET_RANGE_SQR) {
      if (slot < 0) {
        // slot refers into g_map, so setting it stores the mapping and also ends the loop.
        for (int k = 0; k < TRACKDET_SLOTS && slot < 0; ++k)
          if (g_slots[k].track < 0) {
            g_slots[k] = {0.0f, 0.0f, 0, i};
            slot = k;
          }
        if (slot < 0) continue;  // all slots taken: this track waits for one to free
      }
      trackdet_slot_t& s = g_slots[slot];
      if (t.dist2 < TRACKDET_INSIDE_SQR) {
        // Only the step into the 50 m circle counts as a pass; later rounds inside it leave the
        // distances alone. Entering at 1200 m and again at 6300 m gives a dist_between of 5100,
        // while the first pass leaves it 0.
        if (!s.inside) {
          if (s.dist_at_pass != 0.0f) s.dist_between = in.dist - s.dist_at_pass;
          s.dist_at_pass = in.dist;
        }
        s.inside = 1;
      } else {
        s.inside = 0;
      }
      ++in_range;
      only = i;
    } else {
      // Out of range the slot and its measured lap are lost, and the stored track stops being a
      // candidate even if it comes back into range.
      if (slot >= 0) g_slots[slot] = {0.0f, 0.0f, 0, -1};
      slot = -1;
      if (g_candidate == i) g_candidate = -1;
    }
  }
  if (in_range == 0) return 0;
  if (in_range == 1) {
    decide(tracks, only, ONLY);
    return in_range;
  }
  int nearest = -1, match = -1, measured = -1;
  for (const trackdet_slot_t& s : g_slots) {
    if (s.track < 0) continue;
    const tracks_s& t = tracks[s.track];
    if (nearest < 0 || t.dist2 < tracks[nearest].dist2) nearest = s.track;
    if (s.dist_between != 0.0f) measured = s.track;
    // Both bounds are exclusive: a 5100 m track matches a lap above 5000 m and below 5200 m. The
    // first matching slot wins.
    if (match < 0 && s.dist_between > t.tracklen - TRACKDET_MATCH_M && s.dist_between < t.tracklen + TRACKDET_MATCH_M)
      match = s.track;
  }
  // A match may replace an earlier choice at any time; the guesses below serve only until the
  // first decision.
  if (match >= 0) {
    decide(tracks, match, MATCH);
  } else if (!g_decided_once) {
    if (g_candidate >= 0) {
      const int c = g_candidate;
      g_candidate = -1;
      decide(tracks, c, NVRAM);
    } else if (measured >= 0) {
      decide(tracks, measured, LAPDIST);
    } else {
      decide(tracks, nearest, NEAREST);
    }
  }
  return in_range;
}

const trackdet_slot_t* gps_trackdet_slots() { return g_slots; }

void gps_trackdet_ini() {
  g_result = {0.0f, 0.0f, 0.0f, -1};
  g_flag = 0;
  int32_t id = -1;
  if (nvram_dbs_read(nvram_GpsTrackDet_Elem, 0, &id, sizeof id) != static_cast<int>(sizeof id)) {
    id = -1;
    (void)nvram_dbs_write(nvram_GpsTrackDet_Elem, 0, &id, sizeof id);
    syslogx(GPS_LOG_ERR, "gps_trackdet_ini(): repaired nv object");
  }
  g_stored_id = id;
  // The lap function starts detection once per record; a second start keeps the running task.
  if (g_task.load() != TASK_ID_ERROR && taskIdVerify(g_task.load()) == OK) return;
  const TASK_ID t = taskSpawn(TRACKDET_TASK_NAME, TRACKDET_TASK_PRIORITY, VX_FP_TASK, TRACKDET_TASK_STACK, trackdet_task);
  if (t == TASK_ID_ERROR) syslogx(GPS_LOG_ERR, "gps_trackdet_ini(): start of gps_trackdet_task task failed!");
  g_task = t;
}

int gps_trackdet_get(float lat, float lon, float dist, float* out_lat, float* out_lon, float* out_len,
                     int32_t* out_id) {
  const int32_t flag = g_flag.load();
  // A waiting result takes precedence, and the position passed in this call is not kept.
  if (flag != 0) {
    if (out_lat) *out_lat = g_result.lat;
    if (out_lon) *out_lon = g_result.lon;
    if (out_len) *out_len = g_result.len;
    if (out_id) *out_id = g_result.id;
    g_flag = 0;
    return flag;
  }
  const uint32_t cnt = g_in_cnt.load();
  g_in[cnt & 1] = {lat, lon, dist};
  // The count moves on after the entry is filled, so the task is not pointed at a half-written
  // one.
  g_in_cnt.store(cnt + 1);
  return 0;
}
