// The assertion hook: one counter and the newest record under one lock; each report goes to standard error.
#include "plat_assert.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
uint64_t g_count = 0;
plat_assert_record_t g_last{nullptr, 0};
}  // namespace

void plat_assert_fail(const char* file, int line) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_count++;
    g_last = plat_assert_record_t{file ? file : "?", line};
  }
  fprintf(stderr, "assertion failed: %s line %d\n", file ? file : "?", line);
}

uint64_t plat_assert_count() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_count;
}

plat_assert_record_t plat_assert_last() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_last;
}
