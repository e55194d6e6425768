// The board's register bus: windows of register models, looked up by physical address.
#include "board.h"

#include <atomic>
#include <mutex>

namespace {
struct Window {
  uint64_t base;
  uint32_t size;
  BoardModel* model;
};
std::mutex g_lock;
Window g_windows[BOARD_MODELS_MAX];
std::atomic<int> g_count{0};
std::atomic<uint64_t> g_faults{0};

// Windows are only ever added, so readers scan the published prefix without the lock. A task
// mostly talks to one core, so the window it hit last is tried first.
thread_local int t_last_hit = -1;

bool hits(const Window& w, uint64_t phys) { return phys >= w.base && phys - w.base < w.size; }

const Window* find(uint64_t phys) {
  const int last = t_last_hit;
  if (last >= 0 && hits(g_windows[last], phys)) return &g_windows[last];
  int n = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++)
    if (hits(g_windows[i], phys)) {
      t_last_hit = i;
      return &g_windows[i];
    }
  return nullptr;
}
}  // namespace

int board_attach(uint64_t base, uint32_t size, BoardModel* model) {
  if (!model || size == 0 || (base & 3) != 0) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  int n = g_count.load();
  if (n >= BOARD_MODELS_MAX) return -1;
  for (int i = 0; i < n; i++)
    if (base < g_windows[i].base + g_windows[i].size && g_windows[i].base < base + size) return -1;
  g_windows[n] = Window{base, size, model};
  g_count.store(n + 1, std::memory_order_release);
  return 0;
}

BoardModel* board_model_at(uint64_t phys) {
  const Window* w = find(phys);
  return w ? w->model : nullptr;
}

uint32_t board_read32(uint64_t phys) {
  const Window* w = find(phys);
  if (!w) {
    g_faults++;
    return 0;
  }
  return w->model->read(static_cast<uint32_t>(phys - w->base));
}

void board_write32(uint64_t phys, uint32_t value) {
  const Window* w = find(phys);
  if (!w) {
    g_faults++;
    return;
  }
  w->model->write(static_cast<uint32_t>(phys - w->base), value);
}

uint64_t board_bus_faults() { return g_faults.load(); }
