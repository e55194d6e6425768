// The error toggle and its one-second phase.
#include "awm_error_toggle.h"

// Alternates a shared word between 0 and a fixed pattern.
std::atomic<uint32_t> error_toggle{0};
uint32_t error_timer = 0;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "read by address as a plain 32-bit value");

void awm_error_toggle_ini() {
  error_timer = 0;
  error_toggle.store(0);
}

void awm_error_toggle_step() {
  // Tested before adding, so the first change comes on step 101, then one every 100 steps.
  if (error_timer == AWM_ERROR_PERIOD_MS) {
    error_toggle.store(error_toggle.load() == 0 ? AWM_ERROR_PATTERN : 0);
    error_timer = 0;
  }
  error_timer += AWM_ADJUST_STEP_MS;
}
