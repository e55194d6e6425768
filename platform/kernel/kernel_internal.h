// Shared state of the kernel side's parts (unit directory, configuration, services).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel.h"
#include "kfx_syscall.h"

namespace kern {

constexpr uint32_t NV_IMAGE_SIZE = 0x80000;
constexpr int SYSCALL_TABLE_SIZE = 64 * 64;
constexpr int SHELL_COMMANDS_MAX = 64;
constexpr int IRQ_FORWARDS_MAX = 8;
constexpr long WATCHDOG_TIMEOUT_MS_DEFAULT = 1000;
constexpr long WATCHDOG_TIMEOUT_MS_MIN = 10;
constexpr long WATCHDOG_TIMEOUT_MS_MAX = 600000;
constexpr size_t CONF_LINE_MAX = 1024;  // characters of one unit.conf line
constexpr size_t SHELL_LINE_MAX = 1024; // characters of one shell command line
constexpr int SHELL_CLIENTS_MAX = 8;    // shell.sock clients served at once
constexpr long SHELL_IDLE_S_DEFAULT = 300;

using handler_t = long (*)(const kfx_word_t* a);

// Registers the handler of one call code (group x 64 + routine).
void syscall_register(int code, handler_t fn);

// unit.conf, read once at start: 0, 1 when there is none (every setting takes
// its default), -1 when it cannot be read (reported).
int conf_load(const std::string& path);

// One line of f into line, without its end; a line longer than max characters
// is read to its end and reported by *too_long (line then holds its start).
// → false at the end of input.
bool read_line(FILE* f, std::string* line, size_t max, bool* too_long);

// A report of the kernel side that the operator must see: log/kernel.log and stderr.
void kernel_report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Paths inside the unit directory.
std::string unit_path(const char* rel);
// Replaces the file at path whole: written aside, synced, renamed, so a failure
// (or a power loss) leaves the old content. → false with errno.
bool file_replace(const std::string& path, const void* data, size_t len);
// The previous run's log stays readable as .1. → "" when it was moved aside (or
// there was none), else what went wrong: the caller then appends to it.
std::string log_rotate(const std::string& path);

// Components started by kernel_start, in this order.
void appman_install();
void store_install();
void devinfo_install();
void misc_install();
// drives_install: drive sizes from unit.conf, the format service, the board.sock "drive" line.
void drives_install();
// drives_power_return: the drives as an earlier process's power loss left them (unit.conf
// "power.restore_tail", "power.restore_seed"), then this process's files followed;
// "power.cut_at = N" cuts the power at the Nth file operation.
void drives_power_return();
// drive_state_word → the state word board.sock gave the drive (0 by default).
uint32_t drive_state_word(const char* name);
// fsattr_install: the board.sock lines "dflag" and "keep".
void fsattr_install();
void can_install();
// The shared page "/shm/ApplComm" and its semaphore "/ApplComSem" (unless unit.conf leaves them out).
int applcomm_install();
int logservice_start(bool to_stderr);
// At exit: how many system-log lines the file refused, on stderr.
void logservice_report_lost();
int shellfront_start(bool from_stdin);
// rctrlfront_start → 0, or -1 without its socket (the unit runs on without remote control).
int rctrlfront_start();
void watchdog_start();

}  // namespace kern
