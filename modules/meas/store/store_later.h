// Values the recording store takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this
// folder); where an answer is needed now it is the one the system has while the component
// is absent. The component that lands replaces its stand-in here with its own header.
#pragma once

#include "meas_app_store.h"

// ---- recording state machine --------------------------------------------------------------
// The measurement records keep no write counters yet: the writers count into none.
// later: the measurement's write counters (meas_cnt_reference) of the recording state machine.
