// What the remote control needs from the recording state machine, which is not part of the program yet.
#pragma once

#include "lapoutfra.h"
#include "meas_app_flags.h"
#include "tsyn.h"

// The start condition: a start request, a valid recording position and full time
// synchronisation (the state machine will keep the last tick's synchronisation; until it lands
// the time base is asked directly).
inline bool rctrl_later_start_condition() {
  return meas_app_startreq != 0 && LapOutFra_isValid() != 0 && time_getSyncState() > 2;
}
