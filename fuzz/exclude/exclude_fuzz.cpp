// Fuzz target: exclude entries (offset, length: 3 + 2 bytes each, little-endian) into the include list, checked against a byte map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "seram_layout.h"
#include "seram_tamperproof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  seram_tp_reset();
  const auto* page = reinterpret_cast<const uint8_t*>(&seram_area.ref);
  for (size_t i = 0; i + 5 <= size && i / 5 < SERAM_TP_ENTRIES_MAX; i += 5) {
    // Offsets across the whole page and a little beyond, lengths up to 64 KiB.
    const uint32_t off = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % (SERAM_PAGE_SIZE + 64);
    const uint32_t len = data[i + 3] | data[i + 4] << 8;
    seramTamperProofAddEntry(len, page + off, 0);
  }
  seramTamperProofGenerateIncludeList();
  std::vector<uint8_t> kept(SERAM_TP_COVERED, 1);
  const seram_tp_range_t* ex = nullptr;
  const uint32_t ne = seram_tp_excludes(&ex);
  for (uint32_t k = 0; k < ne; k++)
    for (uint32_t b = ex[k].offset; b < ex[k].offset + ex[k].length && b < SERAM_TP_COVERED; b++) kept[b] = 0;
  std::vector<uint8_t> got(SERAM_TP_COVERED, 0);
  const seram_tp_range_t* in = nullptr;
  const uint32_t ni = seram_tp_includes(&in);
  uint32_t last_end = 0;
  for (uint32_t k = 0; k < ni; k++) {
    // Ranges ascend, are not empty, do not touch (touching ones would be one range) and stay inside.
    if (in[k].length == 0 || in[k].offset < last_end || (k > 0 && in[k].offset == last_end) ||
        in[k].offset + in[k].length > SERAM_TP_COVERED)
      abort();
    for (uint32_t b = in[k].offset; b < in[k].offset + in[k].length; b++) got[b] = 1;
    last_end = in[k].offset + in[k].length;
  }
  if (got != kept) abort();
  return 0;
}
