// Records of the GPS channel (0x17) for data-set images: the four position sources, fixed and taught trigger points.
#pragma once

#include <string>
#include <vector>

#include "vc_dataset.h"

// A trigger point of the channel: degrees and the trigger radius in metres.
struct vc_gps_point_t {
  float lat = 0, lon = 0, radius = 30;
};
// A GPS channel: latitude, longitude, speed (km/h) and heading sources (address 0: none), up to
// 50 fixed points, up to 10 teach inputs with the radius of the point each one teaches, and the
// speed factor of the interpolation.
struct vc_gps_def_t {
  vc_source_def_t lat, lon, speed, heading;
  std::vector<vc_gps_point_t> fixed;
  std::vector<vc_source_def_t> teach;
  std::vector<float> teach_radius;
  float speed_factor = 1;
};
constexpr size_t VC_GPS_FIXED = 50, VC_GPS_TAUGHT = 10;

// vc_gps_record → the 1176-byte record of the channel (points beyond the record's room dropped).
vc_record_spec_t vc_gps_record(const vc_gps_def_t& g);
// vc_gps_parse → true with *g from "key=value,..." (lat, lon, speed, heading = ADDR[/TYPE];
// point = LAT/LON/RADIUS and teach = ADDR/RADIUS, each repeated; factor = F); false with *why.
bool vc_gps_parse(const char* spec, vc_gps_def_t* g, std::string* why);
