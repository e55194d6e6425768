// Clock state the scheduler reads with the layer's lock held.
#pragma once

#include <cstdint>

namespace rtos {
uint64_t clock_tick_locked();
}
