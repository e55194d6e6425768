// Boot counter of this application and the base boot counter of the unit.
#pragma once

#include <cstdint>

extern uint32_t bootCnt;

// boot_count_ini: counts this start in the persistent records; once at start-up after them.
void boot_count_ini();
// boot_count_get → the boot counter (its low byte heads every handle).
uint32_t boot_count_get();
// base_boot_count_get → the base boot counter of the process parameters.
uint32_t base_boot_count_get();
