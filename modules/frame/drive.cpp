// Drive state and USB reset requests as calls of the kernel side.
#include "drive.h"

#include "kfxcall.h"

namespace {
constexpr int R_DRIVE_STATE = 6, R_USB_RESET = 20;
constexpr kfx_word_t DRIVE_STATE_QUERY = 1;
}  // namespace

int driveAvailable(const char* name) {
  if (!name) return -1;
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_DRIVE_STATE), kfx_addr(name), DRIVE_STATE_QUERY) == 1 ? 0 : -1;
}

long usbMon_resetRequest(int kind, int state) {
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_USB_RESET), static_cast<kfx_word_t>(kind),
                     static_cast<kfx_word_t>(state));
}
