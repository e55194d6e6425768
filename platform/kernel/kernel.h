// The replacement kernel side of one unit: its unit directory, services and test interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KernelOptions {
  std::string unit_dir;     // folder of the unit; created layout: cfg/ c/ meas/ ... nv/ log/
  int app_index = 0;        // the process's application index (argument 1)
  bool stepped = false;     // stepped clock (tests only)
  bool shell_stdin = false; // read shell command lines from standard input
  bool handle_signals = false; // SIGINT/SIGTERM request the orderly shutdown
  bool exit_handler = false;   // flush the log at exit and end without tearing down tasks
};

// kernel_start → 0; -1 when the unit cannot be set up, -2 when another process
// holds its unit directory (either said on stderr).
int kernel_start(const KernelOptions& opts);
// The unit directory in use ("" before kernel_start).
const std::string& kernel_unit_dir();
int kernel_app_index();
// Writes every record queued for the log service to log/syslog.log now.
void kernel_log_flush();
// A line in log/kernel.log (what the kernel side recorded).
void kernel_record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// unit.conf values (text after "key =", trimmed); def when the key is missing.
std::string kernel_conf(const char* key, const char* def = "");
long kernel_conf_long(const char* key, long def);

// ---- test interface ------------------------------------------------------------
// Asks for the orderly shutdown as SIGTERM would.
void kernel_request_shutdown();
// The watchdog's state: 0 unarmed, 1 armed, 2 starving, 3 shutting down, 4 expired.
int kernel_watchdog_state();
// Make the Nth next call of code fail with -1 (1 = the very next); 0 clears.
void kernel_fail_call(int code, int nth);
// The next application-manager call of operation op (43.1) that has a result word
// answers with value there in place of its answer; op -1 clears.
void kernel_appman_result_next(int op, int32_t value);
// Shell commands registered by the process (name → handle), for test clients.
int kernel_shell_handle(const char* name);
// Runs one shell command line through the process's shell queue as the
// kernel-side shell does; → 0 and the reply, or -1 (no queue, time-out).
int kernel_shell_run(const char* line, int* result, std::string* output, int timeout_ms);
// The next write of a non-volatile slot reaches the file only with its first
// bytes (a power loss in mid-write); -1 clears.
void kernel_nv_tear_next(long bytes);
// Inverts one byte of the stored non-volatile memory. → 0 or -1.
int kernel_nv_flip(uint32_t offset);
// Serves interrupt irq as its connect asked (status read, acknowledge written) and posts the
// 4-byte status into the connected queue. → 0, or -1 when not delivered now; an interrupt
// raised before its connect is kept (the last one per line) and delivered by the connect.
int kernel_irq_raise(int irq, uint32_t value);
// Symbols the kernel side's symbol table knows (for the symbol lookup call).
void kernel_symbol_add(const char* name, uintptr_t value);

// ---- CAN buses (two per unit; "can0" and "can1" of the bridge) ----------------------------
// A frame on a bus: classic (DLC code 0..8) or FD (0..15), standard (11-bit) or extended (29-bit) id.
struct KernelCanFrame {
  uint32_t id = 0;
  bool extended = false;
  bool fd = false;
  bool brs = false;       // FD frames only
  uint8_t dlc = 0;        // DLC code
  uint8_t data[64] = {};  // zero beyond the DLC's length on every frame the bus carried
  int source = 0;         // who sent it: 0 the unit, 1 the test, 2.. bridge clients
};
// Bus states of the unit's controller: error passive still carries frames; bus off
// refuses transmits and receives nothing.
enum : int { KERNEL_CAN_ACTIVE = 0, KERNEL_CAN_PASSIVE = 2, KERNEL_CAN_BUSOFF = 3 };
// Puts a frame on the bus at once (another node sent it). → 0, or -1 for a bad bus or frame.
int kernel_can_inject(int bus, const KernelCanFrame& f);
// The frames the bus carried since the last take (the last 4096), oldest first.
std::vector<KernelCanFrame> kernel_can_take(int bus);
void kernel_can_set_state(int bus, int state);
int kernel_can_state(int bus);
// Records lost because the unit's receive queue was full.
uint32_t kernel_can_overruns(int bus);
// The bit rate of the unit's controller in kbit/s (1000 until the unit sets one).
uint32_t kernel_can_bitrate(int bus);
