// Heap statistics of the process.
#pragma once

#include "rtos_types.h"

struct MEM_PART_STATS {
  size_t numBytesFree;
  size_t numBlocksFree;
  size_t maxBlockSizeFree;
  size_t numBytesAlloc;
  size_t numBlocksAlloc;
};
// memInfoGet → OK or ERROR.
STATUS memInfoGet(MEM_PART_STATS* stats);
