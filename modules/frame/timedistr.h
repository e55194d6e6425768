// The time-sync core's state as measurement variables, refreshed every 10 ms.
#pragma once

#include <cstdint>

#include "seram_layout.h" // the ts_* variables live in the signal page

// timedistr_measdata_10ms: copies the core's state into the variables (10 ms raster).
void timedistr_measdata_10ms();
