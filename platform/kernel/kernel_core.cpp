// The kernel side's start: unit directory layout, unit.conf, base tick, signals and the exit path.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kernel_internal.h"
#include "board_ps.h"
#include "fpga_models.h"
#include "tsyn_model.h"
#include "net.h"
#include "rtos.h"

namespace kern {
namespace {
std::string g_unit_dir;
int g_index = 0;
std::map<std::string, std::string> g_conf;
std::mutex g_record_lock;
FILE* g_kernel_log = nullptr;
SEM_ID g_basetick = nullptr;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void give_basetick(uint64_t, void*) { semGive(g_basetick); }

int make_dir(const std::string& p) {
  if (mkdir(p.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return -1;
}

// The previous run's log stays readable as .1.
void rotate(const std::string& path) {
  std::string old = path + ".1";
  rename(path.c_str(), old.c_str());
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

void at_exit(int status, void*) {
  kernel_log_flush();
  fflush(stdout);
  fflush(stderr);
  // Tasks may still run: end without destructors pulling objects from under them.
  _exit(status);
}
}  // namespace

int conf_load(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    std::string l = trim(line);
    // '#' opens a comment only at the start of a line: values such as a serial
    // number "#0042" keep theirs.
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string k = trim(l.substr(0, eq)), v = trim(l.substr(eq + 1));
    if (!k.empty()) g_conf[k] = v;
  }
  fclose(f);
  return 0;
}

std::string unit_path(const char* rel) { return g_unit_dir + "/" + rel; }

}  // namespace kern

using namespace kern;

const std::string& kernel_unit_dir() { return g_unit_dir; }
int kernel_app_index() { return g_index; }

std::string kernel_conf(const char* key, const char* def) {
  auto it = g_conf.find(key);
  return it == g_conf.end() ? std::string(def) : it->second;
}

long kernel_conf_long(const char* key, long def) {
  std::string v = kernel_conf(key, "");
  if (v.empty()) return def;
  char* end = nullptr;
  long r = strtol(v.c_str(), &end, 0);
  return (end && *end == 0) ? r : def;
}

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

void kernel_request_shutdown() { shutdown_request_now(); }

int kernel_start(const KernelOptions& o) {
  if (!g_unit_dir.empty()) return 0;
  if (o.stepped) plat_clock_use_stepped();
  g_unit_dir = o.unit_dir.empty() ? "." : o.unit_dir;
  g_index = o.app_index;
  if (make_dir(g_unit_dir) != 0) return -1;
  for (const char* d : {"cfg", "c", "meas", "meas2", "usb_meas", "nv", "log"})
    if (make_dir(unit_path(d)) != 0) return -1;
  conf_load(unit_path("unit.conf"));

  rotate(unit_path("log/kernel.log"));
  g_kernel_log = fopen(unit_path("log/kernel.log").c_str(), "w");
  kernel_record("unit %s, application index %d, %s time", g_unit_dir.c_str(), g_index,
                o.stepped ? "stepped" : "real");

  struct DriveMap { const char* drive; const char* folder; const char* absent_key; } drives[] = {
      {"cfg:", "cfg", "drive.cfg.absent"},       {"c:", "c", "drive.c.absent"},
      {"meas:", "meas", "drive.meas.absent"},    {"meas2:", "meas2", "drive.meas2.absent"},
      {"usb_meas:", "usb_meas", "drive.usb_meas.absent"},
  };
  for (auto& d : drives) {
    fs_set_drive(d.drive, unit_path(d.folder).c_str());
    if (kernel_conf_long(d.absent_key, 0)) fs_set_drive_present(d.drive, false);
  }

  if (o.handle_signals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_thread, set).detach();
  }
  if (o.exit_handler) on_exit(at_exit, nullptr);

  uint32_t ip = 0x7F000001, mask = 0xFF000000;
  net_parse_ipv4(kernel_conf("ip", "127.0.0.1").c_str(), &ip);
  net_parse_ipv4(kernel_conf("netmask", "255.0.0.0").c_str(), &mask);
  net_set_unit_address(ip, mask);

  if (board_ps_attach() != 0 || tsyn_model_attach(kernel_irq_raise) != 0) return -1;
  if (fpga_models_attach([](const char* key) { return kernel_conf(key); }) != 0) return -1;

  appman_install();
  store_install();
  devinfo_install();
  misc_install();
  if (logservice_start(kernel_conf_long("log_stderr", 0) != 0) != 0) return -1;
  g_basetick = semOpen("/BASETICK0", SEM_TYPE_BINARY, 0, SEM_Q_PRIORITY, OM_CREATE, nullptr);
  if (!g_basetick || plat_clock_add_tick_hook(give_basetick, nullptr) != 0) return -1;
  watchdog_start();
  shellfront_start(o.shell_stdin);
  plat_clock_start();
  return 0;
}
