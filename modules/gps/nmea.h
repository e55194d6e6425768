// The GPS state record and the NMEA 0183 sentence reader (GGA, GSA, GSV, RMC, VTG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "gps_config.h"
#include "rtos.h"

// Received-sentence mask bits.
constexpr uint32_t NMEA_MASK_GGA = 1u << 0, NMEA_MASK_GSA = 1u << 1, NMEA_MASK_GSV = 1u << 2,
                   NMEA_MASK_RMC = 1u << 3, NMEA_MASK_VTG = 1u << 4;

struct nmea_sat_t {
  int32_t id, in_use, elevation, azimuth, sig;
};
struct nmea_domain_t {
  int32_t in_view, first, count;
};

struct nmea_info_t {
  uint32_t smask;
  int32_t year, mon, day;          // years since 1900, 0..11, day
  int32_t hour, min, sec, hsec;
  int32_t sig;                     // fix quality
  int32_t fix;                     // 1 none, 2 2D, 3 3D
  double PDOP, HDOP, VDOP;
  double lat, lon;                 // as sent: degrees x 100 + minutes, negative S and W
  double elv, speed, direction, declination;
  int32_t satinuse;
  int32_t domains;
  nmea_sat_t sat[GPS_SAT_SLOTS];
  nmea_domain_t dom[GPS_DOMAINS_MAX];
  SEM_ID mutex;
  timespec last_rx;                // tv_sec -1 until the first GGA, RMC or VTG
};

extern nmea_info_t nmea_info;

struct nmea_type_name_t {
  int32_t type;
  char name[8];
};
constexpr int NMEA_TYPE_NONE = 0, NMEA_TYPE_GGA = 1, NMEA_TYPE_GSA = 2, NMEA_TYPE_GSV = 3,
              NMEA_TYPE_RMC = 4, NMEA_TYPE_VTG = 5, NMEA_TYPE_TXT = 6, NMEA_TYPE_GLL = 7;
inline constexpr nmea_type_name_t nmeaPACKStrMap[8] = {{0, ""},    {6, "TXT"}, {4, "RMC"}, {5, "VTG"},
                                                       {1, "GGA"}, {2, "GSA"}, {3, "GSV"}, {7, "GLL"}};

// gps_nmea_data_reset: the record's start values (no fix, dilutions 100.0, one domain over
// all slots); the mutex and the receive time are kept.
void gps_nmea_data_reset(nmea_info_t* info);
// gps_parse: checks one sentence (no CR LF) and parses it into info, counting it in
// gps_msg_cnt or gps_err_cnt and writing the position outputs. Never reads beyond length.
// → the sentence type parsed (1..5), 0 for one ignored, -1 for one rejected.
int gps_parse(const char* text, size_t length, nmea_info_t* info);
// gps_strtod: a number field (sign, digits, "." fraction, "e" exponent); a part that cannot be
// read is logged with the field's name and counts as 0.
double gps_strtod(const char* field, size_t len, const char* name);
// gps_nmea_to_deg: degrees x 100 + minutes into degrees.
double gps_nmea_to_deg(double raw);
