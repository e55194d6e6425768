// System log client: repetition summaries, flood counters and non-blocking sends to "/syslogq".
#include "syslog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "appman.h"
#include "clock.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "task.h"
#include "time_util.h"

namespace {
// Builds one record per message and puts it on the queue, dropping it when the queue is full.
// Start-up has two steps: syslog_queue_init opens the queue, then syslog_init sets the mutex and
// publishes the handle in g_bound; until then syslogx discards messages. Under the mutex syslogx
// compares text and task with the previous message and holds repeats back, to be summed up in one
// record later. The flood counters work ahead of this, silencing a call site before it reaches
// syslogx.
constexpr const char* SYSLOG_QUEUE_NAME = "/syslogq";
constexpr const char* DEVICE_BASE = "QRD8_VKT";
// Repeats 1 to 98 are held back; the 99th sends a summary and the message again, and counting
// restarts at 0.
constexpr int REPEAT_RESEND = 99;
constexpr size_t RECORD_HEAD = offsetof(syslog_msg_t, text);
static_assert(RECORD_HEAD + 1 == 65);
constexpr size_t TAG_TEXT_MAX = 32;   // "<ms> <task>" in the tag field
constexpr size_t TASK_NAME_LEN = 40;  // task name kept for the repetition check
constexpr uint32_t TAG_MS_MODULO = 100000;
static_assert(TAG_TEXT_MAX < SYSLOG_TAG_LEN && TASK_NAME_LEN <= SYSLOG_TAG_LEN);

MSG_Q_ID g_queue = nullptr;
bool g_queue_init_done = false;
// Bound once at start-up, read by every task.
std::atomic<MSG_Q_ID> g_bound{nullptr};
SEM_ID g_write_mutex = nullptr;
std::atomic<bool> g_queue_full{false};

// Repetition state, under g_write_mutex.
char g_last_text[SYSLOG_TEXT_LEN];
char g_last_task[TASK_NAME_LEN];
uint32_t g_last_prio = 0;
int g_repeats = 0;
uint32_t g_last_repeat_time = 0;

// Process id 40 gives "_FL" and 47 gives "_GB"; outside that range the device name has no suffix.
const char* discover_location(uint16_t pid) {
  static constexpr const char* SUFFIX[] = {"_FL", "_FR", "_RL", "_RR", "_F", "_R", "_C", "_GB"};
  if (pid >= 40 && pid <= 47) return SUFFIX[pid - 40];
  return "";
}

void fill_device(syslog_msg_t& m) { snprintf(m.device, sizeof m.device, "%s%s", DEVICE_BASE, discover_location(app_pid)); }

uint32_t wall_seconds() { return static_cast<uint32_t>(plat_time(nullptr)); }

void send_record(const syslog_msg_t& m) {
  // Only the used part of the text is sent: 5 characters make 64 + 5 + 1 = 70 bytes. The cap on
  // strnlen keeps the terminator inside the record.
  size_t len = RECORD_HEAD + strnlen(m.text, sizeof m.text - 1) + 1;
  if (msgQSend(g_bound.load(std::memory_order_acquire), &m, static_cast<UINT>(len), NO_WAIT, MSG_PRI_NORMAL) == OK) {
    g_queue_full.store(false);
    return;
  }
  int err = errnoGet();
  if (err == S_objLib_OBJ_UNAVAILABLE || err == S_objLib_OBJ_TIMEOUT) {
    // The exchange reports a full queue once; the next successful send re-arms it. The console is
    // used because syslogx would lead back to this queue.
    if (!g_queue_full.exchange(true))
      printf("syslogx_handleMsgQSendRet: msgQSend SyslogMsgQ rtp#%d full ERRNO: %s\n", static_cast<int>(RtpIndex),
             errno_text(err));
  } else {
    printf("syslogx_handleMsgQSendRet: msgQSend SyslogMsgQ rtp#%d ERRNO: %s\n", static_cast<int>(RtpIndex),
           errno_text(err));
  }
}

SEM_ID write_mutex() {
  // Created on first use; the static's guarded initialisation makes it one for all tasks.
  static SEM_ID m = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return m;
}
}  // namespace

