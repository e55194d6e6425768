// Calibration memory: the stored reference page at the kernel side, and the task that stores it.

#include "errno_text.h"
#include "kfx_syscall.h"
#include "seram.h"
#include "syslog.h"
#include "task.h"

namespace {
constexpr int PRIO_ERROR = 147;
constexpr int PRIO_INFO = 150;
constexpr int STORE_CALL = KFX_SYSCALL(42, 0);
constexpr int LOAD_CALL = KFX_SYSCALL(42, 1);
constexpr kfx_word_t REFPAGE_CONST = 1; // first argument of both calls

// The store task: seals the reference page with its CRC, stores it, reports to the caller.
long r_seram(long cb, long user, long, long, long, long, long, long, long, long) {
  SYSLOGX_LIMITED(PRIO_INFO, "seramTask started");
  (void)seramWriteUnProtectPage();
  seram_dataset_seal(seram_area.ref.raw);
  (void)seramWriteProtectPage();
  const int result = seramWriteRefPageToMedia(seram_area.ref.raw, SERAM_DATASET_SIZE) == 0 ? 0 : -1;
  if (result != 0) SYSLOGX_LIMITED(PRIO_ERROR, "seramWriteRefPageToMedia() failed to store RefPage");
  if (cb) reinterpret_cast<seram_store_cb_t>(cb)(result, reinterpret_cast<void*>(user));
  SYSLOGX_LIMITED(PRIO_INFO, "seramTask ends now");
  return 0;
}
}  // namespace

int seramCopyRefToFlashpage(seram_store_cb_t cb, void* user) {
  TASK_ID t = taskSpawn("r_seram", SERAM_STORE_PRIORITY, VX_FP_TASK, SERAM_STORE_STACK, r_seram,
                        reinterpret_cast<long>(cb), reinterpret_cast<long>(user));
  if (t == TASK_ID_ERROR) {
    SYSLOGX_LIMITED(PRIO_ERROR, "seramCopyRefToFlashpage: taskSpawn errno %#x", static_cast<unsigned>(errnoGet()));
    return 0;
  }
  return 1;
}

int seramLoadRefPageFromMedia(void* buf, uint32_t len) {
  if (kfx_syscall(LOAD_CALL, REFPAGE_CONST, reinterpret_cast<kfx_word_t>(buf), len) == -1) {
    SYSLOGX_LIMITED(PRIO_ERROR, "syscall() returned an error while initializing RefPage");
    return -1;
  }
  return 0;
}

int seramWriteRefPageToMedia(const void* buf, uint32_t len) {
  if (kfx_syscall(STORE_CALL, REFPAGE_CONST, reinterpret_cast<kfx_word_t>(buf), len) == -1) {
    SYSLOGX_LIMITED(PRIO_ERROR, "syscall() returned an error while storing RefPage");
    return -1;
  }
  return 0;
}
