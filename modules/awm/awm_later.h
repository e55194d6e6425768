// Values input sampling and the virtual channels take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

// ---- revolution inputs ----------------------------------------------------------------------
// No revolution input driver yet: no speed is measured, every speed input reads 0.
inline float RotationalSpeed_GetSpeed(uint32_t /*input*/) { return 0.0f; }

// Other missing calls, as slots in the code:
//   revolution inputs: RotationalSpeed_InitChan, RotationalSpeed_SetChanType (awm_hwt.cpp)
