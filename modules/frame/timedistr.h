// The time-sync core's state as measurement variables, refreshed every 10 ms.
#pragma once

#include <cstdint>

extern uint32_t ts_value;  // timestamp
extern uint32_t ts_steady;
extern uint32_t ts_glcnt;  // glitch count
extern uint8_t ts_gaperrcnt;
extern uint8_t ts_state;
extern uint8_t ts_short_circ;
extern uint8_t ts_qsignal;
extern uint8_t ts_qsync;
extern uint8_t ts_extsync;
extern uint8_t ts_signal;
extern uint8_t ts_pinlevel;
extern uint8_t ts_master;

// timedistr_measdata_10ms: copies the core's state into the variables (10 ms raster).
void timedistr_measdata_10ms();
