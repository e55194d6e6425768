// Records of the sensor channels (0x01, 0x02, 0x03, 0x05, 0x06, 0x12, 0x14) for data-set images.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "vc_dataset.h"

namespace {
// A write that would pass the end of the record is dropped whole, so the record never grows and no
// partial value is stored.
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n) {
  if (at + n <= b.size()) memcpy(b.data() + at, v, n);
}
void put_f(std::vector<uint8_t>& b, size_t at, float v) { put(b, at, &v, 4); }
void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) { put(b, at, &v, 2); }

// x[n] then y[n] from off_x, as many points as the record has room for (the stored count may
// say more: a bad record is the caller's to make).
void put_curve(std::vector<uint8_t>& b, size_t off_n, size_t off_x, const vc_sensor_def_t& s) {
  // The count is stored as given and does not limit how many points are written below.
  put_u16(b, off_n, s.n);
  const size_t k = std::min(s.x.size(), s.y.size());
  for (size_t i = 0; i < k && i < 16; i++) {
    put_f(b, off_x + 4 * i, s.x[i]);
    // y starts right after the x values really written: for type 0x02 with 3 points x is at 80, 84
    // and 88 and y starts at 92; with 16 or more, y starts at 144.
    put_f(b, off_x + 4 * (k < 16 ? k : 16) + 4 * i, s.y[i]);
  }
}

// Doubles as the test for a known sensor type: 0 means none, and both vc_sensor_record and
// vc_sensor_parse rely on that. A new type needs a length here as well as a case in the record's
// switch.
uint16_t length_of(uint16_t type) {
  switch (type) {
    case 0x01: return 96;
    case 0x02: return 220;
    case 0x03: return 116;
    case 0x05: return 92;
    case 0x06: return 84;
    case 0x12: return 184;
    case 0x14: return 88;
    default: return 0;
  }
}
}  // namespace

vc_record_spec_t vc_sensor_record(const vc_sensor_def_t& s) {
  vc_record_spec_t r;
  r.type = s.type;
  r.length = length_of(s.type);
  r.board_channel = s.board_channel;
  if (r.length == 0) return r;  // not a sensor type: the head alone
  std::vector<uint8_t>& b = r.bytes;
  b.assign(r.length, 0);
  const uint16_t head[6] = {0x4453, r.length, s.type, 0, s.out_type, 0};
  put(b, 0, head, sizeof head);
  put_f(b, 12, s.adj_target);
  put(b, 16, s.out_conv, sizeof s.out_conv);
  // Type 0x12 has no source block; its curve count takes offset 40, directly after the output
  // conversion.
  if (s.type != 0x12) {
    put(b, 40, &s.src.addr, 4);
    put(b, 48, s.src.conv, sizeof s.src.conv);
    put_u16(b, 72, s.src.data_type);
  }
  switch (s.type) {
    case 0x01:
      put_f(b, 76, s.p[0]);
      put_f(b, 80, s.p[1]);
      put_f(b, 84, s.lower);
      put_f(b, 88, s.upper);
      break;
    case 0x02:
      // Sixteen points take 128 bytes, so the curve runs from 80 to 207 and the limits follow at
      // 208 and 212.
      put_curve(b, 76, 80, s);
      put_f(b, 208, s.lower);
      put_f(b, 212, s.upper);
      break;
    case 0x03:
      put_u16(b, 76, s.n);
      // This type stores y values only, at most 6 of them; they end at 103, just before the lower
      // limit.
      for (size_t i = 0; i < s.y.size() && i < 6; i++) put_f(b, 80 + 4 * i, s.y[i]);
      put_f(b, 104, s.lower);
      put_f(b, 108, s.upper);
      break;
    case 0x05:
      for (int i = 0; i < 3; i++) put_f(b, 76 + 4 * i, s.p[i]);
      break;
    case 0x06:
      put_f(b, 76, s.p[0]);
      break;
    case 0x12:
      // The same curve layout as type 0x02 but 36 bytes earlier, the size of the absent source
      // block: points from 44 to 171, limits at 172 and 176.
      put_curve(b, 40, 44, s);
      put_f(b, 172, s.lower);
      put_f(b, 176, s.upper);
      break;
    case 0x14:
      put_f(b, 76, s.lower);
      put_f(b, 80, s.upper);
      break;
  }
  put_u16(b, r.length - 2, 0x4542);
  return r;
}

