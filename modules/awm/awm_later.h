// Values input sampling and the virtual channels take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

// Other missing calls, as slots in the code:
//   none
