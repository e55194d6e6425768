// Fuzz target: arbitrary receiver bytes cut into lines as the reader task cuts them, each parsed into the GPS record.
#include <cstddef>
#include <cstdint>

#include "nmea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (gps_nmea_data_reset(&nmea_info), true);
  (void)ready;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n' || i - start == NMEA_SENTENCE_MAX) {
      (void)gps_parse(reinterpret_cast<const char*>(data + start), i - start, &nmea_info);
      start = i + (i < size && data[i] == '\n' ? 1 : 0);
    }
  }
  // Whatever came in, the satellite table stays inside its domains.
  if (nmea_info.domains < 1 || nmea_info.domains > GPS_DOMAINS_MAX) __builtin_trap();
  for (int d = 0; d < nmea_info.domains; ++d)
    if (nmea_info.dom[d].first < 0 || nmea_info.dom[d].first + nmea_info.dom[d].count > GPS_SAT_SLOTS)
      __builtin_trap();
  return 0;
}
