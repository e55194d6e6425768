// Writes a data-set file from the built-in defaults with virtual-channel records added.
//
//   vc_dataset_writer --out FILE [--channel TYPE,LENGTH,BOARDCODE]... [--set NAME=VALUE]...
//     each --channel adds one record (numbers in C notation) of a zero body as the next channel,
//     each --record HEX one record whose bytes are given whole (board channel 0);
//     each --sensor KEY=VALUE,... one sensor channel (vc_sensor_parse: type, code, out, conv, target,
//     src, srctype, srcconv, p, n, x, y, lower, upper; lists of numbers joined by '/');
//     each --gps KEY=VALUE,... one GPS channel (vc_gps_parse: lat, lon, speed, heading, point, teach, factor);
//     each --set writes a reference-page row of the layout (NAME[i] for element i) after them
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "seram_layout.h"
#include "vc_dataset.h"
#include "vc_gps_records.h"

namespace {
// One --set: the row's element and its value in the row's type, little-endian.
struct setting_t {
  uint32_t addr;
  std::vector<uint8_t> bytes;
};

bool parse_setting(const char* arg, setting_t* out) {
  const char* eq = strchr(arg, '=');
  if (eq == nullptr) return false;
  std::string name(arg, eq);
  uint32_t index = 0;
  if (const size_t br = name.find('['); br != std::string::npos) {
    char* end = nullptr;
    const unsigned long i = strtoul(name.c_str() + br + 1, &end, 0);
    if (end == nullptr || *end != ']' || end[1] != '\0' || i > 0xFFFFFFFFul) return false;
    index = static_cast<uint32_t>(i);
    name.resize(br);
  }
  for (const seram_row_t& r : SERAM_REFPAGE_TABLE) {
    if (name != r.name) continue;
    if (index >= r.count) return false;
    const uint32_t size = r.bytes / r.count;
    char* end = nullptr;
    out->addr = r.addr + index * size;
    out->bytes.assign(size, 0);
    if (r.type == 6) {
      const float f = strtof(eq + 1, &end);
      memcpy(out->bytes.data(), &f, 4);
      return *end == '\0' && end != eq + 1;
    }
    const long long v = strtoll(eq + 1, &end, 0);
    if (*end != '\0' || end == eq + 1) return false;
    const bool is_signed = r.type == 1 || r.type == 3 || r.type == 5;
    const long long lo = is_signed ? -(1ll << (8 * size - 1)) : 0;
    const long long hi = is_signed ? (1ll << (8 * size - 1)) - 1 : (1ll << (8 * size)) - 1;
    if (v < lo || v > hi) return false;
    const auto u = static_cast<uint64_t>(v);
    memcpy(out->bytes.data(), &u, size);  // little-endian host
    return true;
  }
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<setting_t> settings;
  std::string out;
  std::vector<vc_record_spec_t> records;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!strcmp(argv[i], "--channel") && i + 1 < argc) {
      int type = 0, length = 0, code = 0;
      if (sscanf(argv[++i], "%i,%i,%i", &type, &length, &code) != 3 || type < 0 || type > 0xFFFF || length < 0 ||
          length > 0xFFFF || code < 0 || code > 0xFFFF) {
        fprintf(stderr, "vc_dataset_writer: bad --channel %s\n", argv[i]);
        return 2;
      }
      vc_record_spec_t r;
      r.type = static_cast<uint16_t>(type);
      r.length = static_cast<uint16_t>(length);
      r.board_channel = static_cast<uint16_t>(code);
      records.push_back(r);
    } else if (!strcmp(argv[i], "--record") && i + 1 < argc) {
      const std::string hex = argv[++i];
      vc_record_spec_t r;
      if (hex.size() % 2 != 0 || hex.size() < 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        fprintf(stderr, "vc_dataset_writer: bad --record (an even count of hex digits, at least the head)\n");
        return 2;
      }
      for (size_t k = 0; k < hex.size(); k += 2)
        r.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
      records.push_back(r);
    } else if (!strcmp(argv[i], "--sensor") && i + 1 < argc) {
      vc_sensor_def_t def;
      std::string why;
      if (!vc_sensor_parse(argv[++i], &def, &why)) {
        fprintf(stderr, "vc_dataset_writer: bad --sensor %s: %s\n", argv[i], why.c_str());
        return 2;
      }
      records.push_back(vc_sensor_record(def));
    } else if (!strcmp(argv[i], "--gps") && i + 1 < argc) {
      vc_gps_def_t def;
      std::string why;
      if (!vc_gps_parse(argv[++i], &def, &why)) {
        fprintf(stderr, "vc_dataset_writer: bad --gps %s: %s\n", argv[i], why.c_str());
        return 2;
      }
      records.push_back(vc_gps_record(def));
    } else if (!strcmp(argv[i], "--set") && i + 1 < argc) {
      setting_t st;
      if (!parse_setting(argv[++i], &st)) {
        fprintf(stderr, "vc_dataset_writer: bad --set %s (no such row or element, or a value out of its type)\n",
                argv[i]);
        return 2;
      }
      settings.push_back(st);
    } else {
      fprintf(stderr,
              "usage: vc_dataset_writer --out FILE [--channel TYPE,LENGTH,BOARDCODE]... [--record HEX]... "
              "[--sensor KEY=VALUE,...]... [--gps KEY=VALUE,...]... [--set NAME[i]=VALUE]...\n");
      return 2;
    }
  }
  if (out.empty()) return 2;
  std::vector<uint8_t> ds(SERAM_DATASET_SIZE);
  seram_default_dataset(ds.data());
  if (!vc_place_records(ds.data(), records)) {
    fprintf(stderr, "vc_dataset_writer: the records do not fit the array\n");
    return 1;
  }
  for (const setting_t& st : settings) memcpy(ds.data() + st.addr, st.bytes.data(), st.bytes.size());
  seram_dataset_seal(ds.data());
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(ds.data()), static_cast<std::streamsize>(ds.size()));
  return f.flush() ? 0 : 1;
}
