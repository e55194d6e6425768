// Values the CAN components take from parts that are not in the program yet.
//
// Each entry says what replaces it and what its value means meanwhile.
#pragma once

#include <cstdint>

// Other missing pieces:
//   configuration sources: nothing fills CanInMailBoxConf / CanInSignalConf or calls CanIn_init
//     yet, so a running unit decodes nothing; start-up keeps its can_vkt_ini slot.
