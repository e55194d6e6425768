// NMEA sentence check and the parsers of the five sentence types the unit uses.
//
// Every sentence is copied into a bounded buffer first, so no scan can leave the 82 characters
// of one sentence; each parser reads its fields into locals and changes the record only when
// the whole sentence was good, so a rejected sentence leaves everything as it was.
#include "nmea.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "seram_layout.h"
#include "syslog.h"

// Turns one received GPS sentence into values in a state record and in the gps_* outputs.
// gps_parse copies the text, finds its type, verifies the checksum and cuts the body into fields
// for one parser; that parser updates the record, and GGA, RMC and VTG also write the outputs.
// Empty position, time or speed fields leave the earlier value standing, so the record fills up
// over several sentences, starting from what gps_nmea_data_reset set. Nothing here takes the
// record's mutex.
nmea_info_t nmea_info;

namespace {
// A view of text owned elsewhere, without a NUL at its end; the fields gps_parse makes point into
// its local buffer and end with that call.
struct Field {
  const char* p;
  size_t n;
  bool empty() const { return n == 0; }
  bool is(const char* s) const { return n == strlen(s) && memcmp(p, s, n) == 0; }
};

// A field as a NUL-terminated text, for logging and number reading.
struct FieldText {
  char s[NMEA_SENTENCE_MAX + 1];
  explicit FieldText(Field f) {
    size_t n = f.n < NMEA_SENTENCE_MAX ? f.n : NMEA_SENTENCE_MAX;
    memcpy(s, f.p, n);
    s[n] = '\0';
  }
};

// Accepts 1 to 9 digits and nothing else; 999999999 still fits a 32-bit long, so v cannot
// overflow. On failure *out is untouched.
bool read_uint(Field f, long* out) {
  if (f.n == 0 || f.n > 9) return false;
  long v = 0;
  for (size_t i = 0; i < f.n; ++i) {
    if (f.p[i] < '0' || f.p[i] > '9') return false;
    v = v * 10 + (f.p[i] - '0');
  }
  *out = v;
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// UTC "hhmmss" or "hhmmss.f" .. "hhmmss.fff"; hundredths stay -1 without a fraction.
bool read_utc(Field f, int32_t* h, int32_t* m, int32_t* s, int32_t* hs) {
  // Seven characters would be a point with no digit behind it, so that length is refused like more
  // than three decimals.
  if (f.n != 6 && (f.n < 8 || f.n > 10)) return false;
  long hh, mm, ss, fr;
  if (!read_uint({f.p, 2}, &hh) || !read_uint({f.p + 2, 2}, &mm) || !read_uint({f.p + 4, 2}, &ss)) return false;
  *h = static_cast<int32_t>(hh);
  *m = static_cast<int32_t>(mm);
  *s = static_cast<int32_t>(ss);
  *hs = -1;
  if (f.n == 6) return true;
  // A failure here comes after h, m and s were written, so the caller must pass a copy it can
  // drop.
  if (f.p[6] != '.' || !read_uint({f.p + 7, f.n - 7}, &fr)) return false;
  // Indexed by the number of decimals: "123519.5" gives 5 * 10 = 50 hundredths, "123519.48" gives
  // 48, and "123519.487" gives 48.7, cut to 48.
  static constexpr double SCALE[3] = {10.0, 1.0, 0.1};
  *hs = static_cast<int32_t>(static_cast<double>(fr) * SCALE[f.n - 8]);
  return true;
}

// Position fields shared by GGA and RMC: value, hemisphere; empty keeps the old value.
enum class Hemi { ok, bad };
// The hemisphere sets the sign: "4807.038" with 'S' becomes -4807.038. It is checked only beside a
// value that is not empty. A value that cannot be read counts as 0.0 and does not reject the
// sentence.
Hemi read_coord(Field value, Field hemi, char pos, char neg, double old, double* out, const char* name) {
  *out = old;
  if (value.empty()) return Hemi::ok;
  double v = gps_strtod(value.p, value.n, name);
  if (hemi.n != 1 || (hemi.p[0] != pos && hemi.p[0] != neg)) return Hemi::bad;
  *out = hemi.p[0] == neg ? -v : v;
  return Hemi::ok;
}

void num(Field f, double* v, const char* name) {
  if (!f.empty()) *v = gps_strtod(f.p, f.n, name);
}

void count_msg() { gps_msg_cnt = static_cast<uint16_t>(gps_msg_cnt + 1); }
void count_err() { gps_err_cnt = static_cast<uint16_t>(gps_err_cnt + 1); }

void out_position(const nmea_info_t& i) {
  gps_lat = static_cast<float>(gps_nmea_to_deg(i.lat));
  gps_long = static_cast<float>(gps_nmea_to_deg(i.lon));
}
void out_time(const nmea_info_t& i) {
  gps_hour = static_cast<int16_t>(i.hour);
  gps_min = static_cast<int16_t>(i.min);
  gps_sec = static_cast<int16_t>(i.sec);
  gps_hsec = static_cast<int16_t>(i.hsec);
}

// The UTC field of GGA and RMC into t; who names the sentence in the log.
bool take_utc(Field f, nmea_info_t* t, const char* who) {
  if (f.empty()) return true;
  int32_t hs;
  if (!read_utc(f, &t->hour, &t->min, &t->sec, &hs)) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "%s: UTC parse error :%s ", who, FieldText(f).s);
    return false;
  }
  // Without a fraction hs is -1 and the earlier hundredths stay.
  if (hs >= 0) t->hsec = hs;
  return true;
}

