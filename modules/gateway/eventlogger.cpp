// Event loggers of the recording measurements: the application names of cfg:/apps.xml, the
// events kept per PID in a fixed pool, and their writing into the measurement files.
#include "eventlogger.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "errno_text.h"
#include "error_mgr.h"
#include "meas_app_pretrig.h"
#include "seram_layout.h"
#include "syslog.h"
#include "xmlerror.h"
#include "xmlfile.h"
#include "xmltagparser.h"

namespace {
// Buffers incoming events for each recording measurement and hands them to its pretrigger as
// metadata records once they have aged past a delay. eventlogger_put_all walks the logger table
// and putEvent files a copy; later the logger's own task, or a caller of eventLoggerFlushUntil,
// drains the copies through flushUntil. Both sides share the chain, the pool and the record
// buffer, guarded by the logger's semaphore. Where both locks are needed, the table lock is taken
// first. A logger leaves the table before it is torn down, so no delivery can reach one that is
// going away.
constexpr int LOG18_ERR = 147;
constexpr int LOG18_NOTICE = 150;

char appNames[EVENT_APPS][EVENT_APP_NAME_MAX + 1];
bool namesRead = false;

std::mutex g_table_lock;  // the table of loggers, walked by the receive path
eventlogger* g_loggers[EVENT_LOGGERS] = {};

// Empty elements <Application pid="hex" name="..."/> inside <Applicationlist>.
void read_app_names() {
  // The file is parsed into a local table, so an error thrown halfway leaves appNames as it was
  // and namesRead false; the next logger then tries again.
  char names[EVENT_APPS][EVENT_APP_NAME_MAX + 1] = {};
  XmlFile file(EVENT_APPS_FILE);
  XmlScan* scan = file.getScanner();
  uint32_t pid = 0;
  char name[EVENT_APP_NAME_MAX + 1] = {};
  XmlTagParser app(2);
  app.addAttribute("pid", &pid, sizeof pid, XML_TYPE_HEX, false);
  app.addAttribute("name", name, sizeof name, XML_TYPE_STRING, false);
  XmlTok_t tok;
  int depth = 0;       // nesting inside Applicationlist, 0 outside
  for (;;) {
    const int32_t t = scan->getTok(&tok);
    if (t == XML_TOK_EOF) break;
    if (t == XML_TOK_END) {
      if (depth == 0) throw XmlError("unexpected tag close", scan);
      depth--;
      continue;
    }
    if (t != XML_TOK_START && t != XML_TOK_START_ATTR) continue;
    if (depth == 0 && std::strcmp(tok.name, "Applicationlist") == 0) {
      if (t == XML_TOK_START) {
        depth = 1;
        continue;
      }
      XmlTok_t end;
      if (scan->getTok(&end) == XML_TOK_TAG_CONTENT) depth = 1;
      continue;
    }
    if (depth == 1 && std::strcmp(tok.name, "Application") == 0) {
      const int end = app.parse(scan);
      if (pid >= EVENT_APPS) throw XmlError("pid too high", scan);
      std::memcpy(names[pid], name, sizeof name);
      // An element that opens content gets a level of its own, so that its closing tag brings
      // depth back to 1 and not to 0, which would end the list early.
      if (end == XML_TOK_TAG_CONTENT) depth++;
      continue;
    }
    if (scan->scanOverTag(&tok) != 0) throw XmlError("unexpected EOF", scan);
  }
  std::memcpy(appNames, names, sizeof names);
  namesRead = true;
}
}  // namespace

const char* eventlogger_app_name(uint16_t pid) { return pid < EVENT_APPS ? appNames[pid] : ""; }

void eventlogger_test_forget_names() {
  std::memset(appNames, 0, sizeof appNames);
  namesRead = false;
}

eventlogger::eventlogger(int measIdx, measure::store::Pretrigger* pretrigger)
    : measIdx_(measIdx), pretrigger_(pretrigger), delay_(static_cast<uint32_t>(DATADELAY) * 10u) {
  // Both throws before the try block leave nothing to release: no semaphore exists yet.
  if (measIdx < 0 || measIdx >= EVENT_LOGGERS) throw "invalid index";
  sem_ = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (sem_ == nullptr) throw "could not create semaphore";
  // Without it the task only wakes every tick also while it holds nothing: the same records.
  wake_ = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  try {
    if (!namesRead) read_app_names();
    pool_ = poolCreate("eventLogPool", EVENT_POOL_ITEM_BYTES, alignof(EventItem), EVENT_POOL_ITEMS, 0,
                       EVENT_POOL_ITEMS);
    if (pool_ == nullptr) throw "could not create pool";
    char name[16];
    std::snprintf(name, sizeof name, "r_evLog_%d", measIdx);
    task_ = taskSpawn(name, EVENT_LOGGER_PRIORITY, VX_FP_TASK, EVENT_LOGGER_STACK, taskEntry,
                      reinterpret_cast<long>(this));
    if (task_ == TASK_ID_ERROR) throw "could not spawn task";
  } catch (const char*) {
    // A constructor that throws never gets its destructor run, so whatever was created so far is
    // released here before the text goes on to eventLoggerInit.
    if (pool_ != nullptr) (void)poolDelete(pool_, true);
    if (wake_ != nullptr) (void)semDelete(wake_);
    (void)semDelete(sem_);
    throw;
  }
  // Entered last, so eventlogger_put_all only ever finds a complete logger and a failed
  // construction leaves no pointer behind.
  std::lock_guard<std::mutex> g(g_table_lock);
  g_loggers[measIdx] = this;
}

