// The call layer's way into the kernel side: compatibility checks and multiplexed calls under this process's tags.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kfx_syscall.h"

// Groups whose calls carry an interface tag.
constexpr int KFX_GROUP_MISC = 42;
constexpr int KFX_GROUP_APPMAN = 43;
constexpr int KFX_GROUP_DEVINFO = 57;
constexpr int KFX_GROUP_RTC = 61;

// kfxcall_tag → the interface tag this process sends for group (0 for untagged groups).
kfx_word_t kfxcall_tag(int group);
// kfxcall_check → the result of the group's compatibility check (routine 0): not -1 when accepted.
[[nodiscard]] long kfxcall_check(int group);
// kfxcall_mux → the result of a multiplexed call (index, tag, op, result word, argc,
// argument vector): -1 when it failed. result may be null when the call writes none.
[[nodiscard]] long kfxcall_mux(int group, int routine, kfx_word_t op, int32_t* result,
                               std::initializer_list<kfx_word_t> args);
// kfx_addr: an address of the caller's as a call word.
template <typename T>
kfx_word_t kfx_addr(T* p) {
  return reinterpret_cast<kfx_word_t>(p);
}

// ---- test interface -------------------------------------------------------
// The tag sent for group from now on (a tag the kernel side does not know tests its refusal).
void kfxcall_use_tag(int group, kfx_word_t tag);
