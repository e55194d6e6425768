// The command table of the process's shell and the running of one request of the kernel-side shell.
#include "kfx_shell.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "appman.h"
#include "errno_text.h"
#include "kfx_syscall.h"
#include "syslog.h"

namespace {
struct ShellCmd {
  char name[KFX_SHELL_NAME_MAX];
  kfx_shell_cmd_t fn;
};
std::mutex g_lock;  // registrations come from start-up while the task may already look up
ShellCmd g_cmds[KFX_SHELL_CMDS_MAX];
int g_count = 0;

kfx_shell_cmd_t lookup(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  return handle >= 0 && handle < g_count ? g_cmds[handle].fn : nullptr;
}

}  // namespace

int kfx_shellAddCommand(const char* cmdName, kfx_shell_cmd_t callBack) {
  if (!cmdName) {
    syslogx(KFX_SHELL_LOG_ERR, "kfx_shellAddCommand(): received NULL as cmdName");
    return 0;
  }
  if (!callBack) {
    syslogx(KFX_SHELL_LOG_ERR, "kfx_shellAddCommand(): Command '%s' shall be connected to a callBack!", cmdName);
    return 0;
  }
  if (!*cmdName || strnlen(cmdName, KFX_SHELL_NAME_MAX) >= static_cast<size_t>(KFX_SHELL_NAME_MAX)) {
    syslogx(KFX_SHELL_LOG_ERR, "kfx_shellAddCommand(): command name empty or of %d characters or more, refused",
            KFX_SHELL_NAME_MAX);
    return 0;
  }
  int handle;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_count >= KFX_SHELL_CMDS_MAX) {
      syslogx(KFX_SHELL_LOG_ERR, "kfx_shellAddCommand(): table of %d commands full, '%s' not registered",
              KFX_SHELL_CMDS_MAX, cmdName);
      return 0;
    }
    handle = g_count;
    strcpy(g_cmds[handle].name, cmdName);
    g_cmds[handle].fn = callBack;
    g_count++;
  }
  long answer = kfx_syscall(KFX_SYSCALL(42, 2), RtpIndex, reinterpret_cast<kfx_word_t>(g_cmds[handle].name),
                            static_cast<kfx_word_t>(handle));
  // A refusal (-1) has a low byte too; it must not read as registered.
  if (answer < 0) {
    std::lock_guard<std::mutex> g(g_lock);
    g_cmds[handle].fn = nullptr;  // no request can name it; the slot is given back when it is the last
    if (handle == g_count - 1) g_count--;
    syslogx(KFX_SHELL_LOG_ERR, "kfx_shellAddCommand(): the kernel side refused '%s': %s", cmdName,
            errno_text(errnoGet()));
    return 0;
  }
  return static_cast<int>(answer & 0xFF);
}

int kfxParse_rtp(uint8_t* buf, size_t len) {
  if (!buf || len < 8) return -1;
  int32_t handle, argc;
  memcpy(&handle, buf, 4);
  memcpy(&argc, buf + 4, 4);
  // Each argument needs its position and at least its NUL.
  if (argc < 1 || static_cast<size_t>(argc) > (len - 8) / 5) return -1;
  kfx_shell_cmd_t fn = lookup(handle);
  if (!fn) return -1;
  const size_t strings = 8 + 4 * static_cast<size_t>(argc);
  static char* argv[KFX_SHELL_MSG_MAX / 5 + 1];  // the shell task is the only caller
  uint32_t first;
  memcpy(&first, buf + 8, 4);
  for (int32_t i = 0; i < argc; i++) {
    uint32_t pos;
    memcpy(&pos, buf + 8 + 4 * static_cast<size_t>(i), 4);
    size_t at = strings + static_cast<uint32_t>(pos - first);  // below the first wraps far beyond len
    if (pos < first || at >= len || !memchr(buf + at, 0, len - at)) return -1;
    argv[i] = reinterpret_cast<char*>(buf + at);
  }
  argv[argc] = nullptr;
  return fn(argc, argv);
}
