// The table of the three measurement records and the status-block controllers per measurement.
#include "measurement.h"

Measurement_t meas[MEAS_TYPES];
uint64_t ALL_SBLK_CONTROLLERS[MEAS_TYPES];
