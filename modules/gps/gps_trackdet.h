// Track detection: which known circuit (file "cfg:rtracks.xml") is being driven, from the GPS position and the distance driven.
#pragma once

#include <cstdint>

constexpr const char* TRACKDET_FILE = "cfg:rtracks.xml";
constexpr const char* TRACKDET_TASK_NAME = "r_TrackDet";
constexpr int TRACKDET_TASK_PRIORITY = 126;
constexpr int TRACKDET_TASK_STACK = 10000;
constexpr int TRACKDET_SLOTS = 10;
constexpr float TRACKDET_RANGE_SQR = 225000000.0f;  // 15 km
constexpr float TRACKDET_INSIDE_SQR = 2500.0f;      // 50 m
constexpr float TRACKDET_MATCH_M = 100.0f;
constexpr int TRACKDET_NUM_MAX = 10000;             // tracks one section may announce
constexpr int TRACKDET_NAME_MAX = 64;

struct tracks_s {
  float longitude, latitude, tracklen;
  int32_t trackId;
  float dist2;  // m² to the current position, written by the task
};

// One track within range.
struct trackdet_slot_t {
  float dist_at_pass;   // total distance at the last pass of the start point, m
  float dist_between;   // driven between the last two passes, m (0 until measured)
  int32_t inside;
  int32_t track;        // index into the list, -1 free
};

// The reader of "cfg:rtracks.xml". Failures are thrown as texts (const char*).
class XmlScan;
class XmlTagParser;
class tracksXmlLoad {
public:
  tracksXmlLoad();
  ~tracksXmlLoad();  // the track list handed out stays the caller's (free())
  tracksXmlLoad(const tracksXmlLoad&) = delete;
  tracksXmlLoad& operator=(const tracksXmlLoad&) = delete;
  // getTracks → the number of tracks of both sections in file order, list in *out.
  int getTracks(const char* text, tracks_s** out);
  // extendTracks: room for n more tracks than read so far; throws "out of memory!!!".
  void extendTracks(int n);
  void addTrack(tracks_s** list, float latitude, float longitude, float length, int32_t id);

private:
  void read(const char* text);
  XmlScan* scan_ = nullptr;
  XmlTagParser* section_ = nullptr;
  XmlTagParser* track_ = nullptr;
  tracks_s* list_ = nullptr;
  int count_ = 0, cap_ = 0;
  int32_t version_ = 0, num_ = 0;
  char name_[TRACKDET_NAME_MAX + 1] = {};
  tracks_s stage_{};
};

// xml_load_tracks → the number of tracks (0 when the file cannot be read, logged); the list in
// *out is the caller's (free()), nullptr without tracks.
int xml_load_tracks(const char* text, tracks_s** out);

// gps_trackdet_ini: resets the result, reads the stored track id and starts "r_TrackDet".
void gps_trackdet_ini();
// gps_trackdet_get → 0, or 1 (the stored track) / 2 (another track) once when a track was
// detected, with its start point and length; else the position and distance are kept for the task.
int gps_trackdet_get(float lat, float lon, float dist, float* out_lat, float* out_lon, float* out_len, int32_t* out_id);

// ---- test interface -------------------------------------------------------------------------
// gps_trackdet_round: one 250 ms round of the task over tracks (count n) → the tracks in range.
int gps_trackdet_round(tracks_s* tracks, int n);
// gps_trackdet_start: the task's state before its first round (slots free, the stored candidate).
void gps_trackdet_start(tracks_s* tracks, int n);
const trackdet_slot_t* gps_trackdet_slots();
