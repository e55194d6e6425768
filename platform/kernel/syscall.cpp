// The system-call dispatcher: one handler per call code, with failure injection for tests.
#include <cerrno>
#include <mutex>

#include "kernel_internal.h"

namespace kern {
namespace {
// Routes a numeric call code to the handler stored under it. syscall_register fills the table, and
// kfx_syscall checks the code, lets an armed failure take the handler's place, and otherwise
// passes the eight arguments on as one array. A code outside the table or without a handler ends
// in ENOSYS.
handler_t g_handlers[SYSCALL_TABLE_SIZE] = {};
int g_fail_in[SYSCALL_TABLE_SIZE] = {};
std::mutex g_fail_lock;

bool injected_failure(int code) {
  std::lock_guard<std::mutex> g(g_fail_lock);
  if (g_fail_in[code] <= 0) return false;
  // Counts down to the failing call: with 3 stored, two calls pass and the third fails, which
  // leaves 0 and so disarms the entry.
  return --g_fail_in[code] == 0;
}
}  // namespace

void syscall_register(int code, handler_t fn) {
  if (code >= 0 && code < SYSCALL_TABLE_SIZE) g_handlers[code] = fn;
}

}  // namespace kern

using namespace kern;

long kfx_syscall(int code, kfx_word_t a1, kfx_word_t a2, kfx_word_t a3, kfx_word_t a4, kfx_word_t a5,
                 kfx_word_t a6, kfx_word_t a7, kfx_word_t a8) {
  if (code < 0 || code >= SYSCALL_TABLE_SIZE || !g_handlers[code]) {
    errno = ENOSYS;
    return -1;
  }
  if (injected_failure(code)) {
    kernel_record("call %d.%d: failure injected", code / 64, code % 64);
    errno = EIO;
    return -1;
  }
  const kfx_word_t a[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  return g_handlers[code](a);
}

void kernel_fail_call(int code, int nth) {
  if (code < 0 || code >= SYSCALL_TABLE_SIZE) return;
  std::lock_guard<std::mutex> g(g_fail_lock);
  g_fail_in[code] = nth;
}
