// The process's shell server: the command table, the shell task that runs requests of the kernel-side shell, the common commands.
#pragma once

#include <cstddef>
#include <cstdint>

// kfx_shell_cmd_t: (argument count, argument vector with the command name first) → the result.
using kfx_shell_cmd_t = int (*)(int argc, char** argv);

constexpr int KFX_SHELL_CMDS_MAX = 32;
constexpr int KFX_SHELL_NAME_MAX = 64;       // with the NUL; the kernel side takes no longer name
constexpr int KFX_SHELL_MSG_MAX = 4096;      // one queue message, request or reply
constexpr int KFX_SHELL_OUT_MAX = KFX_SHELL_MSG_MAX - 5;  // result word and NUL
constexpr int KFX_SHELL_PIPE_MSGS = 128;
constexpr int KFX_SHELL_PIPE_BYTES = 256;
constexpr int KFX_SHELL_RETRY_TICKS = 30;
constexpr const char* KFX_SHELL_QUEUE_PREFIX = "/queue/KfxShell";
constexpr const char* KFX_SHELL_PIPE_PREFIX = "/pipe/KfxShell";
constexpr int KFX_SHELL_TASK_PRIORITY = 139;
constexpr size_t KFX_SHELL_TASK_STACK = 65536;
constexpr int KFX_SHELL_LOG_DEBUG = 151;
constexpr int KFX_SHELL_LOG_ERR = 147;

// kfx_shellAddCommand → 1 when the command is in the table and the kernel side knows it, else 0
// (an absent name or callback, a full table, a refusal of the kernel side: each logged).
int kfx_shellAddCommand(const char* cmdName, kfx_shell_cmd_t callBack);
// kfx_shell_initialize → 1 with the common commands registered and "r_shell" running, else 0.
int kfx_shell_initialize();
// KfxShell_AddCommonCmd → 1 when "meas", "reset_vkt", the lap and outing commands, "setvar" and
// "getvar" are registered (in this order, up to the first failure), else 0.
int KfxShell_AddCommonCmd();
// kfx_shell_spawn → 1 when the shell task runs (for kfx_shell_initialize), else 0 (logged).
int kfx_shell_spawn();

// kfxParse_rtp: runs one request of len bytes (in buf, which it may change) → the command's
// result; -1 without running anything when the request is not whole: an argument count below 1
// or beyond what the message holds, a handle naming no command, a position outside the strings
// or a string without its NUL inside the message.
int kfxParse_rtp(uint8_t* buf, size_t len);
