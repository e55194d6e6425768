// Values the CAN components take from parts that are not in the program yet.
//
// Each entry says what replaces it and what its value means meanwhile.
#pragma once

#include <cstdint>

// CanOut_init (CAN output, its own part): until it is built CAN output stays stopped; nothing
// is started and no error logged, so the configuration sources see success.
inline int CanOut_init() { return 0; }
