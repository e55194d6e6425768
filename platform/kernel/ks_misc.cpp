// Kernel calls that are recorded or answered from the unit's state: drives, settings, routes, interrupts.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <string>

#include "board.h"
#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr size_t TEXT_ARG_MAX = 256;

// How the core's interrupt is read and acknowledged: the message carries the status read from
// reg1 (or the value the line came with when there is none); (status & value1) | value2 is
// written to reg2 when given.
struct IrqForward {
  int irq = -1;
  char queue[64] = {};
  uint64_t reg1 = 0, reg2 = 0;
  uint32_t value1 = 0, value2 = 0;
};
// An interrupt raised before its forwarding exists waits here for the connect.
struct IrqPending {
  int irq = -1;
  uint32_t value = 0;
};
std::mutex g_lock;
IrqForward g_irqs[IRQ_FORWARDS_MAX];
IrqPending g_pending[IRQ_FORWARDS_MAX];

// Reads, acknowledges and posts one interrupt; outside g_lock, as the register models and the
// queue may wake other tasks.
int irq_deliver(const IrqForward& f, uint32_t value) {
  if (f.reg1) value = board_read32(f.reg1);
  if (f.reg2) board_write32(f.reg2, (value & f.value1) | f.value2);
  MSG_Q_ID q = msgQOpen(f.queue, 0, 0, 0, 0, nullptr);
  if (!q) return -1;
  STATUS rc = msgQSend(q, &value, sizeof value, NO_WAIT, MSG_PRI_NORMAL);
  msgQClose(q);
  return rc == OK ? 0 : -1;
}

// A text the process hands over, bounded: the kernel side reads no further.
std::string text_arg(kfx_word_t p) {
  if (!p) return "";
  const char* s = reinterpret_cast<const char*>(p);
  return std::string(s, strnlen(s, TEXT_ARG_MAX));
}

long drive_state(const kfx_word_t* a) {
  std::string name = text_arg(a[0]);
  if (a[2]) *reinterpret_cast<uint32_t*>(a[2]) = drive_state_word(name.c_str());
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
  IrqForward made;
  bool pending = false;
  uint32_t pending_value = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    IrqForward* slot = nullptr;
    for (IrqForward& f : g_irqs)
      if (f.irq == irq || (f.irq < 0 && !slot)) {
        slot = &f;
        if (f.irq == irq) break;
      }
    if (!slot) {
      errno = ENOSPC;
      return -1;
    }
    slot->irq = irq;
    snprintf(slot->queue, sizeof slot->queue, "%s", q.c_str());
    slot->reg1 = a[3];
    slot->reg2 = a[4];
    slot->value1 = static_cast<uint32_t>(a[5]);
    slot->value2 = static_cast<uint32_t>(a[6]);
    made = *slot;
    for (IrqPending& p : g_pending)
      if (p.irq == irq) {
        pending = true;
        pending_value = p.value;
        p.irq = -1;
      }
  }
  kernel_record("interrupt %d forwarded to \"%s\" (regs 0x%lx 0x%lx, values 0x%lx 0x%lx)", irq, q.c_str(),
                static_cast<unsigned long>(a[3]), static_cast<unsigned long>(a[4]),
                static_cast<unsigned long>(a[5]), static_cast<unsigned long>(a[6]));
  if (pending) (void)irq_deliver(made, pending_value);
  return 0;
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

// The channel archive's password from the file unit.conf names (archive_password_file),
// first line, at most cap - 1 characters → its length, 0 when unit.conf names none (the
// process takes its built-in one), -1 when the file cannot be trusted or read. The
// password itself is never recorded; a file others may read or change is refused, as a
// secret kept there would no longer be one.
long archive_password(const kfx_word_t* a) {
  char* out = reinterpret_cast<char*>(a[0]);
  size_t cap = a[1];
  if (!out || cap < 2) {
    errno = EINVAL;
    return -1;
  }
  out[0] = '\0';
  std::string name = kernel_conf("archive_password_file", "");
  if (name.empty()) return 0;
  if (name[0] != '/') name = unit_path(name.c_str());
  int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    kernel_record("archive password file \"%s\" refused: %s", name.c_str(),
                  fd < 0 ? strerror(errno) : "not a file of this user alone (mode 0600)");
    if (fd >= 0) close(fd);
    errno = EACCES;
    return -1;
  }
  size_t n = 0;
  char c;
  while (n + 1 < cap && read(fd, &c, 1) == 1 && c != '\n' && c != '\r') out[n++] = c;
  const bool longer = n + 1 == cap && read(fd, &c, 1) == 1 && c != '\n' && c != '\r';
  close(fd);
  out[n] = '\0';
  if (n == 0 || longer) {
    for (size_t i = 0; i < n; ++i) out[i] = '\0';
    kernel_record("archive password file \"%s\" refused: %s", name.c_str(),
                  longer ? "longer than the process takes" : "empty");
    errno = EINVAL;
    return -1;
  }
  return static_cast<long>(n);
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
  syscall_register(KFX_SYSCALL(42, 21), archive_password);
}

}  // namespace kern

int kernel_irq_raise(int irq, uint32_t value) {
  kern::IrqForward f;
  {
    std::lock_guard<std::mutex> g(kern::g_lock);
    for (const auto& c : kern::g_irqs)
      if (c.irq == irq) f = c;
    if (f.irq < 0) {
      // A line stays raised until someone serves it: the connect delivers it.
      kern::IrqPending* slot = nullptr;
      for (auto& p : kern::g_pending)
        if (p.irq == irq || (p.irq < 0 && !slot)) slot = &p;
      if (slot) *slot = kern::IrqPending{irq, value};
      return -1;
    }
  }
  return kern::irq_deliver(f, value);
}