// Latitude, N/S, longitude, E/W (f[0..3]) into t.
bool take_position(const Field* f, nmea_info_t* t, const char* who) {
  if (read_coord(f[0], f[1], 'N', 'S', t->lat, &t->lat, "lat") != Hemi::ok) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "%s: invalid hemisphere token NS :%s ", who, FieldText(f[1]).s);
    return false;
  }
  if (read_coord(f[2], f[3], 'E', 'W', t->lon, &t->lon, "lon") != Hemi::ok) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "%s: invalid hemisphere token EW :%s ", who, FieldText(f[3]).s);
    return false;
  }
  return true;
}

// f[0] is the address field ("GPGGA"); f[1..n] the data fields.
int parse_gga(const Field* f, int n, nmea_info_t* info) {
  if (n < 14) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGGA: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  // Work goes on in a copy, because time and position may already have changed when a later field,
  // such as the elevation unit, rejects the sentence.
  nmea_info_t t = *info;
  if (!take_utc(f[1], &t, "gps_GPGGA") || !take_position(&f[2], &t, "gps_GPGGA")) return -1;
  long v;
  if (!f[6].empty() && read_uint(f[6], &v)) t.sig = static_cast<int32_t>(v);
  if (!f[7].empty() && read_uint(f[7], &v)) t.satinuse = static_cast<int32_t>(v);
  num(f[8], &t.HDOP, "hdop");
  num(f[9], &t.elv, "elv");
  if (!f[10].empty() && !f[10].is("M")) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGGA: invalid unit for elevation token :%s ", FieldText(f[10]).s);
    return -1;
  }
  *info = t;
  out_position(t);
  gps_alt = static_cast<float>(t.elv);
  out_time(t);
  return 0;
}

int parse_rmc(const Field* f, int n, nmea_info_t* info) {
  if (n < 11) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPRMC: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  nmea_info_t t = *info;
  if (!take_utc(f[1], &t, "gps_GPRMC")) return -1;
  if (!f[2].empty()) {
    // 'A' only lifts the no-fix values: sig 0 becomes 1 and fix 1 becomes 2, while a better
    // quality from GGA or a 3 from GSA stays. 'V' forces both back to no fix.
    if (f[2].is("A")) {
      if (t.sig == 0) t.sig = 1;
      if (t.fix == 1) t.fix = 2;
    } else if (f[2].is("V")) {
      t.sig = 0;
      t.fix = 1;
    } else {
      SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPRMC: invalid status token AV :%s ", FieldText(f[2]).s);
      return -1;
    }
  }
  if (!take_position(&f[3], &t, "gps_GPRMC")) return -1;
  // Knots to km/h, the unit VTG delivers in f[7]: 22.4 becomes 41.4848.
  if (!f[7].empty()) t.speed = gps_strtod(f[7].p, f[7].n, "speed") * 1.852;
  num(f[8], &t.direction, "direction");
  if (!f[9].empty()) {
    long d, m, y;
    // The field is ddmmyy, while the record counts months from 0 and years from 1900: "150625" is
    // stored as day 15, mon 5, year 125 and goes out as 15, 6 and 2025.
    if (f[9].n != 6 || !read_uint({f[9].p, 2}, &d) || !read_uint({f[9].p + 2, 2}, &m) ||
        !read_uint({f[9].p + 4, 2}, &y) || m < 1 || m > 12) {
      SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPRMC: date parse error :%s ", FieldText(f[9]).s);
      return -1;
    }
    t.day = static_cast<int32_t>(d);
    t.mon = static_cast<int32_t>(m - 1);
    t.year = static_cast<int32_t>(y + 100);
  }
  *info = t;
  out_position(t);
  gps_speed = static_cast<float>(t.speed);
  gps_direction = static_cast<float>(t.direction);
  gps_year = static_cast<int16_t>(t.year + 1900);
  gps_mon = static_cast<int16_t>(t.mon + 1);
  gps_day = static_cast<int16_t>(t.day);
  out_time(t);
  return 0;
}

