// Track detection: the reader of the known tracks and the decision rounds, driven around a circle of 3000 m.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "gps_env.h"
#include "gps_trackdet.h"
#include "gps_trigger.h"
#include "nvram_dbs.h"
#include <sstream>

namespace {
const auto* g_env = ::testing::AddGlobalTestEnvironment(new GpsUnitEnv);

constexpr double SF_LAT = 45.60, SF_LON = 9.28, LAP = 3000.0;
constexpr double M_PER_DEG = GPS_EARTH_R * GPS_DEG2RAD;

std::string track(const char* name, int id, double lat, double lon, double len) {
  char b[200];
  snprintf(b, sizeof b, "    <track name=\"%s\" trackId=\"%d\" latitude=\"%.6f\" longitude=\"%.6f\" tracklen=\"%.1f\"/>\n",
           name, id, lat, lon, len);
  return b;
}

// The circuit (id 7) after a track on the same start point 500 m longer (id 8) and ten more
// within 15 km (ids 100..109), the last two of which find no slot.
std::string tracks_file() {
  std::string s = "<?xml version=\"1.0\"?>\n<Tracks owner=\"x\">\n  <BaseTracks version=\"1\" num=\"2\">\n";
  s += track("Longer", 8, SF_LAT, SF_LON, LAP + 500.0);
  s += track("Circuit", 7, SF_LAT, SF_LON, LAP);
  s += "  </BaseTracks>\n  <Other><track name=\"skipped\"/></Other>\n  <CustomTracks version=\"2\" num=\"10\">\n";
  for (int k = 0; k < 10; ++k) s += track("Near", 100 + k, SF_LAT + 0.02 + 0.01 * k, SF_LON, 2000.0);
  s += "  </CustomTracks>\n</Tracks>\n";
  return s;
}

// A position on the circle s metres past the start/finish point (circle centred north of it).
void on_circle(double s, float* lat, float* lon) {
  const double r = LAP / (2 * M_PI), a = s / r;
  const double north = r - r * std::cos(a), east = r * std::sin(a);
  *lat = static_cast<float>(SF_LAT + north / M_PER_DEG);
  *lon = static_cast<float>(SF_LON + east / (M_PER_DEG * std::cos(SF_LAT * GPS_DEG2RAD)));
}

class TrackDet : public ::testing::Test {
protected:
  void SetUp() override {
    mark_ = unit_log().size();
    const std::string f = tracks_file();
    n_ = xml_load_tracks(f.c_str(), &tracks_);
    ASSERT_EQ(n_, 12) << unit_log().substr(mark_);
  }
  void TearDown() override { free(tracks_); }
  // Drives from s0 to s1 (10 m per 250 ms round; the total distance is s + 300 m) → the last
  // non-zero result flag handed out on the way, its track in *id.
  int drive(double s0, double s1, int32_t* id) {
    int last = 0;
    for (double s = s0; s < s1; s += 10.0) {
      float lat, lon, la, lo, len;
      int32_t got = -1;
      on_circle(s, &lat, &lon);
      (void)gps_trackdet_get(lat, lon, static_cast<float>(s + 300.0), &la, &lo, &len, &got);
      (void)gps_trackdet_round(tracks_, n_);
      const int flag = gps_trackdet_get(lat, lon, static_cast<float>(s + 300.0), &la, &lo, &len, &got);
      if (flag != 0) last = flag, *id = got;
    }
    return last;
  }
  // The unit's log service takes the messages off their queue, so they are read where it writes them.
  bool logged(const char* text) { return unit_log().find(text, mark_) != std::string::npos; }
  tracks_s* tracks_ = nullptr;
  int n_ = 0;
  size_t mark_ = 0;
};

TEST_F(TrackDet, FirstLapDecidesTheCircuitAndARestartKnowsItAtOnce) {
  gps_trackdet_ini();  // no stored track: the element is repaired to -1
  int32_t id = 0;
  gps_trackdet_start(tracks_, n_);
  // Before any lap the nearest track is taken (the longer one comes first in the file).
  EXPECT_EQ(drive(-100.0, 50.0, &id), 2);
  EXPECT_EQ(id, 8);
  int slots = 0;
  for (int k = 0; k < TRACKDET_SLOTS; ++k) slots += gps_trackdet_slots()[k].track >= 0;
  EXPECT_EQ(slots, TRACKDET_SLOTS) << "twelve tracks in range, ten slots";
  EXPECT_EQ(gps_trackdet_slots()[9].track, 9) << "the eleventh track in range finds no slot";
  // The first completed lap measures 3000 m: the circuit, a different track than stored.
  EXPECT_EQ(drive(50.0, LAP + 100.0, &id), 2);
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(logged("gps_trackdet_task: detected bc match found:"));
  int32_t stored = 0;
  ASSERT_EQ(nvram_dbs_read(nvram_GpsTrackDet_Elem, 0, &stored, sizeof stored), 4);
  EXPECT_EQ(stored, 7);

  // A restart on the circuit: the stored track is taken at the first round, flag 1.
  gps_trackdet_ini();
  gps_trackdet_start(tracks_, n_);
  EXPECT_EQ(drive(200.0, 300.0, &id), 1);
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(logged("gps_trackdet_task: detected, nvram was taken:"));
}

TEST(TracksFile, RefusedFilesNameLineAndColumnAndGiveNoTracks) {
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"<Tracks><BaseTracks version=\"1\" num=\"-1\"/></Tracks>", "num"},
      {"<Tracks><BaseTracks version=\"1\" num=\"1000000000\"/></Tracks>", "num"},
      {"<Tracks><BaseTracks version=\"1\" num=\"1\"><track name=\"A\" trackId=\"1\" latitude=\"45\" "
       "longitude=\"9\" tracklen=\"3000\"></track></BaseTracks></Tracks>",
       "/> expected"},
      {"<Tracks><BaseTracks version=\"1\" num=\"1\">" + track("A", 1, 45, 9, 3000) + track("B", 2, 45, 9, 3000) +
           "</BaseTracks></Tracks>",
       "parsed more track elements than mentioned in header"},
      {"<Tracks><BaseTracks num=\"1\"/></Tracks>", "version"},
  };
  for (const Case& c : cases) {
    const size_t mark = unit_log().size();
    tracks_s* list = reinterpret_cast<tracks_s*>(1);
    EXPECT_EQ(xml_load_tracks(c.text.c_str(), &list), 0) << c.text;
    EXPECT_EQ(list, nullptr);
    bool said = false, where = false;
    const std::string all = unit_log().substr(mark);
    std::istringstream lines(all);
    for (std::string l; std::getline(lines, l);) {
      said |= l.find("parsing trackdetection tracks failed, no track detection") != std::string::npos;
      where |= l.find(c.why) != std::string::npos && l.find("line") != std::string::npos;
    }
    EXPECT_TRUE(said) << c.text;
    EXPECT_TRUE(where) << c.why << "\n" << all;
  }
  tracks_s* list = nullptr;
  EXPECT_EQ(xml_load_tracks("<Tracks><BaseTracks version=\"1\" num=\"3\"/><CustomTracks version=\"1\" num=\"0\">"
                            "</CustomTracks></Tracks>",
                            &list),
            0)
      << "empty sections hold no tracks";
  EXPECT_EQ(list, nullptr);
  // A section that announces tracks and holds only text gives none, and no list.
  EXPECT_EQ(xml_load_tracks("<Tracks><BaseTracks version=\"1\" num=\"2\">rack name=\"A\"/></BaseTracks></Tracks>",
                            &list),
            0);
  EXPECT_EQ(list, nullptr);
  free(list);
}
}  // namespace
