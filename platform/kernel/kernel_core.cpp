// The kernel side's start: unit directory layout, unit.conf, base tick, signals and the exit path.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "kernel_internal.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "board_ps.h"
#include "axispi_model.h"
#include "board_sock.h"
#include "fpga_models.h"
#include "max7301_model.h"
#include "ping_cmd.h"
#include "supply_model.h"
#include "tle6232_model.h"
#include "tsyn_model.h"
#include "unit_inputs_model.h"
#include "net.h"
#include "rtos.h"
#include "tty.h"

namespace kern {
namespace {
std::string g_unit_dir;
int g_index = 0;
std::mutex g_record_lock;
FILE* g_kernel_log = nullptr;
SEM_ID g_basetick = nullptr;

void give_basetick(uint64_t, void*) { semGive(g_basetick); }

void vreport(const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  fprintf(stderr, "kernel side: %s\n", text);
  kernel_record("%s", text);
}

// Start-up failures go to stderr too: there may be no log to hold them yet.
int start_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int start_fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(fmt, ap);
  va_end(ap);
  return -1;
}

int make_dir(const std::string& p) {
  struct stat st{};
  if (mkdir(p.c_str(), 0777) == 0) return 0;
  if (errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (errno == EEXIST) errno = ENOTDIR;
  return start_fail("cannot make the folder %s: %s", p.c_str(), strerror(errno));
}

// One process per unit directory: two would take each other's shell socket,
// rotate each other's logs and write the non-volatile memory from stale images.
// The lock lives as long as the process (the descriptor is never closed).
int lock_unit_dir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return start_fail("cannot open the unit directory %s: %s", dir.c_str(), strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      fprintf(stderr, "kernel side: the unit directory %s is in use by another logger process\n", dir.c_str());
      return -2;
    }
    return start_fail("cannot lock the unit directory %s: %s", dir.c_str(), strerror(err));
  }
  return 0;
}

void give_named(const char* fmt) {
  char name[64];
  snprintf(name, sizeof name, fmt, g_index);
  SEM_ID s = semOpen(name, SEM_TYPE_BINARY, 0, 0, 0, nullptr);
  if (s) {
    semGive(s);
    semClose(s);
  }
}

bool named_exists(const char* fmt) {
  char name[64];
  snprintf(name, sizeof name, fmt, g_index);
  SEM_ID s = semOpen(name, SEM_TYPE_BINARY, 0, 0, 0, nullptr);
  if (!s) return false;
  semClose(s);
  return true;
}

void shutdown_request_now() {
  kernel_record("shutdown requested");
  // The process may not have created its shutdown semaphore yet: keep trying.
  std::thread([] {
    for (int i = 0; i < 60000; i++) {
      bool a = named_exists("/SemPostDrive%d"), b = named_exists("/SemPostDriveLocal%d");
      if (a || b) {
        if (a) give_named("/SemPostDrive%d");
        if (b) give_named("/SemPostDriveLocal%d");
        return;
      }
      usleep(10000);
    }
  }).detach();
}

void signal_thread(sigset_t set) {
  int count = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (++count >= 3) {
      // Someone insists: the orderly shutdown did not finish, end now.
      kernel_record("signal %d a third time: ending the process", sig);
      kernel_log_flush();
      _exit(128 + sig);
    }
    shutdown_request_now();
  }
}

// Faults a test (or an operator trying the unit out) can set in unit.conf, as
// the board faults: "fault.fail_call = G.R [N]" makes the Nth call of kernel
// call G.R fail, "fault.fail_task = NAME" the creation of the task NAME.
void fault_settings() {
  std::string call = kernel_conf("fault.fail_call", "");
  if (!call.empty()) {
    int g = -1, r = -1, nth = 1;
    if (sscanf(call.c_str(), "%d.%d %d", &g, &r, &nth) >= 2 && g >= 0 && g < 64 && r >= 0 && r < 64 && nth >= 1) {
      kernel_fail_call(KFX_SYSCALL(g, r), nth);
      kernel_record("fault: call %d.%d fails at its call number %d", g, r, nth);
    } else {
      kernel_report("unit.conf: fault.fail_call = \"%.100s\" refused (not \"group.routine [n]\")", call.c_str());
    }
  }
  std::string task = kernel_conf("fault.fail_task", "");
  if (!task.empty()) {
    task_fail_create(task.c_str());
    kernel_record("fault: creating task \"%.60s\" fails", task.c_str());
  }
}

void at_exit(int status, void*) {
  fs_power_end();
  kernel_log_flush();
  logservice_report_lost();
  fflush(stdout);
  fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check(); // _exit skips the sanitizer's own check at exit
#endif
  // Tasks may still run: end without destructors pulling objects from under them.
  _exit(status);
}
}  // namespace

std::string unit_path(const char* rel) { return g_unit_dir + "/" + rel; }

std::string log_rotate(const std::string& path) {
  std::string old = path + ".1";
  if (rename(path.c_str(), old.c_str()) == 0 || errno == ENOENT) return "";
  return "cannot move " + path + " aside to " + old + " (" + strerror(errno) + "); this run appends to it";
}

}  // namespace kern

using namespace kern;

