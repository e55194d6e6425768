// Fuzz target: arbitrary text as the file of known tracks; what is read stays within what the file announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gps_trackdet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tracks_s* list = nullptr;
  const int n = xml_load_tracks(text.c_str(), &list);
  if (n < 0 || (n == 0) != (list == nullptr) || n > 2 * TRACKDET_NUM_MAX) __builtin_trap();
  free(list);
  return 0;
}
