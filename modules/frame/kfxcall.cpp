// Interface tags of this process per call group, and the argument layout of multiplexed calls.
#include "kfxcall.h"

#include <atomic>

#include "appman.h"

namespace {
constexpr int MUX_ARGS_MAX = 4;
std::atomic<kfx_word_t> g_tag_appman{KFX_TAG_APPMAN};
std::atomic<kfx_word_t> g_tag_devinfo{KFX_TAG_DEVINFO};
std::atomic<kfx_word_t> g_tag_rtc{KFX_TAG_RTC};

std::atomic<kfx_word_t>* tag_slot(int group) {
  switch (group) {
    case KFX_GROUP_APPMAN: return &g_tag_appman;
    case KFX_GROUP_DEVINFO: return &g_tag_devinfo;
    case KFX_GROUP_RTC: return &g_tag_rtc;
    default: return nullptr;
  }
}
}  // namespace

kfx_word_t kfxcall_tag(int group) {
  std::atomic<kfx_word_t>* t = tag_slot(group);
  return t ? t->load() : 0;
}

long kfxcall_check(int group) { return kfx_syscall(KFX_SYSCALL(group, 0), RtpIndex, kfxcall_tag(group)); }

long kfxcall_mux(int group, int routine, kfx_word_t op, int32_t* result, std::initializer_list<kfx_word_t> args) {
  kfx_word_t argv[MUX_ARGS_MAX] = {};
  if (args.size() > MUX_ARGS_MAX) return -1;
  int argc = 0;
  for (kfx_word_t a : args) argv[argc++] = a;
  return kfx_syscall(KFX_SYSCALL(group, routine), RtpIndex, kfxcall_tag(group), op, kfx_addr(result),
                     static_cast<kfx_word_t>(argc), kfx_addr(argv));
}

void kfxcall_use_tag(int group, kfx_word_t tag) {
  if (std::atomic<kfx_word_t>* t = tag_slot(group)) t->store(tag);
}
