// Test support of the calculation channels: a unit whose network inputs are data-page cells measured through its own server.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "awm_env.h"
#include "awm_error_toggle.h"
#include "gw_client.h"
#include "meas_man.h"

namespace calctest {

using namespace awmtest;

// Free cells behind the records of the channel array (placing records clears them): what the
// inputs measure.
constexpr uint32_t CELLS = seram_addr::CfgMat_VC_config + 60000;
constexpr uint32_t cell(uint32_t i) { return CELLS + 4 * i; }

// set_cell: the value in host order on both pages.
template <typename T>
void set_cell(uint32_t i, T v) {
  auto* area = reinterpret_cast<uint8_t*>(&seram_area);
  memcpy(area + SERAM_REFPAGE_ADDR + cell(i), &v, sizeof v);
  memcpy(area + SERAM_WORKPAGE_ADDR + cell(i), &v, sizeof v);
}

inline void body1(int) {
  timeserv_MeasTime_1ms();
  adc_fifo_1ms();
  gw_raster(R1ms);
}
inline void body10(int) {
  gw_raster(R10ms);
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}

// start_unit: the own road, the records and the rasters.
inline void start_unit(const std::vector<vc_record_spec_t>& records) {
  gwtest::own_road_ini();
  EXPECT_TRUE(set_records(records));
  start_tasks();
  EXPECT_EQ(awm_man_ini(), 1);
  EXPECT_EQ(raster_hookFunction("t1ms", 29, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  EXPECT_EQ(raster_hookFunction("t10ms", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  EXPECT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();
}

// logged → how often the system log holds text so far.
inline int logged(const char* text) {
  EXPECT_EQ(plat_clock_step(0), 0);
  return count_in(unit_file("log/syslog.log"), text);
}

// run_until: stepped milliseconds until done() holds, at most limit of them; → whether it held.
template <typename F>
bool run_until(F done, int limit = 5000) {
  for (int ms = 0; ms < limit; ms++) {
    if (done()) return true;
    EXPECT_EQ(plat_clock_step(1), 0);
  }
  return done();
}

// The value pointer of output sub of channel ch (the measurement kept for the test's life).
inline const void* output(uint32_t ch, uint32_t sub, uint16_t type, uint16_t raster = R10ms) {
  void* v = nullptr;
  (void)awm_man_AWM_start(vc_addr(ch, sub), raster, type, &v);
  return v;
}
template <typename T>
T read_as(const void* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline vc_source_def_t src(uint32_t i, uint16_t data_type = 6) {
  vc_source_def_t s;
  s.addr = cell(i);
  s.data_type = data_type;
  return s;
}

}  // namespace calctest
