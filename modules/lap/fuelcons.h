// The fuel consumption module type (0x0A): configuration and inputs handed to the model's fuel step, its figures as subchannels, the totals kept persistently.
#pragma once

#include <cstdint>

#include "awm_net.h"
#include "awm_tab.h"
#include "lap_config.h"

extern const awm_entry_t entry_0x0A_fuelcons;

// Persistent element 6, the model integrating into it in place.
struct fuelcons_nv_t {
  float total, cons;
};
static_assert(sizeof(fuelcons_nv_t) == 8);

// Getters of the model's 100 ms step.
uint8_t awm_0x0A_fuelcons_getReset();
float awm_0x0A_fuelcons_getFuel();
uint8_t awm_0x0A_fuelcons_getLaptrigger();
// awm_0x0A_fuelcons_setLaptrigger → the fuel of the lap just completed; signals the lap to the
// model. Without a fuel module: 0, nothing signalled.
float awm_0x0A_fuelcons_setLaptrigger();

// ---- test interface -------------------------------------------------------------
// The module's state (0 none, 1 running) and receive slot k (0 reset, 1 fuel; nullptr without instance).
int awm_0x0A_test_state();
vc_input_t* awm_0x0A_test_slot(uint32_t k);
