// The log service: drains "/syslogq" into log/syslog.log, one decoded line per record, within a size cap.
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

// A unit left running for days must neither fill its disk nor lose how its run
// began: syslog.log keeps the run's first half of the cap, the rest goes on in
// syslog.log.cont, which moves aside to .cont.1 at each quarter of the cap.
constexpr const char* LOG_PATH = "log/syslog.log";
constexpr const char* CONT_PATH = "log/syslog.log.cont";
constexpr const char* CONT_OLD_PATH = "log/syslog.log.cont.1";
constexpr const char* PREV_CONT_PATH = "log/syslog.log.1.cont";
long long g_cap = 0;      // bytes, all files of this run together
long long g_written = 0;  // bytes in the open file
bool g_in_cont = false;

void open_next_segment() {
  if (!g_in_cont) {
    fputs("(the log continues in syslog.log.cont)\n", g_file);
    g_in_cont = true;
  } else {
    fclose(g_file);
    g_file = nullptr;
    rename(unit_path(CONT_PATH).c_str(), unit_path(CONT_OLD_PATH).c_str());
  }
  if (g_file) fclose(g_file);
  g_file = fopen(unit_path(CONT_PATH).c_str(), "w");
  g_written = 0;
  if (!g_file) kernel_record("cannot open %s: %s", unit_path(CONT_PATH).c_str(), strerror(errno));
}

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
  if (g_file && g_written >= (g_in_cont ? g_cap / 4 : g_cap / 2)) open_next_segment();
  if (!g_file || fputs(line, g_file) < 0 || fflush(g_file) != 0) {
    if (g_lost++ == 0) g_lost_errno = g_file ? errno : ENOENT;
    if (g_file) clearerr(g_file);
  } else {
    g_written += static_cast<long long>(strlen(line));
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
  g_cap = kernel_conf_long("syslog_max_mb", 64) << 20;
  std::string path = unit_path(LOG_PATH);
  // The previous run's continuation goes with its start; an older one goes.
  rename(unit_path(CONT_PATH).c_str(), unit_path(PREV_CONT_PATH).c_str());
  unlink(unit_path(CONT_OLD_PATH).c_str());
  std::string kept = log_rotate(path);
  if (!kept.empty()) kernel_report("%s", kept.c_str());
  g_file = fopen(path.c_str(), kept.empty() ? "w" : "a");
  if (!g_file) {
    kernel_report("cannot open %s: %s", path.c_str(), strerror(errno));
    return -1;
  }
  if (fseek(g_file, 0, SEEK_END) == 0) g_written = ftell(g_file); // appending: what is there counts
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
