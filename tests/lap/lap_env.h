// Test support of the lap function: the lap and fuel model run by the rasters of a stepped unit whose channel array
// holds the given records, inputs measured through the unit's own server.
#pragma once

#include <vector>

#include "../awm/calc_env.h"
#include "application_vkt.h"
#include "lapoutfra.h"

namespace laptest {

inline int g_step2_div = 0;
inline void lap_body1(int r) {
  calctest::body1(r);
  application_vkt_step0();
}
inline void lap_body10(int r) {
  calctest::body10(r);
  application_vkt_step1();
  if (++g_step2_div == 10) {
    g_step2_div = 0;
    application_vkt_step2();
  }
}

// start_lap_model: the own road, the records, the channel manager and the recording position; the model
// initialised with its event initialisation and one call of each step, as start-up does; then the rasters.
inline void start_lap_model(const std::vector<vc_record_spec_t>& records) {
  gwtest::own_road_ini();
  EXPECT_TRUE(awmtest::set_records(records));
  awmtest::start_tasks();
  EXPECT_EQ(awm_man_ini(), 1);
  EXPECT_EQ(LapOutFra_init(), 0);
  application_vkt_initialize(1);
  event_init_func_P1();
  application_vkt_step2();
  application_vkt_step1();
  application_vkt_step0();
  EXPECT_EQ(raster_hookFunction("t1ms", 29, 1, lap_body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  EXPECT_EQ(raster_hookFunction("t10ms", 67, 10, lap_body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  EXPECT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();
}

}  // namespace laptest
