// Memory pools of fixed-size items, grown in steps up to an optional maximum.
#pragma once

#include "rtos_types.h"

struct rtos_pool;
using POOL_ID = rtos_pool*;

// poolCreate → the pool, or nullptr. maxCount 0 = no limit.
POOL_ID poolCreate(const char* name, size_t itemSize, size_t alignment, int initCount, int incrCount,
                   int maxCount);
// poolItemGet → an item, or nullptr when the pool is exhausted.
void* poolItemGet(POOL_ID pool);
// poolItemReturn → OK, or ERROR for an item that is not a taken item of this pool.
STATUS poolItemReturn(POOL_ID pool, void* item);
int poolFreeCount(POOL_ID pool);
int poolTotalCount(POOL_ID pool);
// poolDelete → OK or ERROR (items still taken, unless force).
STATUS poolDelete(POOL_ID pool, bool force);
