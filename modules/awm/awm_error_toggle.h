// The error toggle: what unknown outputs of virtual channels read, changing every second.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t AWM_ERROR_PATTERN = 0x7F7F7F7F;
constexpr uint32_t AWM_ERROR_PERIOD_MS = 1000;
constexpr uint32_t AWM_ADJUST_STEP_MS = 10;

extern std::atomic<uint32_t> error_toggle;
extern uint32_t error_timer;

// awm_error_toggle_ini: the toggle reads 0 for the first second from now.
void awm_error_toggle_ini();
// awm_error_toggle_step: one 10 ms step.
void awm_error_toggle_step();
