// Fuzz target: the binary configuration loader over arbitrary file images, checksum or not.
//
// Most random images fail the header checksum; every other image has its checksum set, so the
// passes reach the blocks, copy sequences, conditions and telemetry record behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crc.h"
#include "meas_cfg_load.h"

namespace {
void load(const uint8_t* data, size_t size, bool seal) {
  // The loader owns a refused image, so each pass hands it a malloc'd copy of exactly size bytes.
  char* image = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (image == nullptr) return;
  std::memcpy(image, data, size);
  if (seal && size >= 72) {
    const uint32_t covered = image[17] == 2 ? 66 : 72;
    uint16_t crc = crc16_ccitt_lsb_accu(image, 18, 0xFFFF);
    crc = crc16_ccitt_lsb_accu(image + 20, covered - 20, crc);
    image[18] = static_cast<char>(crc >> 8);
    image[19] = static_cast<char>(crc);
  }
  MEASConfiguration* cfg = meas_app_load(0, image, static_cast<uint32_t>(size));
  if (cfg != nullptr) {
    std::free(image);
    (void)meas_app_free_MEASConfiguration(cfg);
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  load(data, size, false);
  load(data, size, true);
  return 0;
}
