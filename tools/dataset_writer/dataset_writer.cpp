// Writes a data-set file (the stored reference page) from the program's built-in defaults.
//
//   dataset_writer --out FILE [--epk TEXT] [--bad-crc]
//     --epk TEXT   another program identifier (at most 32 characters); the CRC follows it
//     --bad-crc    a CRC cell that does not match the payload
// An existing file with the same bytes is left untouched, so what copies the file on a newer
// date does not copy it on every build.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seram_layout.h"

namespace {
int usage() {
  fprintf(stderr, "usage: dataset_writer --out FILE [--epk TEXT] [--bad-crc]\n");
  return 2;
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
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "--epk") && i + 1 < argc) epk = argv[++i];
    else if (!strcmp(argv[i], "--bad-crc")) bad_crc = true;
    else return usage();
  }
  if (out.empty()) return usage();

  std::vector<uint8_t> ds(SERAM_DATASET_SIZE);
  seram_default_dataset(ds.data());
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
