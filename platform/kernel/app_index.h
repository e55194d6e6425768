// How a unit's command line names the application index: one rule for the kernel side and the process.
#pragma once

#include <cstdint>

// Leading decimal digits of the argument; none give 0 (" 1" and "+1" too). A
// value past 32 bits saturates rather than wrap to another application's index.
inline uint32_t app_index_parse(const char* s) {
  uint32_t v = 0;
  for (; s && *s >= '0' && *s <= '9'; s++) {
    uint32_t next = v * 10u + static_cast<uint32_t>(*s - '0');
    if (next / 10u != v) return UINT32_MAX;
    v = next;
  }
  return v;
}
