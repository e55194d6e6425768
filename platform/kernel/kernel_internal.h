// Shared state of the kernel side's parts (unit directory, configuration, services).
#pragma once

#include <cstdint>
#include <string>

#include "kernel.h"
#include "kfx_syscall.h"

namespace kern {

constexpr uint32_t NV_IMAGE_SIZE = 0x80000;
constexpr int SYSCALL_TABLE_SIZE = 64 * 64;
constexpr int SHELL_COMMANDS_MAX = 64;
constexpr int IRQ_FORWARDS_MAX = 8;
constexpr long WATCHDOG_TIMEOUT_MS_DEFAULT = 1000;

using handler_t = long (*)(const kfx_word_t* a);

// Registers the handler of one call code (group x 64 + routine).
void syscall_register(int code, handler_t fn);

// unit.conf, read once at start.
int conf_load(const std::string& path);

// Paths inside the unit directory.
std::string unit_path(const char* rel);

// Parts started by kernel_start, in this order.
void appman_install();
void store_install();
void devinfo_install();
void misc_install();
int logservice_start(bool to_stderr);
int shellfront_start(bool from_stdin);
void watchdog_start();

}  // namespace kern
