// Numbered calls into the kernel side: code = group x 64 + routine, up to eight word arguments.
#pragma once

#include <cstdint>

using kfx_word_t = uintptr_t; // a 32-bit value or an address of the caller's

constexpr int KFX_SYSCALL(int group, int routine) { return group * 64 + routine; }

// Interface tags the kernel side expects as second argument of groups 43, 57 and 61.
constexpr kfx_word_t KFX_TAG_APPMAN = 0x41504D31;  // application manager
constexpr kfx_word_t KFX_TAG_DEVINFO = 0x4E565354; // device-information store
constexpr kfx_word_t KFX_TAG_RTC = 0x52544331;     // real-time clock

// kfx_syscall → the call's result; -1 when it failed (errno set: ENOSYS for an
// operation the kernel side does not offer yet, EINVAL for bad arguments).
long kfx_syscall(int code, kfx_word_t a1 = 0, kfx_word_t a2 = 0, kfx_word_t a3 = 0, kfx_word_t a4 = 0,
                 kfx_word_t a5 = 0, kfx_word_t a6 = 0, kfx_word_t a7 = 0, kfx_word_t a8 = 0);