// The unit letters in f[2], f[4], f[6] and f[8] are checked first; after that nothing can reject
// the sentence, so the record is written without a copy.
int parse_vtg(const Field* f, int n, nmea_info_t* info) {
  if (n < 8) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPVTG: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  static constexpr const char* UNIT[4] = {"T", "M", "N", "K"};
  for (int k = 0; k < 4; ++k) {
    const Field& u = f[2 + 2 * k];
    if (!u.empty() && !u.is(UNIT[k])) {
      SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPVTG: invalid token :%s ", FieldText(u).s);
      return -1;
    }
  }
  num(f[1], &info->direction, "direction");
  num(f[3], &info->declination, "declination");
  num(f[7], &info->speed, "speed");
  gps_speed = static_cast<float>(info->speed);
  gps_direction = static_cast<float>(info->direction);
  gps_declination = static_cast<float>(info->declination);
  return 0;
}

// Only the field count can reject this sentence. Satellites in use are matched by id, so one has
// to stand in a slot from an earlier GSV to be marked.
int parse_gsa(const Field* f, int n, nmea_info_t* info) {
  if (n < 17) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSA: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  long v;
  if (!f[2].empty() && read_uint(f[2], &v)) info->fix = static_cast<int32_t>(v);
  for (nmea_sat_t& s : info->sat) s.in_use = 0;
  for (int k = 0; k < 12; ++k) {
    // Empty slots have id 0, so a listed 0 would mark all of them as in use.
    if (f[3 + k].empty() || !read_uint(f[3 + k], &v) || v == 0) continue;
    for (nmea_sat_t& s : info->sat)
      if (s.id == v) s.in_use = 1;
  }
  num(f[15], &info->PDOP, "pdop");
  num(f[16], &info->HDOP, "hdop");
  num(f[17], &info->VDOP, "vdop");
  return 0;
}

int parse_gsv(const Field* f, int n, nmea_info_t* info) {
  if (n < 3) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSV: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  long total = 0, msg = 0, in_view = 0;
  // With msg held to 1..8 the slot index further down stays within 0..31.
  if (!read_uint(f[1], &total) || !read_uint(f[2], &msg) || msg < 1 || msg > 8 || msg > total) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSV: invalid sentence # token :%s ", FieldText(f[2]).s);
    return -1;
  }
  if (!f[3].empty() && !read_uint(f[3], &in_view)) in_view = 0;
  const int data = n - 3;  // fields after total, number and satellites in view
  // Four fields describe one satellite. In a last message with n = 12, data is 9, blocks is 2 and
  // the field left over is the signal ID; with n = 11 there is none. Earlier messages must carry
  // four blocks, so there data has to be 16 or 17.
  const int blocks = msg == total ? data / 4 : 4;
  bool has_id;
  if (data == blocks * 4) has_id = false;
  else if (data == blocks * 4 + 1) has_id = true;
  else {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSV: error element count :%u ", static_cast<unsigned>(n));
    return -1;
  }
  int domain = 0;
  if (has_id) {
    const Field& id = f[n];
    int v = id.n == 1 ? hexval(id.p[0]) : -1;
    if (v < 0 || v >= GPS_DOMAINS_MAX) {
      SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSV error domain(signal ID) too high %d, message ignored", v);
      return -1;
    }
    domain = v;
  }
  // A signal ID above those seen so far divides the slots anew in equal shares. If there were 60
  // slots, ID 2 would make three domains of 20, starting at 0, 20 and 40.
  if (domain >= info->domains) {
    info->domains = domain + 1;
    const int per = GPS_SAT_SLOTS / info->domains;
    for (int d = 0; d < GPS_DOMAINS_MAX; ++d) {
      info->dom[d].first = d < info->domains ? d * per : 0;
      info->dom[d].count = d < info->domains ? per : 0;
    }
  }
  nmea_domain_t& dom = info->dom[domain];
  dom.in_view = static_cast<int32_t>(in_view);
  for (int k = 0; k < blocks; ++k) {
    // Message 2 with k = 1 gives index 5. Satellites beyond the domain's share are dropped, since
    // they would land in the next domain's slots.
    const long idx = (msg - 1) * 4 + k;
    if (idx >= dom.count) break;
    nmea_sat_t& s = info->sat[dom.first + idx];
    long v;
    const Field* b = &f[4 + 4 * k];
    if (read_uint(b[0], &v)) s.id = static_cast<int32_t>(v);
    if (read_uint(b[1], &v)) s.elevation = static_cast<int32_t>(v);
    if (read_uint(b[2], &v)) s.azimuth = static_cast<int32_t>(v);
    if (read_uint(b[3], &v)) s.sig = static_cast<int32_t>(v);
  }
  // Slots past the announced number are cleared so that satellites gone from view do not linger; a
  // count of 0 empties the whole domain.
  for (long k = in_view; k < dom.count; ++k) info->sat[dom.first + k] = nmea_sat_t{};
  if (blocks == 0 && in_view > 0) SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_GPGSV unexpected sat count %ld", in_view);
  return 0;
}

