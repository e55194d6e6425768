// The NMEA reader's throughput: one fix's five sentence types, parsed as the reader task parses them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "nmea.h"

namespace {
// Seven satellites need two GSV sentences at four each, so one fix is six strings of five types.
const char* const FIX[] = {
    "$GPGGA,120010.00,4537.5036,N,00917.1028,E,1,07,0.9,120.5,M,47.0,M,,*64",
    "$GPGSA,A,3,04,09,12,17,23,28,31,,,,,,1.6,0.9,1.3*3F",
    "$GPGSV,2,1,07,04,30,000,35,09,35,040,36,12,40,080,37,17,45,120,38*76",
    "$GPGSV,2,2,07,23,50,160,39,28,55,200,40,31,60,240,41*4C",
    "$GPRMC,120010.00,A,4537.5036,N,00917.1028,E,161.987,26.12,261226,,*34",
    "$GPVTG,26.12,T,,M,161.987,N,300.000,K*64",
};

void BM_ParseSentences(benchmark::State& state) {
  // nmea_info is shared state, so it is reset first. The lengths are taken before the loop to keep
  // strlen out of the figure.
  gps_nmea_data_reset(&nmea_info);
  size_t len[6];
  for (int k = 0; k < 6; ++k) len[k] = strlen(FIX[k]);
  for (auto _ : state)
    for (int k = 0; k < 6; ++k) benchmark::DoNotOptimize(gps_parse(FIX[k], len[k], &nmea_info));
  state.SetItemsProcessed(state.iterations() * 6);  // items/s = sentences per second
}
BENCHMARK(BM_ParseSentences);
}  // namespace

// ---- one 10 ms pass of 55 GPS channels of 60 points each, all within 1 km ---------------------
#include <cstring>
#include <vector>

#include "gps_module.h"
#include "gps_trackdet.h"
#include "gps_trigger.h"
#include "time_util.h"

namespace {
std::vector<uint8_t> full_record() {
  std::vector<uint8_t> r(GPS_REC_LEN, 0);
  // The argument's type sets how many bytes are written: uint16_t{0x17} fills two, 1.0f fills
  // four. A literal of another type would overwrite the neighbouring field. memcpy also allows
  // unaligned offsets.
  auto put = [&](uint32_t off, auto v) { memcpy(r.data() + off, &v, sizeof v); };
  put(0u, VC_CFG_TAG);
  put(2u, GPS_REC_LEN);
  put(4u, uint16_t{0x17});
  for (uint32_t src : {GPS_OFF_SRC_LAT, GPS_OFF_SRC_LON, GPS_OFF_SRC_SPEED, GPS_OFF_SRC_HEADING}) {
    put(src + 12, 1.0f);
    put(src + 28, 1.0f);
  }
  for (int i = 0; i < GPS_FIXED; ++i) {
    // Points lie 0.00005 degrees of latitude apart, about 5.6 m, so with a radius of 30 m
    // neighbouring circles would overlap.
    put(GPS_OFF_FIXED_LAT + 4u * i, 45.6f + 0.00005f * static_cast<float>(i));
    put(GPS_OFF_FIXED_LON + 4u * i, 9.28f);
    put(GPS_OFF_FIXED_RADIUS + 4u * i, 30.0f);
  }
  put(GPS_OFF_SPEED_FACTOR, 1.0f);
  return r;
}

// The library may call this function several times while it settles the iteration count, so each
// call creates its own 55 instances and shuts them down at the end. The static record outlives
// them all.
void BM_GpsChannelsPass(benchmark::State& state) {
  time_util_ini();
  static const std::vector<uint8_t> rec = full_record();
  std::vector<void*> inst;
  uint16_t raster;
  for (int k = 0; k < 55; ++k) inst.push_back(entry_0x17_gps.ini(reinterpret_cast<const vc_cfg_t*>(rec.data()), 1, &raster));
  // Past the quiet start: the benchmark waits it out once.
  timespec t{};
  do clock_appltime(&t); while (timespec_to_ms(t) < GPS_START_QUIET_MS + 1);
  float lat = 45.599f;
  int step = 0;
  for (auto _ : state) {
    // Passes 0, 10, 20 and so on deliver new inputs, so the mean covers one pass with 220 input
    // writes and nine without.
    if (step++ % 10 == 0) {
      lat += 0.0000027f;  // 30 m/s north, a fix every 100 ms
      for (void* g : inst) {
        for (int w = 0; w < 4; ++w) {
          vc_input_t* s = awm_0x17_gps_test_input(g, w);
          // Inputs follow the record's source order: latitude, longitude, speed, heading. 108 km/h
          // is 30 m/s, and heading 0 is north.
          s->received = w == 0 ? lat : w == 1 ? 9.28f : w == 2 ? 108.0f : 0.0f;
          s->valid = 1;
        }
      }
    }
    for (void* g : inst) entry_0x17_gps.cyclicCall(g, 0);
  }
  for (void* g : inst) (void)entry_0x17_gps.shutdown(g, nullptr);
}
BENCHMARK(BM_GpsChannelsPass)->Unit(benchmark::kMicrosecond);

void BM_TrackDetectionRound(benchmark::State& state) {
  std::vector<tracks_s> tracks(10000);
  // The tracks form a 100 by 100 grid in 0.001 degree steps. Track 5050 sits at 9.05, 45.05, the
  // position queried before the loop, where latitude comes first.
  for (int i = 0; i < 10000; ++i)
    tracks[i] = {9.0f + 0.001f * static_cast<float>(i % 100), 45.0f + 0.001f * static_cast<float>(i / 100), 3000.0f, i, 0.0f};
  gps_trackdet_start(tracks.data(), 10000);
  float la, lo, len;
  int32_t id;
  (void)gps_trackdet_get(45.05f, 9.05f, 1000.0f, &la, &lo, &len, &id);
  for (auto _ : state) benchmark::DoNotOptimize(gps_trackdet_round(tracks.data(), 10000));
}
BENCHMARK(BM_TrackDetectionRound)->Unit(benchmark::kMicrosecond);
}  // namespace
