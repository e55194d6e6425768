// FIFO memory of the data FIFOs, shared by the FIFO table and the FIFO access code.
#pragma once

#include <cstdint>

#include "dynkomm.h"

// dynkomm_fifo_alloc → a zeroed, alive FIFO of count x size slots, or nullptr; the geometry is
// checked by the caller (dynkomm_fifo_slots_ok).
dynkomm_fifo_t* dynkomm_fifo_alloc(uint16_t count, uint16_t size);
// dynkomm_fifo_release: marks the FIFO freed and returns its memory. Reached only through the
// FIFO table, which has already refused the FIFO's handle, so nobody can release it twice.
void dynkomm_fifo_release(dynkomm_fifo_t* fifo);
