// The operations through which the lap and fuel model reaches the modules around it.
//
// The model reaches the lap function module, the fuel consumption module and the lap-trigger
// commands only through lap_model_ops, so that tests, the benchmark and the trace tool can run
// the model over scripted inputs; the defaults below are the program's own modules.
#pragma once

#include <cstdint>

#include "application_vkt.h"
#include "laptrigger.h"

struct lap_model_ops_t {
  // lap function module
  uint8_t (*lapfunc_getTrigger)();           // raw lap-trigger input (1 ms)
  uint8_t (*lapfunc_getGpsTrigger)();        // GPS lap trigger of this step
  uint16_t (*lapfunc_getGpsSegmentTrigger)();// GPS segment trigger (segment index + 1), then 0
  uint8_t (*lapfunc_getOutIncrReq)();        // 1 once after an outing increment was requested
  float (*lapfunc_getSpeed)();               // speed, m/s
  void (*lapfunc_ini_lof)();                 // the model's event initialisation
  // fuel consumption module
  uint8_t (*fuelcons_getReset)();            // raw fuel-reset input
  float (*fuelcons_getFuel)();               // converted fuel input
  uint8_t (*fuelcons_getLaptrigger)();       // 1 once after a lap was signalled
  // lap-trigger commands to the other units
  void (*laptrigger_event)(uint16_t lap, uint16_t outing, float laptime);
  void (*laptrigger_update)(uint16_t lap, uint16_t outing, float laptime);
};

#include "fuelcons.h"
#include "lapfunc.h"

inline constexpr lap_model_ops_t LAP_MODEL_OPS_DEFAULT = {
    awm_0x08_lapfunc_getTrigger,    awm_0x08_lapfunc_getGpsTrigger, awm_0x08_lapfunc_getGpsSegmentTrigger,
    awm_0x08_lapfunc_getOutIncrReq, awm_0x08_lapfunc_getSpeed,      awm_0x08_lapfunc_ini_lof,
    awm_0x0A_fuelcons_getReset,     awm_0x0A_fuelcons_getFuel,      awm_0x0A_fuelcons_getLaptrigger,
    laptrigger_event,               laptrigger_update,
};

// lap_model_set_ops: the model calls ops from now on (nullptr: the defaults above). Set before
// the rasters start; entries left nullptr take their default.
void lap_model_set_ops(const lap_model_ops_t* ops);
