// The GPS channel's record (0x17) written from its byte layout, and the writer's text form of it.
#include "vc_gps_records.h"

#include <cstdio>
#include <sstream>

#include "vc_record_put.h"

namespace {
// Offsets are bytes from the start of the record; the assert ties them together, as 264 + 240
// gives 504, 964 + 200 gives 1164 and 1164 + 12 gives 1176.
constexpr uint16_t LEN = 1176;
constexpr size_t SRC[4] = {40, 76, 112, 148};
// Taught inputs are stored as parallel arrays of ten, one per field, not as whole source blocks of
// 36 bytes like the four in SRC.
constexpr size_t TEACH_ADDR = 184, TEACH_CONV = 264, TEACH_TYPE = 504, TAUGHT_RADIUS = 524;
constexpr size_t FIXED_LAT = 564, FIXED_LON = 764, FIXED_RADIUS = 964, SPEED_FACTOR = 1164;
static_assert(TEACH_CONV + 6 * 4 * VC_GPS_TAUGHT == TEACH_TYPE && FIXED_RADIUS + 4 * VC_GPS_FIXED == SPEED_FACTOR &&
              SPEED_FACTOR + 12 == LEN);

// "ADDR" or "ADDR/TYPE" → a source converted 1:1 (float32 unless TYPE says otherwise).
bool source(const std::string& v, vc_source_def_t* s) {
  long addr = 0;
  unsigned type = s->data_type;
  int used = 0;
  const char* t = v.c_str();
  // %li takes decimal, 0x hex and leading-zero octal, and %n reports where the number ended so
  // that the rest can be checked.
  if (v.empty() || v[0] == '-' || sscanf(t, "%li%n", &addr, &used) != 1) return false;
  if (t[used] == '/') {
    int more = 0;
    if (sscanf(t + used + 1, "%u%n", &type, &more) != 1 || type > 0xFFFF) return false;
    used += 1 + more;
  }
  // The outputs are written only after the whole text has passed, so a refused value leaves *s as
  // it was.
  if (t[used] != '\0' || addr < 0 || addr > 0xFFFFFFFFl) return false;
  s->addr = static_cast<uint32_t>(addr);
  s->data_type = static_cast<uint16_t>(type);
  return true;
}

// "a/b/.../n" of exactly n numbers.
bool numbers(const std::string& v, float* out, int n) {
  const char* p = v.c_str();
  for (int i = 0; i < n; i++) {
    int used = 0;
    if (sscanf(p, "%f%n", &out[i], &used) != 1) return false;
    p += used;
    // The separator must be a slash between numbers and the end of the text after the last, so
    // both too few and too many numbers fail.
    if (*p != (i + 1 < n ? '/' : '\0')) return false;
    if (i + 1 < n) ++p;
  }
  return true;
}
}  // namespace

vc_record_spec_t vc_gps_record(const vc_gps_def_t& g) {
  using namespace vc_put;
  vc_record_spec_t r = framed(0x17, LEN, 6);
  const vc_source_def_t* src[4] = {&g.lat, &g.lon, &g.speed, &g.heading};
  for (size_t k = 0; k < 4; k++) put_source(r.bytes, SRC[k], *src[k]);
  for (size_t i = 0; i < g.teach.size() && i < VC_GPS_TAUGHT; i++) {
    const vc_source_def_t& t = g.teach[i];
    put(r.bytes, TEACH_ADDR + 4 * i, &t.addr, 4);  // the descriptors' second words (224..263) stay 0
    // Coefficients are grouped by k, then by input: coefficient 2 of input 3 goes to 264 + 40 * 2
    // + 4 * 3 = 356.
    for (size_t k = 0; k < 6; k++) putf(r.bytes, TEACH_CONV + 4 * VC_GPS_TAUGHT * k + 4 * i, t.conv[k]);
    put16(r.bytes, TEACH_TYPE + 2 * i, t.data_type);
    // A caller that fills the struct by hand may give fewer radii than inputs; the missing ones
    // become 30.
    putf(r.bytes, TAUGHT_RADIUS + 4 * i, i < g.teach_radius.size() ? g.teach_radius[i] : 30.0f);
  }
  for (size_t i = 0; i < g.fixed.size() && i < VC_GPS_FIXED; i++) {
    putf(r.bytes, FIXED_LAT + 4 * i, g.fixed[i].lat);
    putf(r.bytes, FIXED_LON + 4 * i, g.fixed[i].lon);
    putf(r.bytes, FIXED_RADIUS + 4 * i, g.fixed[i].radius);
  }
  putf(r.bytes, SPEED_FACTOR, g.speed_factor);
  return r;
}

bool vc_gps_parse(const char* spec, vc_gps_def_t* g, std::string* why) {
  *g = vc_gps_def_t{};
  std::istringstream items(spec);
  for (std::string item; std::getline(items, item, ',');) {
    // Without '=' the whole item becomes the key and the value is empty, which source and numbers
    // both refuse.
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), val = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool ok = false;
    float f[3] = {0, 0, 0};
    // A repeated key overwrites the address, but a type given earlier stays unless the new value
    // names one, because source starts from the stored type.
    if (key == "lat") ok = source(val, &g->lat);
    else if (key == "lon") ok = source(val, &g->lon);
    else if (key == "speed") ok = source(val, &g->speed);
    else if (key == "heading") ok = source(val, &g->heading);
    else if (key == "factor") ok = numbers(val, &g->speed_factor, 1);
    else if (key == "point") {
      // A 51st point is an error here, whereas vc_gps_record drops it silently.
      ok = g->fixed.size() < VC_GPS_FIXED && numbers(val, f, 3);
      if (ok) g->fixed.push_back({f[0], f[1], f[2]});
    } else if (key == "teach") {
      // The radius follows the last slash, so ADDR/TYPE/RADIUS works too: 0x1000/3/25 gives source
      // 0x1000/3 and radius 25.
      const size_t slash = val.rfind('/');
      vc_source_def_t t;
      ok = g->teach.size() < VC_GPS_TAUGHT && slash != std::string::npos && source(val.substr(0, slash), &t) &&
           numbers(val.substr(slash + 1), f, 1);
      if (ok) {
        // Both lists grow together, which keeps teach_radius[i] belonging to teach[i].
        g->teach.push_back(t);
        g->teach_radius.push_back(f[0]);
      }
    } else {
      *why = "unknown key '" + key + "' (lat, lon, speed, heading, point, teach, factor)";
      return false;
    }
    if (!ok) {
      *why = "bad value of '" + key + "': '" + val + "'";
      return false;
    }
  }
  // Address 0 means no source, so position is mandatory while speed and heading may be left out.
  // An empty spec also ends here.
  if (g->lat.addr == 0 || g->lon.addr == 0) {
    *why = "no latitude or longitude source (lat=ADDR, lon=ADDR)";
    return false;
  }
  return true;
}