eventlogger::~eventlogger() {
  {
    // eventlogger_put_all holds this lock for its whole walk, so once the entry is cleared no
    // putEvent from there is running or can start on this logger.
    std::lock_guard<std::mutex> g(g_table_lock);
    if (g_loggers[measIdx_] == this) g_loggers[measIdx_] = nullptr;
  }
  const bool held = semTake(sem_, WAIT_FOREVER) == OK;
  if (!held) syslogx(LOG18_ERR, "eventlogger::~eventlogger(): could not take semaphore (%s)", errno_text(errnoGet()));
  stop_ = true;
  if (held) (void)semGive(sem_);
  // The task may be asleep on an empty logger and must be woken to see stop_. Only after taskWait
  // are the pool and semaphores deleted, because the task uses them up to its end.
  if (wake_ != nullptr) (void)semGive(wake_);
  (void)taskWait(task_, WAIT_FOREVER);
  (void)poolDelete(pool_, true);  // the events still kept go with it
  if (wake_ != nullptr) (void)semDelete(wake_);
  (void)semDelete(sem_);
}

// Called with sem_ held, which also protects poolFull_. The error is set on the first failed
// request and cleared by the next successful one, while the log line is written for each lost
// event.
void* eventlogger::take(uint16_t pid, tsyn_timestamp_t ts, int where) {
  void* item = poolItemGet(pool_);
  if (item != nullptr) {
    if (poolFull_) {
      poolFull_ = false;
      (void)error_mgr_clear(ERROR_MGR_PATH_EVENTLOGGING);
    }
    return item;
  }
  syslogx(LOG18_ERR, "eventlogger::putEvent(): pool full (%d), discarding event from pid %x with TS %d", where, pid,
          static_cast<int>(ts));
  if (!poolFull_) {
    poolFull_ = true;
    (void)error_mgr_set(ERROR_MGR_PATH_EVENTLOGGING, EVENT_ERR_TYPE_OVERLOAD, 0);
  }
  return nullptr;
}

void eventlogger::putEvent(uint16_t pid, const uint8_t* payload, uint32_t length, tsyn_timestamp_t ts) {
  if (semTake(sem_, WAIT_FOREVER) != OK) {
    syslogx(LOG18_ERR, "eventlogger::putEvent(): could not take semaphore (%s)", errno_text(errnoGet()));
    return;
  }
  EventNode** link = &chain_;
  while (*link != nullptr && (*link)->pid < pid) link = &(*link)->next;
  EventNode* node = *link != nullptr && (*link)->pid == pid ? *link : nullptr;
  if (node == nullptr) {
    // Tells the log line which request failed: 1 the first node of an empty chain, 2 a node before
    // the head, 3 one further along, 4 the event itself.
    const int where = chain_ == nullptr ? 1 : link == &chain_ ? 2 : 3;
    node = static_cast<EventNode*>(take(pid, ts, where));
    if (node == nullptr) {
      (void)semGive(sem_);
      return;
    }
    *node = {*link, nullptr, nullptr, pid};
    *link = node;
  }
  auto* ev = static_cast<EventItem*>(take(pid, ts, 4));
  bool first = false;  // the task may be asleep on an empty logger
  if (ev != nullptr) {
    uint32_t n = length;
    if (n > EVENT_PAYLOAD_MAX) {
      syslogx(LOG18_ERR, "eventlogger::putEvent(): event from pid 0x%.2x truncated from %d to %d bytes", pid,
              static_cast<int>(length), static_cast<int>(EVENT_PAYLOAD_MAX));
      n = EVENT_PAYLOAD_MAX;
    }
    ev->next = nullptr;
    ev->ts = ts;
    ev->length = static_cast<uint16_t>(n);
    std::memcpy(ev->payload, payload, n);
    // A cut payload may have lost its terminators, so its last two bytes become NULs for name and
    // text: of 110 bytes 98 are kept, and bytes 96 and 97 are zeroed.
    if (length > EVENT_PAYLOAD_MAX) ev->payload[n - 2] = ev->payload[n - 1] = 0;
    if (node->last != nullptr) node->last->next = ev;
    else node->first = ev;
    node->last = ev;
    first = stored_.fetch_add(1) == 0;
  }
  (void)semGive(sem_);
  if (first && wake_ != nullptr) (void)semGive(wake_);
}

