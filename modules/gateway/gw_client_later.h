// Values the gateway client takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in gw_*.cpp);
// the component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

#include "appman.h"
#include "gw_config.h"

// ---- lists by name --------------------------------------------------------------------------
// No consumer makes lists by name yet: no list is by name, so no stop 0x0512, speed 0x0514 or
// by-name reply is sent or awaited from here.