namespace {
// "a/b/c" → the numbers, false when one is not a number.
bool floats(const std::string& v, std::vector<float>* out) {
  out->clear();
  size_t at = 0;
  // The <= lets one more round run after a trailing slash, so "1/2/" yields an empty last part and
  // is refused, as is an empty value.
  while (at <= v.size()) {
    const size_t end = v.find('/', at);
    const std::string part = v.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char* stop = nullptr;
    const float f = strtof(part.c_str(), &stop);
    if (part.empty() || *stop != '\0') return false;
    out->push_back(f);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}
bool number(const std::string& v, unsigned long max, unsigned long* out) {
  char* stop = nullptr;
  const unsigned long n = strtoul(v.c_str(), &stop, 0);
  // strtoul would accept a minus sign and wrap the value round to a large one, so a leading '-' is
  // refused explicitly.
  if (v.empty() || *stop != '\0' || v[0] == '-' || n > max) return false;
  *out = n;
  return true;
}
}  // namespace

bool vc_sensor_parse(const char* spec, vc_sensor_def_t* s, std::string* why) {
  *s = vc_sensor_def_t{};
  const std::string all = spec;
  size_t at = 0;
  // An empty spec and a trailing comma pass through this loop without error, while an empty item
  // between two commas fails as an unknown key.
  while (at < all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    at = end + 1;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), val = eq == std::string::npos ? "" : item.substr(eq + 1);
    std::vector<float> f;
    unsigned long n = 0;
    bool ok = true;
    // The range is checked before narrowing to 16 bits, so a value too large fails instead of
    // being cut, and the field keeps its old value.
    auto u16 = [&](unsigned long max, uint16_t* field) {
      if (!number(val, max, &n)) return false;
      *field = static_cast<uint16_t>(n);
      return true;
    };
    if (key == "type") ok = u16(0xFFFF, &s->type) && length_of(s->type) != 0;
    else if (key == "code") ok = u16(0xFFFF, &s->board_channel);
    else if (key == "out") ok = u16(7, &s->out_type);
    else if (key == "conv" || key == "srcconv") {
      ok = floats(val, &f) && f.size() == 6;
      if (ok) memcpy(key == "conv" ? s->out_conv : s->src.conv, f.data(), 6 * sizeof(float));
    } else if (key == "src") {
      ok = number(val, 0xFFFFFFFFul, &n);
      // The address is assigned even when number failed, n then still being 0; the !ok test below
      // rejects the spec anyway.
      s->src.addr = static_cast<uint32_t>(n);
    } else if (key == "srctype") ok = u16(0xFFFF, &s->src.data_type);
    else if (key == "n") ok = u16(0xFFFF, &s->n);
    else if (key == "x") ok = floats(val, &s->x);
    else if (key == "y") ok = floats(val, &s->y);
    else if (key == "p") {
      ok = floats(val, &f) && f.size() >= 1 && f.size() <= 3;
      // Testing ok in the loop condition matters: a list of more than three numbers has already
      // failed and must not be copied into p. Values not given keep their defaults.
      for (size_t i = 0; ok && i < f.size(); i++) s->p[i] = f[i];
    } else if (key == "lower" || key == "upper" || key == "target") {
      ok = floats(val, &f) && f.size() == 1;
      if (ok) (key == "lower" ? s->lower : key == "upper" ? s->upper : s->adj_target) = f[0];
    } else {
      *why = "unknown key '" + key + "'";
      return false;
    }
    if (!ok) {
      *why = "bad value of '" + key + "': '" + val + "'";
      return false;
    }
  }
  // A given type was already checked when its key was read, so this catches a spec that never
  // named one. Testing at the end lets the keys come in any order.
  if (length_of(s->type) == 0) {
    *why = "no sensor type (type=0x01, 0x02, 0x03, 0x05, 0x06, 0x12 or 0x14)";
    return false;
  }
  return true;
}
