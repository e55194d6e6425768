// Kernel calls that are recorded or answered from the unit's state: drives, settings, routes, interrupts.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr size_t TEXT_ARG_MAX = 256;

struct IrqForward {
  int irq = -1;
  char queue[64] = {};
};
std::mutex g_lock;
IrqForward g_irqs[IRQ_FORWARDS_MAX];

// A text the process hands over, bounded: the kernel side reads no further.
std::string text_arg(kfx_word_t p) {
  if (!p) return "";
  const char* s = reinterpret_cast<const char*>(p);
  return std::string(s, strnlen(s, TEXT_ARG_MAX));
}

long drive_state(const kfx_word_t* a) {
  std::string name = text_arg(a[0]);
  return fs_drive_available(name.c_str()) ? 1 : 0;
}

// (index, queue name, irq, reg1, reg2, value1, value2).
long irq_forward(const kfx_word_t* a) {
  std::string q = text_arg(a[1]);
  int irq = static_cast<int>(a[2]);
  if (q.empty() || q.size() >= sizeof(IrqForward::queue) || irq < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  for (IrqForward& f : g_irqs) {
    if (f.irq == irq || f.irq < 0) {
      f.irq = irq;
      snprintf(f.queue, sizeof f.queue, "%s", q.c_str());
      kernel_record("interrupt %d forwarded to \"%s\" (regs 0x%lx 0x%lx, values 0x%lx 0x%lx)", irq, q.c_str(),
                    static_cast<unsigned long>(a[3]), static_cast<unsigned long>(a[4]),
                    static_cast<unsigned long>(a[5]), static_cast<unsigned long>(a[6]));
      return 0;
    }
  }
  errno = ENOSPC;
  return -1;
}

long epk_forward(const kfx_word_t* a) {
  std::string epk = text_arg(a[1]);
  if (epk.empty()) {
    errno = EINVAL;
    return -1;
  }
  kernel_record("program identifier of application %ld: \"%s\"", static_cast<long>(a[0]), epk.c_str());
  return 0;
}

long log_file_name(const kfx_word_t* a) {
  char* out = reinterpret_cast<char*>(a[0]);
  size_t len = a[1];
  if (!out || len == 0) {
    errno = EINVAL;
    return -1;
  }
  snprintf(out, len, "%s", unit_path("log/syslog.log").c_str());
  return 0;
}

long setting(const kfx_word_t* a) {
  kernel_record("setting %ld = %ld from application %ld", static_cast<long>(a[1]), static_cast<long>(a[2]),
                static_cast<long>(a[0]));
  if (kernel_conf_long("refuse_settings", 0)) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

// Network commands are kept for the record and never run on the host.
long net_alias(const kfx_word_t* a) {
  kernel_record("network alias: \"%s\"", text_arg(a[0]).c_str());
  return 0;
}
long net_route(const kfx_word_t* a) {
  kernel_record("default route: \"%s\"", text_arg(a[0]).c_str());
  return 0;
}
long usb_reset(const kfx_word_t* a) {
  kernel_record("usb reset request kind %ld state %ld", static_cast<long>(a[0]), static_cast<long>(a[1]));
  return 0;
}
}  // namespace

void misc_install() {
  syscall_register(KFX_SYSCALL(42, 6), drive_state);
  syscall_register(KFX_SYSCALL(42, 7), irq_forward);
  syscall_register(KFX_SYSCALL(42, 12), epk_forward);
  syscall_register(KFX_SYSCALL(42, 15), log_file_name);
  syscall_register(KFX_SYSCALL(42, 16), setting);
  syscall_register(KFX_SYSCALL(42, 17), net_alias);
  syscall_register(KFX_SYSCALL(42, 18), net_route);
  syscall_register(KFX_SYSCALL(42, 20), usb_reset);
}

}  // namespace kern

int kernel_irq_raise(int irq, uint32_t value) {
  char queue[64] = {};
  {
    std::lock_guard<std::mutex> g(kern::g_lock);
    for (const auto& f : kern::g_irqs)
      if (f.irq == irq) snprintf(queue, sizeof queue, "%s", f.queue);
  }
  if (!queue[0]) return -1;
  MSG_Q_ID q = msgQOpen(queue, 0, 0, 0, 0, nullptr);
  if (!q) return -1;
  STATUS rc = msgQSend(q, &value, sizeof value, NO_WAIT, MSG_PRI_NORMAL);
  msgQClose(q);
  return rc == OK ? 0 : -1;
}