// Writes what is due PID by PID in ascending order, the limit included. With limit 250, a PID
// holding timestamps 300 then 200 writes neither, while another holding 250 writes it. Nodes stay
// in the chain when emptied, ready for the next event of that PID.
bool eventlogger::flushUntil(tsyn_timestamp_t limit) {
  if (semTake(sem_, WAIT_FOREVER) != OK) {
    syslogx(LOG18_ERR, "eventlogger::flushUntil(): could not take semaphore (%s)", errno_text(errnoGet()));
    return false;
  }
  for (EventNode* node = chain_; node != nullptr; node = node->next) {
    // A later event of a PID waits behind an earlier one even when its timestamp is older.
    while (node->first != nullptr && node->first->ts <= limit) {
      EventItem* ev = node->first;
      const char* name = eventlogger_app_name(node->pid);
      const size_t nl = strnlen(name, EVENT_APP_NAME_MAX);
      std::memcpy(build_, prefix_, sizeof prefix_);
      std::memcpy(build_ + 4, ev->payload, ev->length);
      std::memcpy(build_ + 4 + ev->length, name, nl);
      build_[4 + ev->length + nl] = 0;
      // The 5 is the 4-byte prefix plus the closing NUL: a 40-byte payload with a 3-character name
      // makes a 48-byte record.
      meas_app_PreTrigPutMetaDataCopy(pretrigger_, build_, static_cast<uint32_t>(ev->length + nl + 5), ev->ts, 6);
      event_counters().written++;
      stored_.fetch_sub(1);
      node->first = ev->next;
      // Without this, putEvent would append the next event to an item already returned to the
      // pool.
      if (node->first == nullptr) node->last = nullptr;
      if (poolItemReturn(pool_, ev) != OK)
        syslogx(LOG18_ERR, "eventlogger::flushUntil(): error returning element back to pool (%s)",
                errno_text(errnoGet()));
    }
  }
  (void)semGive(sem_);
  return true;
}

long eventlogger::taskEntry(long self, long, long, long, long, long, long, long, long, long) {
  reinterpret_cast<eventlogger*>(self)->taskLoop();
  return 0;
}

// While the logger holds no event a tick would only move the limit, and the first tick after an
// event arrives sets it from now again: the task sleeps until then instead of waking every tick.
void eventlogger::awaitEvent() {
  // The condition is tested again after each wake-up, since a token can be left over from an event
  // that eventLoggerFlushUntil has already written.
  while (wake_ != nullptr && stored_.load() == 0 && !stop_.load())
    if (semTake(wake_, WAIT_FOREVER) != OK) return;  // gone: paced by the ticks alone
}

void eventlogger::taskLoop() {
  while (!stop_.load()) {
    awaitEvent();
    if (stop_.load()) break;
    (void)taskDelay(1);
    if (stop_.load()) break;
    const tsyn_timestamp_t now = time_getTimestamp();
    // Until the clock has passed the delay the limit stays 0, which avoids a subtraction below
    // zero. With a delay of 1000 and now at 5000, events up to 4000 are due.
    if (now > delay_) limit_ = now - delay_;
    if (!flushUntil(limit_)) break;
  }
}

void eventlogger_put_all(uint16_t pid, const uint8_t* payload, uint32_t length, tsyn_timestamp_t ts) {
  std::lock_guard<std::mutex> g(g_table_lock);
  for (eventlogger* l : g_loggers)
    if (l != nullptr) l->putEvent(pid, payload, length, ts);
}

// A failure is logged and turned into a null logger, which eventLoggerFlushUntil and
// eventLoggerDelete both accept.
eventlogger* eventLoggerInit(int measIdx, measure::store::Pretrigger* pretrigger) {
  eventlogger* l = nullptr;
  try {
    l = new eventlogger(measIdx, pretrigger);
  } catch (const char* text) {
    syslogx(LOG18_ERR, "eventLoggerInit(m0%d): %s", measIdx + 1, text);
    return nullptr;
  } catch (const std::bad_alloc&) {
    syslogx(LOG18_ERR, "eventLoggerInit(m0%d): no memory", measIdx + 1);
    return nullptr;
  }
  syslogx(LOG18_NOTICE, "Eventlogging logger setup for m0%d", measIdx + 1);
  return l;
}

bool eventLoggerFlushUntil(eventlogger* logger, tsyn_timestamp_t ts) {
  return logger != nullptr && logger->flushUntil(ts);
}

void eventLoggerDelete(eventlogger* logger) { delete logger; }
