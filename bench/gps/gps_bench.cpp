// The NMEA reader's throughput: one fix's five sentence types, parsed as the reader task parses them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "nmea.h"

namespace {
const char* const FIX[] = {
    "$GPGGA,120010.00,4537.5036,N,00917.1028,E,1,07,0.9,120.5,M,47.0,M,,*64",
    "$GPGSA,A,3,04,09,12,17,23,28,31,,,,,,1.6,0.9,1.3*3F",
    "$GPGSV,2,1,07,04,30,000,35,09,35,040,36,12,40,080,37,17,45,120,38*76",
    "$GPGSV,2,2,07,23,50,160,39,28,55,200,40,31,60,240,41*4C",
    "$GPRMC,120010.00,A,4537.5036,N,00917.1028,E,161.987,26.12,261226,,*34",
    "$GPVTG,26.12,T,,M,161.987,N,300.000,K*64",
};

void BM_ParseSentences(benchmark::State& state) {
  gps_nmea_data_reset(&nmea_info);
  size_t len[6];
  for (int k = 0; k < 6; ++k) len[k] = strlen(FIX[k]);
  for (auto _ : state)
    for (int k = 0; k < 6; ++k) benchmark::DoNotOptimize(gps_parse(FIX[k], len[k], &nmea_info));
  state.SetItemsProcessed(state.iterations() * 6);  // items/s = sentences per second
}
BENCHMARK(BM_ParseSentences);
}  // namespace
