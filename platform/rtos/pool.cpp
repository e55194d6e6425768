// Pools of fixed-size items carved from blocks; an item is checked to belong before it is taken back.
#include "pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Items move between a free stack and a set of taken addresses, both under the pool's lock.
// Getting an item pops the stack, growing the pool by one block when it is empty; returning one
// requires its address in the taken set. Blocks are freed only when the pool is deleted.
struct rtos_pool {
  std::string name;
  size_t item_size = 0;
  size_t alignment = 0;
  int incr = 0;
  int max = 0;
  int total = 0;
  std::vector<void*> blocks;
  std::vector<char*> free_items;
  std::set<char*> taken;
  std::mutex lock;

  bool grow(int n) {
    if (n <= 0) return false;
    // The last step is cut to fit: with max 10, total 8 and n 4, only 2 are added.
    if (max > 0 && total + n > max) n = max - total;
    if (n <= 0) return false;
    void* b = aligned_alloc(alignment, item_size * static_cast<size_t>(n));
    if (!b) return false;
    blocks.push_back(b);
    // Pushed from the highest address down, so the lowest is handed out first.
    for (int i = n - 1; i >= 0; i--) free_items.push_back(static_cast<char*>(b) + item_size * static_cast<size_t>(i));
    total += n;
    return true;
  }
};

POOL_ID poolCreate(const char* name, size_t itemSize, size_t alignment, int initCount, int incrCount, int maxCount) {
  if (itemSize == 0 || initCount < 0 || incrCount < 0 || maxCount < 0) return nullptr;
  if (alignment == 0) alignment = alignof(std::max_align_t);
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  auto* p = new rtos_pool;
  p->name = name ? name : "";
  // Rounding up keeps every item in a block aligned: size 20 with alignment 16 becomes 32.
  p->item_size = (itemSize + alignment - 1) / alignment * alignment;
  p->alignment = alignment;
  p->incr = incrCount;
  p->max = maxCount;
  if (initCount > 0 && !p->grow(initCount)) {
    delete p;
    return nullptr;
  }
  return p;
}

void* poolItemGet(POOL_ID p) {
  if (!p) return nullptr;
  std::lock_guard<std::mutex> g(p->lock);
  // With an increment of 0, grow refuses and the pool stays at its initial size.
  if (p->free_items.empty() && !p->grow(p->incr)) return nullptr;
  char* it = p->free_items.back();
  p->free_items.pop_back();
  p->taken.insert(it);
  return it;
}

STATUS poolItemReturn(POOL_ID p, void* item) {
  if (!p || !item) return ERROR;
  std::lock_guard<std::mutex> g(p->lock);
  auto it = p->taken.find(static_cast<char*>(item));
  // A second return of the same item also ends here, so it can't enter the free stack twice.
  if (it == p->taken.end()) return ERROR;
  p->taken.erase(it);
  p->free_items.push_back(static_cast<char*>(item));
  return OK;
}

int poolFreeCount(POOL_ID p) {
  if (!p) return ERROR;
  std::lock_guard<std::mutex> g(p->lock);
  return static_cast<int>(p->free_items.size());
}

int poolTotalCount(POOL_ID p) {
  if (!p) return ERROR;
  std::lock_guard<std::mutex> g(p->lock);
  return p->total;
}

STATUS poolDelete(POOL_ID p, bool force) {
  if (!p) return ERROR;
  {
    // This scope ends before the delete, because the mutex must be unlocked when it is destroyed.
    std::lock_guard<std::mutex> g(p->lock);
    if (!p->taken.empty() && !force) return ERROR;
    for (void* b : p->blocks) free(b);
  }
  delete p;
  return OK;
}