// Writing the limit as i + k <= n avoids n - k, which would wrap around for a body shorter than
// the name.
bool contains(const char* body, size_t n, const char* name) {
  const size_t k = strlen(name);
  for (size_t i = 0; i + k <= n; ++i)
    if (memcmp(body + i, name, k) == 0) return true;
  return false;
}
}  // namespace

void gps_nmea_data_reset(nmea_info_t* info) {
  // The assignment below wipes the whole record, so the mutex handle and receive time are saved
  // first and put back.
  SEM_ID mutex = info->mutex;
  timespec last = info->last_rx;
  *info = nmea_info_t{};
  info->mutex = mutex;
  info->last_rx = last;
  // Year 100, month 0 and day 1 stand for 1 January 2000.
  info->year = 100;
  info->mon = 0;
  info->day = 1;
  info->fix = 1;
  info->PDOP = info->HDOP = info->VDOP = 100.0;
  info->domains = 1;
  info->dom[0] = {0, 0, GPS_SAT_SLOTS};
}

// 4807.038 becomes 48.07038; 48 stays as whole degrees, and the rest times 100/60 gives 0.1173, so
// the result is 48.1173. trunc cuts toward zero, which lets the same steps serve negative values.
double gps_nmea_to_deg(double raw) {
  const double v = raw * 0.01;
  const double whole = std::trunc(v);
  return whole + (v - whole) * 1.6666666666666667;
}

