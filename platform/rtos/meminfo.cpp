// Heap statistics from the host allocator.
#include "meminfo.h"

#include <malloc.h>

STATUS memInfoGet(MEM_PART_STATS* s) {
  if (!s) return ERROR;
  struct mallinfo2 mi = mallinfo2();
  s->numBytesFree = mi.fordblks;
  s->numBlocksFree = mi.ordblks;
  // The allocator does not tell its largest free chunk; the top chunk is the
  // best lower bound it offers.
  s->maxBlockSizeFree = mi.keepcost;
  s->numBytesAlloc = mi.uordblks + mi.hblkhd;
  s->numBlocksAlloc = mi.hblks;
  return OK;
}
