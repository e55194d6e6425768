// Values the board drivers take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this
// folder); where an answer is needed now it is the one the system has while the component
// is absent. The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

// ---- power supervision ------------------------------------------------------------
// No supply supervision yet: the supply counts as good, as it does at process start.
inline uint8_t power_getPwrGood() { return 1; }

