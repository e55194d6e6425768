// The log service: drains "/syslogq" into log/syslog.log, one decoded line per record.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kernel_internal.h"
#include "rtos.h"

namespace kern {
namespace {
constexpr int LOG_QUEUE_MSGS = 1024;
constexpr int LOG_MSG_MAX = 264;
constexpr int LOG_HEAD = 64; // priority, time, tag[40], device[16]

MSG_Q_ID g_queue = nullptr;
TASK_ID g_task = TASK_ID_ERROR;
FILE* g_file = nullptr;
bool g_stderr = false;
std::mutex g_write_lock;
long g_lost = 0;     // lines the file refused (a full disk, a file past its limit)
int g_lost_errno = 0; // why the first of them was refused

const char* severity_name(unsigned sev) {
  static constexpr const char* NAMES[8] = {"emerg", "alert", "crit", "error", "warn", "notice", "info", "debug"};
  return NAMES[sev & 7];
}

// Fields are read only up to their size: a record without its NULs still decodes.
void write_record(const uint8_t* m, ssize_t len) {
  char line[512];
  if (len < LOG_HEAD) {
    snprintf(line, sizeof line, "(short record of %zd bytes)\n", len);
  } else {
    uint32_t prio, t;
    memcpy(&prio, m, 4);
    memcpy(&t, m + 4, 4);
    time_t tt = t;
    tm tmv{};
    gmtime_r(&tt, &tmv);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    const char* tag = reinterpret_cast<const char*>(m + 8);
    const char* dev = reinterpret_cast<const char*>(m + 48);
    const char* text = reinterpret_cast<const char*>(m + 64);
    int tag_n = static_cast<int>(strnlen(tag, 40)), dev_n = static_cast<int>(strnlen(dev, 16));
    int text_n = static_cast<int>(strnlen(text, static_cast<size_t>(len - LOG_HEAD)));
    snprintf(line, sizeof line, "%s %3u %-6s %.*s [%.*s] %.*s\n", when, prio, severity_name(prio % 8), dev_n, dev,
             tag_n, tag, text_n, text);
  }
  std::lock_guard<std::mutex> g(g_write_lock);
  if (g_file && (fputs(line, g_file) < 0 || fflush(g_file) != 0)) {
    if (g_lost++ == 0) g_lost_errno = errno;
    clearerr(g_file);
  }
  if (g_stderr) fputs(line, stderr);
}

long service_task(long, long, long, long, long, long, long, long, long, long) {
  uint8_t m[LOG_MSG_MAX];
  for (;;) {
    ssize_t n = msgQReceive(g_queue, m, sizeof m, WAIT_FOREVER);
    if (n == ERROR) {
      taskDelay(10);
      continue;
    }
    write_record(m, n);
  }
  return 0;
}
}  // namespace

int logservice_start(bool to_stderr) {
  g_stderr = to_stderr;
  std::string path = unit_path("log/syslog.log");
  std::string kept = log_rotate(path);
  if (!kept.empty()) kernel_report("%s", kept.c_str());
  g_file = fopen(path.c_str(), kept.empty() ? "w" : "a");
  if (!g_file) {
    kernel_report("cannot open %s: %s", path.c_str(), strerror(errno));
    return -1;
  }
  g_queue = msgQOpen("/syslogq", LOG_QUEUE_MSGS, LOG_MSG_MAX, MSG_Q_FIFO, OM_CREATE, nullptr);
  if (!g_queue) {
    kernel_report("cannot make the log queue \"/syslogq\": %s", errno_text(errnoGet()));
    return -1;
  }
  g_task = taskSpawn("tLogService", 250, 0, 65536, service_task);
  if (g_task == TASK_ID_ERROR) {
    kernel_report("cannot start the log service task: %s", errno_text(errnoGet()));
    return -1;
  }
  return 0;
}

void logservice_report_lost() {
  std::lock_guard<std::mutex> g(g_write_lock);
  if (g_lost == 0) return;
  kernel_report("%ld lines of log/syslog.log were lost: %s", g_lost, strerror(g_lost_errno));
}

}  // namespace kern

void kernel_log_flush() {
  if (!kern::g_queue) return;
  // Let the service task finish what it holds and what is queued, so records
  // keep their order; only if it does not get through do we drain here.
  for (int i = 0; i < 2000 && (taskIsReady(kern::g_task) || msgQNumMsgs(kern::g_queue) > 0); i++) usleep(1000);
  uint8_t m[kern::LOG_MSG_MAX];
  ssize_t n;
  while ((n = msgQReceive(kern::g_queue, m, sizeof m, NO_WAIT)) != ERROR) kern::write_record(m, n);
  std::lock_guard<std::mutex> g(kern::g_write_lock);
  if (kern::g_file) fflush(kern::g_file);
}