int syslog_queue_init() {
  if (g_queue_init_done) return 1;
  // Set before the open, so a failed first attempt is not repeated and later calls return 1.
  g_queue_init_done = true;
  // The first try joins an existing queue; only when that fails is one created.
  g_queue = msgQOpen(SYSLOG_QUEUE_NAME, SYSLOG_QUEUE_MSGS, SYSLOG_MSG_MAX, MSG_Q_FIFO, 0, nullptr);
  if (!g_queue)
    g_queue = msgQOpen(SYSLOG_QUEUE_NAME, SYSLOG_QUEUE_MSGS, SYSLOG_MSG_MAX, MSG_Q_FIFO, OM_CREATE, nullptr);
  if (!g_queue) printf("msgQCreate. SyslogMsgQ ERRNO: %s\n", errno_text(errnoGet()));
  return 0;
}

int syslog_init() {
  if (!g_queue) return 8;
  g_write_mutex = write_mutex();
  // The release store pairs with the acquire load in syslogx: a task that sees the handle also
  // sees g_write_mutex set.
  g_bound.store(g_queue, std::memory_order_release);
  return 0;
}

void get_task_name(char* buffer, size_t length) {
  if (!buffer || length == 0) return;
  const char* n = taskName(0);
  snprintf(buffer, length, "%s", (n && *n) ? n : "unknown_taskname");
}

void syslogx(syslog_priority_t priority, const char* format, ...) {
  // The severity is the remainder modulo 8: 147 has severity 3 and 151 has 7, and the threshold of
  // 7 lets both through.
  uint32_t prio = static_cast<uint32_t>(priority) & 0xFFFFu;
  if (static_cast<int>(prio % 8) > SYSLOG_THRESHOLD || !g_bound.load(std::memory_order_acquire) || !format) return;

  syslog_msg_t m{};
  va_list ap;
  va_start(ap, format);
  vsnprintf(m.text, sizeof m.text, format, ap);
  va_end(ap);
  char task[TASK_NAME_LEN];
  get_task_name(task, sizeof task);

  if (semTake(g_write_mutex, WAIT_FOREVER) == OK) {
    // Text and task must both match, so the same text from two tasks in turn is not a repetition.
    // The priority is not compared.
    if (strncmp(m.text, g_last_text, sizeof g_last_text) == 0 && strncmp(task, g_last_task, sizeof g_last_task) == 0) {
      g_repeats++;
      g_last_repeat_time = wall_seconds();
      if (g_repeats < REPEAT_RESEND) {
        semGive(g_write_mutex);
        return;
      }
    }
    memcpy(g_last_text, m.text, sizeof g_last_text);
    // The summary goes out ahead of the new message and carries the old task, its priority and the
    // time of its last repeat. g_last_task and g_last_prio may therefore change only after it.
    if (g_repeats != 0) {
      syslog_msg_t s{};
      s.priority = g_last_prio;
      s.time = g_last_repeat_time;
      // 37 characters, two brackets and the terminator fill the 40-byte tag exactly.
      snprintf(s.tag, sizeof s.tag, "[%.37s]", g_last_task);
      fill_device(s);
      // g_repeats leaves out the first occurrence: three equal messages in a row count 2 and are
      // reported as 3.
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
  // The name is cut so that the tag keeps at most 32 characters; m is zeroed, so it stays terminated.
  int head = snprintf(m.tag, sizeof m.tag, "%u ", static_cast<unsigned>(time_get_time_ms() % TAG_MS_MODULO));
  // The modulo limits the number to five digits, so the head has at most 6 characters and at least
  // 26 remain for the name.
  size_t room = TAG_TEXT_MAX - static_cast<size_t>(head);
  memcpy(m.tag + head, task, strnlen(task, room));
  fill_device(m);
  send_record(m);
}

void syslogss_floodwarn(const uint8_t* counter) {
  // The counter's address, cut to its low 32 bits, identifies the call site.
  syslogx(147, "Flooding suspicion! Syslogx message 0x%08x will be suppressed in future",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(counter)));
}

bool syslog_flood_pass(uint8_t* counter) {
  // A site may be reached by several tasks: each step of the counter is taken
  // by exactly one of them, so the warning is written once and 13 stays 13.
  std::atomic_ref<uint8_t> c(*counter);
  uint8_t v = c.load();
  for (;;) {
    // Values 0 to 12 let the caller log, 13 triggers the warning, and the counter then rests at
    // 14, so the byte never wraps.
    if (v > SYSLOG_FLOOD_LIMIT) return false;
    // A failed exchange reloads v, so the limit is tested again with the current value.
    if (c.compare_exchange_weak(v, static_cast<uint8_t>(v + 1))) break;
  }
  if (v < SYSLOG_FLOOD_LIMIT) return true;
  syslogss_floodwarn(counter);
  return false;
}
