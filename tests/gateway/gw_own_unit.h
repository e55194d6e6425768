// Test helper: the own unit's gateway road (measurement server, gateway client, data FIFOs) set up in a stepped unit.
#pragma once

#include <gtest/gtest.h>

#include "dynkomm.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "raster.h"

namespace gwtest {

// own_unit_ini: the measurement server with its prerequisites, the gateway client and the FIFOs.
inline void own_unit_ini() {
  meas_man_ini();
  meas_man_virtChan_registered();
  meas_man_CanIO_initialized();
  gw_meas_ini();
  meas_man_state2_ini();
  ASSERT_EQ(dynkomm_ini(), 1);
}

// own_unit_body10: the 10 ms raster as far as the gateway goes: sampling, delivery, monitoring.
inline void own_unit_body10(int) {
  meas_man_copy(R10ms, 0);
  gw_raster(R10ms);
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}

} // namespace gwtest
