// Real-time clock write: the date record handed to the kernel side as one multiplexed call.
#include "rtc.h"

#include "kfxcall.h"

namespace {
constexpr int R_RTC_WRITE = 1;
constexpr kfx_word_t OP_WRITE_AND_SET = 0;
}  // namespace

int rtc_writeAndSetSystemTime(date_kfx_t date) {
  int32_t result = 0;
  if (kfxcall_mux(KFX_GROUP_RTC, R_RTC_WRITE, OP_WRITE_AND_SET, &result, {kfx_addr(&date)}) == -1) return 0;
  return result;
}
