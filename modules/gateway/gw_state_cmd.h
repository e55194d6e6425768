// The server's handler of the state request's second form; kept apart so the gateway client links without the server.
#pragma once

#include "ci_msg.h"

// meas_man_get_measurement_state2: answers 0x0517 with 1 when a list is served for the asking unit, else 0.
void meas_man_get_measurement_state2(ci_msg_t* msg, const ci_arrival_t* arrival);
// meas_man_state2_ini: registers the handler of 0x0516 (start-up, after meas_man_ini).
void meas_man_state2_ini();
