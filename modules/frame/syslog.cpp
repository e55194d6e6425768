// System log client: repetition summaries, flood counters and non-blocking sends to "/syslogq".
#include "syslog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "appman.h"
#include "clock.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "task.h"

namespace {
constexpr const char* SYSLOG_QUEUE_NAME = "/syslogq";
constexpr const char* DEVICE_BASE = "QRD8_VKT";
constexpr int REPEAT_RESEND = 99;
constexpr size_t RECORD_HEAD = offsetof(syslog_msg_t, text);
static_assert(RECORD_HEAD + 1 == 65);

MSG_Q_ID g_queue = nullptr;
bool g_queue_init_done = false;
MSG_Q_ID g_bound = nullptr;
SEM_ID g_write_mutex = nullptr;
bool g_queue_full = false;

// Repetition state, under g_write_mutex.
char g_last_text[SYSLOG_TEXT_LEN];
char g_last_task[40];
uint32_t g_last_prio = 0;
int g_repeats = 0;
uint32_t g_last_repeat_time = 0;

const char* discover_location(uint16_t pid) {
  static constexpr const char* SUFFIX[] = {"_FL", "_FR", "_RL", "_RR", "_F", "_R", "_C", "_GB"};
  if (pid >= 40 && pid <= 47) return SUFFIX[pid - 40];
  return "";
}

void fill_device(syslog_msg_t& m) { snprintf(m.device, sizeof m.device, "%s%s", DEVICE_BASE, discover_location(app_pid)); }

uint32_t wall_seconds() { return static_cast<uint32_t>(plat_time(nullptr)); }

void send_record(const syslog_msg_t& m) {
  size_t len = RECORD_HEAD + strnlen(m.text, sizeof m.text - 1) + 1;
  if (msgQSend(g_bound, &m, static_cast<UINT>(len), NO_WAIT, MSG_PRI_NORMAL) == OK) {
    g_queue_full = false;
    return;
  }
  int err = errnoGet();
  if (err == S_objLib_OBJ_UNAVAILABLE || err == S_objLib_OBJ_TIMEOUT) {
    if (!g_queue_full)
      printf("syslogx_handleMsgQSendRet: msgQSend SyslogMsgQ rtp#%d full ERRNO: %s\n", static_cast<int>(RtpIndex),
             errno_text(err));
    g_queue_full = true;
  } else {
    printf("syslogx_handleMsgQSendRet: msgQSend SyslogMsgQ rtp#%d ERRNO: %s\n", static_cast<int>(RtpIndex),
           errno_text(err));
  }
}

SEM_ID write_mutex() {
  // Created on first use; two tasks racing here would at worst create two, of
  // which one is kept: the layer's semaphore table outlives both.
  static SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return m;
}
}  // namespace

int syslog_queue_init() {
  if (g_queue_init_done) return 1;
  g_queue_init_done = true;
  g_queue = msgQOpen(SYSLOG_QUEUE_NAME, SYSLOG_QUEUE_MSGS, SYSLOG_MSG_MAX, MSG_Q_FIFO, 0, nullptr);
  if (!g_queue)
    g_queue = msgQOpen(SYSLOG_QUEUE_NAME, SYSLOG_QUEUE_MSGS, SYSLOG_MSG_MAX, MSG_Q_FIFO, OM_CREATE, nullptr);
  if (!g_queue) printf("msgQCreate. SyslogMsgQ ERRNO: %s\n", errno_text(errnoGet()));
  return 0;
}

int syslog_init() {
  if (!g_queue) return 8;
  g_write_mutex = write_mutex();
  g_bound = g_queue;
  return 0;
}

void get_task_name(char* buffer, size_t length) {
  if (!buffer || length == 0) return;
  const char* n = taskName(0);
  snprintf(buffer, length, "%s", (n && *n) ? n : "unknown_taskname");
}

void syslogx(syslog_priority_t priority, const char* format, ...) {
  uint32_t prio = static_cast<uint32_t>(priority) & 0xFFFFu;
  if (static_cast<int>(prio % 8) > SYSLOG_THRESHOLD || !g_bound || !format) return;

  syslog_msg_t m{};
  va_list ap;
  va_start(ap, format);
  vsnprintf(m.text, sizeof m.text, format, ap);
  va_end(ap);
  char task[40];
  get_task_name(task, sizeof task);

  if (semTake(g_write_mutex, WAIT_FOREVER) == OK) {
    if (strncmp(m.text, g_last_text, sizeof g_last_text) == 0 && strncmp(task, g_last_task, sizeof g_last_task) == 0) {
      g_repeats++;
      g_last_repeat_time = wall_seconds();
      if (g_repeats < REPEAT_RESEND) {
        semGive(g_write_mutex);
        return;
      }
    }
    memcpy(g_last_text, m.text, sizeof g_last_text);
    if (g_repeats != 0) {
      syslog_msg_t s{};
      s.priority = g_last_prio;
      s.time = g_last_repeat_time;
      snprintf(s.tag, sizeof s.tag, "[%.37s]", g_last_task);
      fill_device(s);
      snprintf(s.text, sizeof s.text, "Last message repeated %d times.", g_repeats + 1);
      g_repeats = 0;
      send_record(s);
    }
    memcpy(g_last_task, task, sizeof g_last_task);
    g_last_prio = prio;
    semGive(g_write_mutex);
  }

  m.priority = prio;
  m.time = wall_seconds();
  timespec mono{};
  plat_clock_gettime(CLOCK_MONOTONIC, &mono);
  long long ms = static_cast<long long>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
  char tag[64];
  snprintf(tag, sizeof tag, "%u %s", static_cast<unsigned>(ms % 100000), task);
  memcpy(m.tag, tag, 32); // at most 32 characters; m is zeroed, so m.tag[32] ends it
  fill_device(m);
  send_record(m);
}

void syslogss_floodwarn(const uint8_t* counter) {
  syslogx(147, "Flooding suspicion! Syslogx message 0x%08x will be suppressed in future",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(counter)));
}

bool syslog_flood_pass(uint8_t* counter) {
  if (*counter < SYSLOG_FLOOD_LIMIT) {
    (*counter)++;
    return true;
  }
  if (*counter == SYSLOG_FLOOD_LIMIT) {
    *counter = SYSLOG_FLOOD_LIMIT + 1;
    syslogss_floodwarn(counter);
  }
  return false;
}
