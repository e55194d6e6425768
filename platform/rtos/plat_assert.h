// The platform's assertion hook: drivers report a broken calling contract (source file and line) here instead of stopping the unit.
#pragma once

#include <cstdint>

// plat_assert_fail: records file and line, counts the call and reports it on standard error.
// The caller goes on and refuses the request itself.
void plat_assert_fail(const char* file, int line);

// ---- test interface -------------------------------------------------------
struct plat_assert_record_t {
  const char* file; // as the caller passed it (a literal)
  int line;
};
// plat_assert_count → calls since the process started.
uint64_t plat_assert_count();
// plat_assert_last → the newest record ({nullptr, 0} before the first call).
plat_assert_record_t plat_assert_last();
