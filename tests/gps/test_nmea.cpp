// The NMEA reader: sentence checks, the five parsers, satellite domains, and the silence timeout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "gps.h"
#include "nmea.h"
#include "seram_layout.h"
#include "syslog_capture.h"

namespace {

// "$" body "*" checksum, the way a receiver sends it.
std::string sentence(const std::string& body) {
  // The checksum is the XOR of the body's bytes, without "$" and "*". It stays within 0..255, so
  // two hex digits hold it. The cast keeps a byte above 127 from being sign-extended.
  int cs = 0;
  for (char c : body) cs ^= static_cast<unsigned char>(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X", cs);
  return "$" + body + tail;
}

// The length goes along explicitly. Results land in the global nmea_info and gps_* values, which
// the tests read straight afterwards.
int parse(const std::string& s) { return gps_parse(s.data(), s.size(), &nmea_info); }

class Nmea : public ::testing::Test {
protected:
  // The parser's state is global, so it is put back before each test. Table loops call this again
  // for every row, so that no row inherits counts or values.
  void SetUp() override {
    gps_nmea_data_reset(&nmea_info);
    // Seconds of -1 stand for "nothing received yet"; the checksum test relies on this to tell
    // whether a sentence counted as reception.
    nmea_info.last_rx = {-1, 0};
    gps_msg_cnt = gps_err_cnt = 0;
    gps_lat = gps_long = 0.0f;
    gps_hsec = 0;
  }
  SyslogCapture log_;
};

// Latitude 4807.038 is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173. Longitude
// 01131.000 is 11 + 31 / 60 = 11.516667.
const std::string GGA = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

TEST_F(Nmea, GgaChecksumDecidesAndPositionIsConvertedToDegrees) {
  std::string bad = sentence(GGA);
  // The last digit becomes '0', or '1' if it was '0' already, so the checksum differs whatever the
  // right one is.
  bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';
  EXPECT_EQ(parse(bad), -1);
  EXPECT_EQ(gps_err_cnt, 1);
  EXPECT_EQ(nmea_info.smask, 0u);
  EXPECT_EQ(gps_lat, 0.0f) << "a rejected sentence changes nothing";
  EXPECT_EQ(nmea_info.last_rx.tv_sec, -1) << "a wrong checksum is no reception";

  EXPECT_EQ(parse(sentence(GGA)), NMEA_TYPE_GGA);
  EXPECT_EQ(gps_msg_cnt, 1);
  EXPECT_EQ(nmea_info.smask, NMEA_MASK_GGA);
  EXPECT_NEAR(gps_lat, 48.1173, 1e-4);
  EXPECT_NEAR(gps_long, 11.516667, 1e-5);
  EXPECT_FLOAT_EQ(gps_alt, 545.4f);
  EXPECT_EQ(gps_hour, 12);
  EXPECT_EQ(gps_min, 35);
  EXPECT_EQ(gps_sec, 19);
  EXPECT_EQ(nmea_info.sig, 1);
  EXPECT_EQ(nmea_info.satinuse, 8);
  EXPECT_NE(nmea_info.last_rx.tv_sec, -1);

  // Only the hemisphere letters change: S and W turn the same degrees negative.
  EXPECT_EQ(parse(sentence("GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,")), NMEA_TYPE_GGA);
  EXPECT_NEAR(gps_lat, -48.1173, 1e-4);
  EXPECT_NEAR(gps_long, -11.516667, 1e-5);
}

// One row: a sentence body and what the reader makes of it.
struct UtcCase {
  const char* utc;
  int result;   // NMEA_TYPE_GGA or -1
  int hsec;     // hundredths afterwards (start 77)
};
TEST_F(Nmea, UtcLengthsAndFractions) {
  // Up to three decimals are accepted and cut, not rounded, to hundredths: .5 gives 50 and .257
  // gives 25. A refused time leaves the old hundredths in place.
  const UtcCase cases[] = {
      {"123519", NMEA_TYPE_GGA, 77}, // whole seconds leave the hundredths
      {"1235190", -1, 77},            // seven characters
      {"123519.5", NMEA_TYPE_GGA, 50},
      {"123519.25", NMEA_TYPE_GGA, 25},
      {"123519.257", NMEA_TYPE_GGA, 25},
      {"123519.2577", -1, 77},
      {"12a519", -1, 77},
  };
  for (const UtcCase& c : cases) {
    SetUp();
    // Set after SetUp() so that the reset cannot overwrite it. A 77 afterwards means the sentence
    // left the field alone.
    nmea_info.hsec = 77;
    const std::string body = std::string("GPGGA,") + c.utc + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    EXPECT_EQ(parse(sentence(body)), c.result) << c.utc;
    EXPECT_EQ(nmea_info.hsec, c.hsec) << c.utc;
    EXPECT_EQ(gps_err_cnt, c.result < 0 ? 1 : 0) << c.utc;
  }
}

TEST_F(Nmea, SentenceFraming) {
  // Result and error count are separate columns because they do not always go together: 0 means
  // ignored, -1 refused, and the too short "$GP" is refused without being counted.
  struct Case {
    std::string text;
    int result;
    int errors;
  };
  const std::string ok = sentence(GGA);
  // The rows built with substr() keep the valid ending of the good sentence, so its own checksum
  // digits are present and only the damaged front part decides the outcome.
  const Case cases[] = {
      {"GPGGA,123519,4807.038,N*00", 0, 0},              // no "$": ignored, not counted
      {"$GPGGA,123519,4807.038,N,01131.000,E", -1, 1},    // no "*"
      {"$GP$" + ok.substr(1), NMEA_TYPE_GGA, 0},          // the last "$" starts the body
      {"$GPGGA,1*2," + ok.substr(10), -1, 1},             // a second "*" before the checksum
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08*", -1, 1}, // nothing after "*"
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08*ZZ", -1, 1},
      {sentence("GPTXT,01,01,02,ANTSTATUS=OK"), 0, 0},    // known and ignored
      {sentence("GPGLL,4916.45,N,12311.12,W,225444,A"), 0, 0},
      {sentence("GPZDA,201530.00,04,07,2002,00,00"), 0, 0},
      {"$GP", -1, 0},                                     // five characters or fewer
      {sentence("GPGGA,123519,4807.038,N,01131.000,E,1"), -1, 1}, // too few fields
      {sentence("GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), -1, 1},
      {sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,F,46.9,M,,"), -1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(parse(c.text), c.result) << c.text;
    EXPECT_EQ(gps_err_cnt, c.errors) << c.text;
  }
  // A sentence is never read past the length it comes with, nor past 82 characters.
  SetUp();
  // The body grows from 61 to 81 characters. With "$" that makes 82, so "*" is the 83rd character
  // and is out of reach.
  EXPECT_EQ(parse(sentence(GGA + std::string(20, ','))), -1) << "its checksum lies beyond 82 characters";
  EXPECT_EQ(parse(std::string(ok.data(), ok.size() - 1)), -1) << "a checksum cut short is wrong";
}

TEST_F(Nmea, RmcStatusSpeedDateAndVtg) {
  // Speed comes in knots and is kept in km/h: 10.0 * 1.852 = 18.52. The date field is day, month,
  // year: 231226 is 23 December 2026.
  EXPECT_EQ(parse(sentence("GPRMC,123519,A,4807.038,N,01131.000,E,010.0,084.4,231226,003.1,W")), NMEA_TYPE_RMC);
  EXPECT_FLOAT_EQ(gps_speed, 18.52f);
  EXPECT_FLOAT_EQ(gps_direction, 84.4f);
  EXPECT_EQ(gps_year, 2026);  // two-digit years are of this century
  EXPECT_EQ(gps_mon, 12);
  EXPECT_EQ(gps_day, 23);
  EXPECT_EQ(nmea_info.sig, 1);
  EXPECT_EQ(nmea_info.fix, 2);
  // Status V is still a well-formed sentence, so it returns its type but takes the fix away. An
  // unknown status letter is refused instead.
  EXPECT_EQ(parse(sentence("GPRMC,123520,V,4807.038,N,01131.000,E,010.0,084.4,231226,003.1,W")), NMEA_TYPE_RMC);
  EXPECT_EQ(nmea_info.sig, 0);
  EXPECT_EQ(nmea_info.fix, 1);
  EXPECT_EQ(parse(sentence("GPRMC,123520,X,4807.038,N,01131.000,E,010.0,084.4,231226,003.1,W")), -1);
  EXPECT_EQ(nmea_info.smask, NMEA_MASK_RMC);

  // The speed is taken from the km/h field, 10.2, and not converted from the 5.5 knots.
  EXPECT_EQ(parse(sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K")), NMEA_TYPE_VTG);
  EXPECT_FLOAT_EQ(gps_direction, 54.7f);
  EXPECT_FLOAT_EQ(gps_declination, 34.4f);
  EXPECT_FLOAT_EQ(gps_speed, 10.2f);
  // The unit letter is checked before the speed is stored, so the 11.0 never shows.
  EXPECT_EQ(parse(sentence("GPVTG,054.7,T,034.4,M,005.5,N,011.0,X")), -1);
  EXPECT_FLOAT_EQ(gps_speed, 10.2f);
  // An empty field keeps what was there.
  EXPECT_EQ(parse(sentence("GPVTG,,T,,M,,N,012.0,K")), NMEA_TYPE_VTG);
  EXPECT_FLOAT_EQ(gps_direction, 54.7f);
  EXPECT_FLOAT_EQ(gps_speed, 12.0f);
}

TEST_F(Nmea, GsaSetsInUseFlagsOfKnownSatellites) {
  // GSV has to come first: it puts satellites 4, 9 and 12 into slots 0 to 2, and GSA then marks
  // those whose IDs it lists.
  ASSERT_EQ(parse(sentence("GPGSV,1,1,03,04,40,083,46,09,23,224,38,12,10,300,20")), NMEA_TYPE_GSV);
  ASSERT_EQ(parse(sentence("GPGSA,A,3,04,12,,,,,,,,,,,2.5,1.3,2.1")), NMEA_TYPE_GSA);
  EXPECT_EQ(nmea_info.fix, 3);
  EXPECT_EQ(nmea_info.sat[0].in_use, 1);
  EXPECT_EQ(nmea_info.sat[1].in_use, 0);
  EXPECT_EQ(nmea_info.sat[2].in_use, 1);
  EXPECT_DOUBLE_EQ(nmea_info.PDOP, 2.5);
  EXPECT_DOUBLE_EQ(nmea_info.HDOP, 1.3);
  EXPECT_DOUBLE_EQ(nmea_info.VDOP, 2.1);
  // One dilution value is missing at the end, which makes the sentence too short.
  EXPECT_EQ(parse(sentence("GPGSA,A,3,04,12,,,,,,,,,,,2.5,1.3")), -1);
}

TEST_F(Nmea, GsvDomainsSlotsAndClearing) {
  // Two messages of domain 0: six satellites in view fill slots 0..5, the rest are cleared.
  ASSERT_EQ(parse(sentence("GPGSV,2,1,06,01,10,100,30,02,20,110,31,03,30,120,32,04,40,130,33")), NMEA_TYPE_GSV);
  // A message carries up to four satellites, so the second one continues at slot 4 with satellite
  // 5.
  ASSERT_EQ(parse(sentence("GPGSV,2,2,06,05,50,140,34,06,60,150,35")), NMEA_TYPE_GSV);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(nmea_info.sat[k].id, k + 1);
  EXPECT_EQ(nmea_info.sat[5].azimuth, 150);
  EXPECT_EQ(nmea_info.sat[6].id, 0);
  EXPECT_EQ(nmea_info.dom[0].in_view, 6);

  // Signal ID 1: two domains of six slots; domain 1's satellites start at slot 6.
  ASSERT_EQ(parse(sentence("GAGSV,1,1,02,31,11,200,40,32,12,210,41,1")), NMEA_TYPE_GSV);
  // The twelve slots are shared among signal ID + 1 domains: ID 1 gives 2 domains of 12 / 2 = 6
  // slots, and domain 1 starts at 1 * 6 = 6.
  EXPECT_EQ(nmea_info.domains, 2);
  EXPECT_EQ(nmea_info.dom[1].first, 6);
  EXPECT_EQ(nmea_info.dom[1].count, 6);
  EXPECT_EQ(nmea_info.sat[6].id, 31);
  EXPECT_EQ(nmea_info.sat[7].sig, 41);
  EXPECT_EQ(nmea_info.sat[8].id, 0);

  // Signal ID B (11): twelve domains of one slot; a second block stays outside its domain.
  ASSERT_EQ(parse(sentence("GBGSV,1,1,02,41,11,200,40,42,12,210,41,B")), NMEA_TYPE_GSV);
  // ID 11 gives 12 domains of one slot, the last starting at slot 11. Satellite 41 takes it and 42
  // finds no room.
  EXPECT_EQ(nmea_info.domains, 12);
  EXPECT_EQ(nmea_info.sat[11].id, 41);

  struct Bad {
    const char* body;
  };
  const Bad bad[] = {
      {"GPGSV,1,1,02,41,11,200,40,42,12,210,41,C"}, // signal ID 12
      {"GPGSV,1,1,02,41,11,200,40,42,12,210"},      // a block cut short
      {"GPGSV,2,1,08,01,10,100,30"},                // not the last message: four blocks expected
      {"GPGSV,1,2,08"},                             // message 2 of 1
      {"GPGSV,9,9,08"},                             // message 9
      {"GPGSV,1,1"},
  };
  for (const Bad& b : bad) {
    // Rows run on without a reset, so the count is compared with its value just before the
    // sentence.
    const uint16_t before = gps_err_cnt;
    EXPECT_EQ(parse(sentence(b.body)), -1) << b.body;
    EXPECT_EQ(gps_err_cnt, before + 1) << b.body;
  }
  EXPECT_EQ(parse(sentence("GPGSV,1,1,00,0")), NMEA_TYPE_GSV) << "exactly four fields: a signal ID alone";
}

TEST_F(Nmea, NumberFields) {
  struct Case {
    const char* text;
    double value;
  };
  // The whole text must be a number: "1x" and "1e" give 0, not the 1 that the C library's strtod
  // would return for their leading part.
  const Case cases[] = {{"12.5", 12.5},  {"-3", -3.0},  {"+0.25", 0.25}, {".5", 0.5}, {"1e2", 100.0},
                        {"1.5e-1", 0.15}, {"1x", 0.0}, {"abc", 0.0},    {"1e", 0.0}, {"-", 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(gps_strtod(c.text, strlen(c.text), "t"), c.value, 1e-12) << c.text;
}

TEST_F(Nmea, SilenceOfTwoAndAHalfSecondsShowsNoFix) {
  // The fixture creates no mutex, so this test, which calls gps_publish(), supplies one.
  nmea_info.mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  ASSERT_EQ(parse(sentence("GPGSA,A,3,04,12,,,,,,,,,,,2.5,1.3,2.1")), NMEA_TYPE_GSA);
  // GSA supplies the fix and the dilution values, GGA the reception time that the silence is
  // measured from.
  ASSERT_EQ(parse(sentence(GGA)), NMEA_TYPE_GGA);
  gps_publish();
  EXPECT_EQ(gps_fix, 3);
  EXPECT_FLOAT_EQ(gps_PDOP, 2.5f);
  // Pretend the last position sentence came 2.6 s ago.
  nmea_info.last_rx.tv_sec -= 3;
  gps_publish();
  // Silence overrides what was parsed: the published fix drops from 3 to 1 and the dilution values
  // go to 100, although no new sentence came in.
  EXPECT_EQ(gps_fix, 1);
  EXPECT_EQ(gps_sig, 0);
  EXPECT_EQ(gps_smask, 0u);
  EXPECT_FLOAT_EQ(gps_PDOP, 100.0f);
  EXPECT_FLOAT_EQ(gps_HDOP, 100.0f);
  EXPECT_FLOAT_EQ(gps_VDOP, 100.0f);
  EXPECT_TRUE(log_.has(151, "gps_task_output() gps data on serial timeouted"));
  // The first message contains "timeouted" too, so the check below relies on the earlier has()
  // call having used it up.
  gps_publish();
  EXPECT_FALSE(log_.has(151, "timeouted")) << "said once per silence";
  (void)semDelete(nmea_info.mutex);
  // nmea_info outlives this test, so the deleted handle must not stay in it.
  nmea_info.mutex = nullptr;
}

}  // namespace
