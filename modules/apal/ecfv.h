// The FPGA's identification core at the top of the bus: its registers and its check at start-up.
#pragma once

#include "ipcore.h"

ipcore_id_t ecfv_getID();
ipcore_version_t ecfv_getVersion();
uint32_t ecfv_getIdentNumber();
// ecfv_init → true when the core is the identification core in a compatible version (logged otherwise).
[[nodiscard]] bool ecfv_init();