// Reads by hand up to len, because the field has no NUL; anything left over makes it unreadable.
// "-12.5e1" passes through 12, 12.5 and 125 to give -125. "5." and ".5" are accepted, a lone "."
// or an empty field is not.
double gps_strtod(const char* field, size_t len, const char* name) {
  const char* what = "(1)";
  size_t i = 0;
  bool neg = false;
  double v = 0.0;
  if (i < len && (field[i] == '+' || field[i] == '-')) neg = field[i++] == '-';
  size_t digits = 0;
  while (i < len && field[i] >= '0' && field[i] <= '9') v = v * 10.0 + (field[i++] - '0'), ++digits;
  if (i < len && field[i] == '.') {
    ++i;
    double scale = 0.1;
    size_t fd = 0;
    while (i < len && field[i] >= '0' && field[i] <= '9') v += (field[i++] - '0') * scale, scale *= 0.1, ++fd;
    if (fd == 0 && digits == 0) {
      what = "(3)";
      goto bad;
    }
  } else if (digits == 0) {
    goto bad;
  }
  if (i < len && (field[i] == 'e' || field[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < len && (field[i] == '+' || field[i] == '-')) eneg = field[i++] == '-';
    int e = 0;
    size_t ed = 0;
    while (i < len && field[i] >= '0' && field[i] <= '9' && ed < 4) e = e * 10 + (field[i++] - '0'), ++ed;
    // At most four exponent digits are taken, so a fifth counts as leftover text and fails here.
    if (ed == 0 || i < len) {
      what = "(2)";
      goto bad;
    }
    v *= std::pow(10.0, eneg ? -e : e);
  }
  if (i < len) {
    what = field[i] == '.' ? "(3)" : "(1)";
    goto bad;
  }
  return neg ? -v : v;
bad:
  SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_strtod error sscanf %s %s: %s", what, name, FieldText({field, len}).s);
  return 0.0;
}

int gps_parse(const char* text, size_t length, nmea_info_t* info) {
  // This return and the one for a missing '$' leave the error counter alone, unlike the rejections
  // after them.
  if (text == nullptr || info == nullptr || length <= 5) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse: parameter error ");
    return -1;
  }
  char s[NMEA_SENTENCE_MAX + 1];
  size_t len = 0;
  while (len < length && len < NMEA_SENTENCE_MAX && text[len] != '\0') s[len] = text[len], ++len;
  s[len] = '\0';
  const char* first = strchr(s, '$');
  if (first == nullptr) {
    SYSLOGX_LIMITED(GPS_LOG_INFO, "gps_parse: sentence misses character '$', ignored, '%s'", s);
    return 0;
  }
  const char* last = strrchr(s, '$');
  // A second '$' means that a new sentence began inside a broken one, so "$GPGG$GPRMC,..." is read
  // from the later '$'. One within the last two characters is not taken as a start.
  const char* start = (last != first && last < s + len - 2) ? last + 1 : first + 1;
  const char* end = strchr(start, '*');
  if (end == nullptr) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse: sentence misses character '*', '%s'", s);
    count_err();
    return -1;
  }
  const char* later = strchr(end + 1, '*');
  if (later != nullptr && later < s + len - 2) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse: found multiple '*' @ %s ", later);
    count_err();
    return -1;
  }
  const size_t body_len = static_cast<size_t>(end - start);
  int type = NMEA_TYPE_NONE;
  // The name may stand anywhere in the body, so the talker letters before it do not matter. TXT
  // comes first in the map, so free text that mentions another type is still taken as TXT.
  for (int k = 1; k < 8 && type == NMEA_TYPE_NONE; ++k)
    if (contains(start, body_len, nmeaPACKStrMap[k].name)) type = nmeaPACKStrMap[k].type;
  // Types without a parser leave before the checksum test and are counted neither as message nor
  // as error.
  if (type < NMEA_TYPE_GGA || type > NMEA_TYPE_VTG) return 0;

  const char* star = strrchr(s, '*');
  if (star[1] == '\0') {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse: no checksum found(2) '%s'", s);
    count_err();
    return -1;
  }
  // 255 stands for an unreadable checksum: the XOR of 7-bit characters is at most 127, so the
  // comparison below fails.
  int sent = 255;
  const int hi = hexval(star[1]), lo = star[1] ? hexval(star[2]) : -1;
  if (hi < 0 || lo < 0) SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse chksum error sscanf %d", hi < 0 ? 0 : 1);
  else sent = hi * 16 + lo;
  int sum = 0;
  // The sum covers the characters between '$' and '*', without those two. A sent "47" is 4 * 16 +
  // 7 = 71.
  for (const char* p = start; p < end; ++p) sum ^= static_cast<unsigned char>(*p);
  if (sum != sent) {
    SYSLOGX_LIMITED(GPS_LOG_ERR, "gps_parse: checksum error 0x%X <> 0x%X, '%s'", static_cast<unsigned>(sum),
                    static_cast<unsigned>(sent), s);
    count_err();
    return -1;
  }

  // Fields; one more empty one stands behind the last so a parser may read f[n + 1] safely.
  Field f[NMEA_FIELDS_MAX + 1];
  int nf = 0;
  const char* p = start;
  for (;;) {
    const char* c = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
    const char* fe = c ? c : end;
    f[nf++] = {p, static_cast<size_t>(fe - p)};
    if (!c || nf == NMEA_FIELDS_MAX) break;
    p = c + 1;
  }
  for (int k = nf; k <= NMEA_FIELDS_MAX; ++k) f[k] = {end, 0};
  // The index of the last field, which is also the number of data fields: "GPGSV,3,1,11" has four
  // parts, so n is 3.
  const int n = nf - 1;

  int r = -1;
  uint32_t bit = 0;
  switch (type) {
    case NMEA_TYPE_GGA: r = parse_gga(f, n, info), bit = NMEA_MASK_GGA; break;
    case NMEA_TYPE_GSA: r = parse_gsa(f, n, info), bit = NMEA_MASK_GSA; break;
    case NMEA_TYPE_GSV: r = parse_gsv(f, n, info), bit = NMEA_MASK_GSV; break;
    case NMEA_TYPE_RMC: r = parse_rmc(f, n, info), bit = NMEA_MASK_RMC; break;
    case NMEA_TYPE_VTG: r = parse_vtg(f, n, info), bit = NMEA_MASK_VTG; break;
    default: break;
  }
  if (r == 0) {
    count_msg();
    info->smask |= bit;
  } else {
    count_err();
  }
  // The receive time moves even when the parser rejected the sentence, since its checksum was
  // good; GSA and GSV do not move it.
  if (type == NMEA_TYPE_GGA || type == NMEA_TYPE_RMC || type == NMEA_TYPE_VTG)
    (void)plat_clock_gettime(CLOCK_MONOTONIC, &info->last_rx);
  return r == 0 ? type : -1;
}
