// The shell task: requests of the kernel-side shell in, each command's result and printed output back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "appman.h"
#include "errno_text.h"
#include "kfx_shell.h"
#include "msgq.h"
#include "pipedev.h"
#include "startup.h"
#include "syslog.h"
#include "task.h"

namespace {
// Output printed by any task since the last command is not the next command's.
void drain(int fd) {
  char junk[KFX_SHELL_PIPE_BYTES];
  while (read(fd, junk, sizeof junk) > 0) {
  }
}

// The captured output into out (at most KFX_SHELL_OUT_MAX bytes and a NUL) → its length.
size_t collect(int fd, char* out) {
  size_t n = 0;
  while (n < static_cast<size_t>(KFX_SHELL_OUT_MAX)) {
    size_t want = static_cast<size_t>(KFX_SHELL_OUT_MAX) - n;
    ssize_t got = read(fd, out + n, want < KFX_SHELL_PIPE_BYTES ? want : KFX_SHELL_PIPE_BYTES);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  out[n] = 0;
  return n;
}

long kfxShell_rtp(long, long, long, long, long, long, long, long, long, long) {
  const int idx = static_cast<int>(RtpIndex);
  char pipe_name[64], queue_name[64];
  snprintf(pipe_name, sizeof pipe_name, "%s_%d", KFX_SHELL_PIPE_PREFIX, idx);
  snprintf(queue_name, sizeof queue_name, "%s_%d", KFX_SHELL_QUEUE_PREFIX, idx);

  if (pipeDevDelete(pipe_name, true) != OK && errnoGet() != S_iosLib_DEVICE_NOT_FOUND) {
    syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): Pipe deletion of '%s' failed: '%s'", idx, pipe_name,
            errno_text(errnoGet()));
    return 0;
  }
  if (pipeDevCreate(pipe_name, KFX_SHELL_PIPE_MSGS, KFX_SHELL_PIPE_BYTES) != OK) {
    syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): Pipe creation of '%s' failed: '%s'", idx, pipe_name,
            errno_text(errnoGet()));
    return 0;
  }
  const int fd = pipe_open(pipe_name, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): Pipe opening of '%s' failed: '%s'", idx, pipe_name,
            errno_text(errnoGet()));
    startPostrun();
    return 0;
  }
  if (std_redirect(fd, 1) != OK) {
    syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): Pipe rediction from STD_OUT to '%s' failed: '%s'", idx, pipe_name,
            errno_text(errnoGet()));
    return 0;
  }
  MSG_Q_ID q = msgQOpen(queue_name, 1, KFX_SHELL_MSG_MAX, MSG_Q_FIFO, OM_CREATE, nullptr);
  if (!q) {
    syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): msgQOpen failed: '%s'", idx, errno_text(errnoGet()));
    return 0;
  }
  static uint8_t msg[KFX_SHELL_MSG_MAX + 1];  // one task; too big for a small stack
  for (;;) {
    ssize_t len = msgQReceive(q, msg, KFX_SHELL_MSG_MAX, WAIT_FOREVER);
    if (len == ERROR) {
      syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): msgQReceive failed: '%s'", idx, errno_text(errnoGet()));
      taskDelay(KFX_SHELL_RETRY_TICKS);
      continue;
    }
    drain(fd);
    int32_t result = kfxParse_rtp(msg, static_cast<size_t>(len));
    fflush(stdout);
    memcpy(msg, &result, 4);
    size_t out = collect(fd, reinterpret_cast<char*>(msg) + 4);
    if (msgQSend(q, msg, static_cast<UINT>(out + 5), WAIT_FOREVER, MSG_PRI_NORMAL) != OK)
      syslogx(KFX_SHELL_LOG_ERR, "kfxShell_rtp(%d): msgQSend failed: '%s'", idx, errno_text(errnoGet()));
  }
}
}  // namespace

int kfx_shell_spawn() {
  if (taskSpawn("r_shell", KFX_SHELL_TASK_PRIORITY, VX_FP_TASK, KFX_SHELL_TASK_STACK, kfxShell_rtp, 0, 0, 0, 0, 0, 0,
                0, 0, 0, 0) == TASK_ID_ERROR) {
    syslogx(KFX_SHELL_LOG_ERR, "kfx_shell_initialize(): taskSpawn failed for RTP%d shell listening task",
            static_cast<int>(RtpIndex));
    return 0;
  }
  return 1;
}

