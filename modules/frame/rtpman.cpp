// Program identifier, kernel settings and interrupt forwarding as numbered calls of the kernel side.
#include "rtpman.h"

#include "appman.h"
#include "kfxcall.h"
#include "syslog.h"

namespace {
// Passes settings, the program identifier and interrupt connections to the kernel side, each as
// one numbered call that carries RtpIndex first. The first two functions turn a result of -1 into
// a log entry and 0, and other results into 1. Interrupt forwarding returns the raw result and
// logs nothing, so reporting is up to its caller.
constexpr syslog_priority_t PRIO_ERROR = 147;
constexpr int R_IRQ_FORWARD = 7, R_EPK = 12, R_SETTING = 16;
}  // namespace

int RtpMan_ForwardEPK(const char* epk) {
  // A null text skips the call and takes the same failure path.
  if (!epk || kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_EPK), RtpIndex, kfx_addr(epk)) == -1) {
    syslogx(PRIO_ERROR, "RtpMan_ForwardEPK: Forwarding EPK failed");
    return 0;
  }
  return 1;
}

int RtpMan_InformSetting2Kernel(int setting, int value) {
  if (kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_SETTING), RtpIndex, static_cast<kfx_word_t>(setting),
                  static_cast<kfx_word_t>(value)) == -1) {
    SYSLOGX_LIMITED(PRIO_ERROR, "RtpMan_InformSetting2Kernel: inform setting(%d) to kernel failed", setting);
    return 0;
  }
  return 1;
}

long RtpManUsrIntr_Connect(int irq, const char* queue, uint64_t reg1, uint64_t reg2, uint32_t value1,
                           uint32_t value2) {
  // Refused before the casts below, which would hide a negative number.
  if (!queue || irq < 0) return -1;
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_IRQ_FORWARD), RtpIndex, kfx_addr(queue),
                     static_cast<kfx_word_t>(irq), static_cast<kfx_word_t>(reg1), static_cast<kfx_word_t>(reg2),
                     value1, value2);
}
