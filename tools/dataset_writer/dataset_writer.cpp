// Writes a data-set file (the stored reference page) from the program's built-in defaults.
//
//   dataset_writer --out FILE [--default-unit PID] [--epk TEXT] [--bad-crc]
//     --default-unit PID  the shipped unit's data set: the unit (of that PID) is its own lap-trigger
//                         and fuel-consumption master, with a lap function on the lap-trigger input
//                         (no speed source) and a fuel module (no fuel source)
//     --epk TEXT   another program identifier (at most 32 characters); the CRC follows it
//     --bad-crc    a CRC cell that does not match the payload
// An existing file with the same bytes is left untouched, so what copies the file on a newer
// date does not copy it on every build.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seram_layout.h"
#include "vc_dataset.h"

namespace {
int usage() {
  fprintf(stderr, "usage: dataset_writer --out FILE [--default-unit PID] [--epk TEXT] [--bad-crc]\n");
  return 2;
}

// A pulse of the lap-trigger input counts from 50 ms on; a second one within 2 s of a lap is a bounce.
// The best lap after a best-lap reset is "none yet", as a repaired record has it, so the first lap
// becomes the best.
bool add_default_unit(uint8_t* ds, long pid) {
  vc_lapfunc_def_t lap;  // trigger: the board input, the lap-trigger pin
  lap.main_trig_ms = 50.0f;
  lap.main_lock_ms = 2000.0f;
  lap.best_set = 100000.0f;
  lap.lap_preset = 1;
  lap.out_preset = 1;
  vc_fuelcons_def_t fuel;
  fuel.tank = 100.0f;
  if (!vc_place_records(ds, {vc_lapfunc_record(lap), vc_fuelcons_record(fuel)})) return false;
  // Logging active and time slave, as without DEVICE_CONFIG; byte 1 lap-trigger, byte 2 fuel master.
  const uint32_t device_config = 0x01u | static_cast<uint32_t>(pid) << 8 | static_cast<uint32_t>(pid) << 16;
  memcpy(ds + seram_addr::DEVICE_CONFIG, &device_config, sizeof device_config);
  seram_dataset_seal(ds);
  return true;
}

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool write_if_changed(const std::filesystem::path& out, const std::vector<uint8_t>& data) {
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  if (std::filesystem::exists(out, ec) && read_all(out) == data) return true;
  std::filesystem::path tmp = out;
  tmp += ".new";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f.flush()) return false;
  }
  std::filesystem::rename(tmp, out, ec);
  return !ec;
}
}  // namespace

int main(int argc, char** argv) {
  std::string out;
  const char* epk = nullptr;
  bool bad_crc = false;
  long unit_pid = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "--default-unit") && i + 1 < argc) {
      char* end = nullptr;
      unit_pid = strtol(argv[++i], &end, 0);
      if (*end != '\0' || unit_pid < 1 || unit_pid > 63) {
        fprintf(stderr, "dataset_writer: --default-unit takes a PID of 1..63\n");
        return 2;
      }
    }
    else if (!strcmp(argv[i], "--epk") && i + 1 < argc) epk = argv[++i];
    else if (!strcmp(argv[i], "--bad-crc")) bad_crc = true;
    else return usage();
  }
  if (out.empty()) return usage();

  std::vector<uint8_t> ds(SERAM_DATASET_SIZE);
  seram_default_dataset(ds.data());
  if (unit_pid != 0 && !add_default_unit(ds.data(), unit_pid)) {
    fprintf(stderr, "dataset_writer: the default unit's records do not fit the array\n");
    return 1;
  }
  if (epk) {
    if (strlen(epk) > SERAM_EPK_MAX) {
      fprintf(stderr, "dataset_writer: the identifier has more than %u characters\n", SERAM_EPK_MAX);
      return 2;
    }
    memset(ds.data() + SERAM_EPK_OFFSET, 0, SERAM_EPK_FIELD);
    memcpy(ds.data() + SERAM_EPK_OFFSET, epk, strlen(epk));
    seram_dataset_seal(ds.data());
  }
  if (bad_crc) ds[SERAM_CRC_OFFSET] ^= 0xFF;

  if (!write_if_changed(out, ds)) {
    fprintf(stderr, "dataset_writer: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