const std::string& kernel_unit_dir() { return g_unit_dir; }
int kernel_app_index() { return g_index; }

void kernel_record(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_record_lock);
  if (!g_kernel_log) return;
  timespec ts{};
  plat_clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(g_kernel_log, "%lld.%03ld %s\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000000, text);
  fflush(g_kernel_log);
}

void kern::kernel_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(fmt, ap);
  va_end(ap);
}

void kernel_request_shutdown() { shutdown_request_now(); }

int kernel_start(const KernelOptions& o) {
  if (!g_unit_dir.empty()) return 0;
  std::string dir = o.unit_dir.empty() ? "." : o.unit_dir;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    return start_fail("cannot make the unit directory %s: %s", dir.c_str(), strerror(errno));
  if (int r = lock_unit_dir(dir); r != 0) return r;
  // A client that goes away before its reply (a closed pipe or socket) is an
  // error of that write, never the end of the unit; so is a file past its limit.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (o.stepped) plat_clock_use_stepped();
  g_unit_dir = dir;
  g_index = o.app_index;
  for (const char* d : {"cfg", "c", "meas", "meas2", "usb_meas", "nv", "log"})
    if (make_dir(unit_path(d)) != 0) return -1;

  std::string klog = unit_path("log/kernel.log");
  std::string kept = log_rotate(klog);
  g_kernel_log = fopen(klog.c_str(), kept.empty() ? "w" : "a");
  if (!g_kernel_log) return start_fail("cannot open %s: %s", klog.c_str(), strerror(errno));
  kernel_record("unit %s, application index %d, %s time", g_unit_dir.c_str(), g_index,
                o.stepped ? "stepped" : "real");
  if (!kept.empty()) kernel_report("%s", kept.c_str());
  if (conf_load(unit_path("unit.conf")) < 0) return -1;

  struct DriveMap { const char* drive; const char* folder; const char* absent_key; } drives[] = {
      {"cfg:", "cfg", "drive.cfg.absent"},       {"c:", "c", "drive.c.absent"},
      {"meas:", "meas", "drive.meas.absent"},    {"meas2:", "meas2", "drive.meas2.absent"},
      {"usb_meas:", "usb_meas", "drive.usb_meas.absent"},
  };
  for (auto& d : drives) {
    fs_set_drive(d.drive, unit_path(d.folder).c_str());
    if (kernel_conf_long(d.absent_key, 0)) fs_set_drive_present(d.drive, false);
  }
  drives_power_return();

  if (o.handle_signals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP); // the terminal went away: end in order as well
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_thread, set).detach();
  }
  if (o.exit_handler) on_exit(at_exit, nullptr);

  fault_settings();

  uint32_t ip = 0x7F000001, mask = 0xFF000000;
  net_parse_ipv4(kernel_conf("ip", "127.0.0.1").c_str(), &ip);
  net_parse_ipv4(kernel_conf("netmask", "255.0.0.0").c_str(), &mask);
  net_set_unit_address(ip, mask);

  // A healthy unit's own inputs, before unit.conf's board keys may change them.
  unit_inputs_model_attach();
  if (board_ps_attach() != 0 || tsyn_model_attach(kernel_irq_raise) != 0 ||
      axispi_model_attach(kernel_irq_raise) != 0 ||
      fpga_models_attach([](const char* key) { return kernel_conf(key); }) != 0)
    return start_fail("cannot attach the simulated board");
  max7301_model_attach();
  supply_model_attach();
  tle6232_model_attach();
  ping_cmd_attach();
  tty_set_dir(kernel_unit_dir().c_str()); // the serial lines' files name their peer ends
  // The GPS receiver's line reads another device (a terminal, a pseudo-terminal's end, a FIFO)
  // when unit.conf names one; a relative name is inside the unit directory.
  if (std::string gps = kernel_conf("gps_device", ""); !gps.empty())
    (void)tty_set_path("/tyCo/1", gps[0] == '/' ? gps.c_str() : unit_path(gps.c_str()).c_str());
  // Without its socket the unit still runs, on the inputs unit.conf gave it.
  if (board_sock_start(unit_path("board.sock"), [](const char* t) { kernel_record("%s", t); }) != 0)
    kernel_report("board.sock: not served; log/kernel.log says why");
  if (kernel_conf_long("tsyn.full_sync", 0) != 0) {
    TsynSignal full;
    full.state = 3;
    full.signal = true;
    tsyn_model_set_signal(full);
  }

  appman_install();
  store_install();
  devinfo_install();
  misc_install();
  drives_install();
  fsattr_install();
  can_install();
  (void)applcomm_install(); // the unit starts without its page: the application says so in its log
  if (logservice_start(kernel_conf_long("log_stderr", 0) != 0) != 0) return -1;
  g_basetick = semOpen("/BASETICK0", SEM_TYPE_BINARY, 0, SEM_Q_PRIORITY, OM_CREATE, nullptr);
  if (!g_basetick || plat_clock_add_tick_hook(give_basetick, nullptr) != 0)
    return start_fail("cannot set up the base tick \"/BASETICK0\": %s", errno_text(errnoGet()));
  watchdog_start();
  shellfront_start(o.shell_stdin);
  (void)rctrlfront_start();
  plat_clock_start();
  return 0;
}
