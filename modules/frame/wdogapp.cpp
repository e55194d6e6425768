// Watchdog feed, starve and shutdown notice as multiplexed application-manager calls.
#include "wdogapp.h"

#include "appman.h"
#include "kfx_syscall.h"

namespace {
// Feed, starve and shutdown share one application-manager call: wdog_call puts the pattern pointer
// into a one-word argument array, and the operation code tells the three apart.
constexpr int APPMAN_GROUP = 43;
constexpr int APPMAN_MUX_ROUTINE = 1;
enum WdogOp : kfx_word_t { WDOG_FEED = 1, WDOG_STARVE = 2, WDOG_ENTER_SHUTDOWN = 3 };

long wdog_call(WdogOp op, uint32_t* pattern) {
  // The kernel gets this array's address, so it must stay in scope until the call returns.
  kfx_word_t args[1] = {reinterpret_cast<kfx_word_t>(pattern)};
  return kfx_syscall(KFX_SYSCALL(APPMAN_GROUP, APPMAN_MUX_ROUTINE), RtpIndex, KFX_TAG_APPMAN, op, 0, 1,
                     reinterpret_cast<kfx_word_t>(args));
}
}  // namespace

long wdogapp_Feed(uint32_t* pattern) { return wdog_call(WDOG_FEED, pattern); }
long wdogapp_Starve(uint32_t* pattern) { return wdog_call(WDOG_STARVE, pattern); }
long wdogapp_EnterShutDown(uint32_t* pattern) { return wdog_call(WDOG_ENTER_SHUTDOWN, pattern); }
