// Raster scheduler: slot table, notifier on the base tick, event triggers, watchdog and delay list.
#include "raster.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "clock.h"
#include "errno_text.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "time_util.h"
#include "wdogapp.h"

namespace {
// Releases raster tasks through one counting semaphore per slot of a fixed table. The notifier
// task wakes on the base tick, counts each periodic slot up to its period and gives its semaphore,
// while event slots are given by trigger number; the slot's own task then runs the body. The same
// tick drives a list of delayed waiters. The watchdog raster reads the semaphore counts as backlog
// and feeds the watchdog only while no raster is over its limit. Step 0 must come before step 1,
// and nothing is released until step 1 sets the start flag.
constexpr const char* BASETICK_NAME = "/BASETICK0";
constexpr const char* NOTIFIER_NAME = "r_notifyRasterTask";
constexpr int NOTIFIER_PRIORITY = 21;
constexpr size_t NOTIFIER_STACK = 16384;
constexpr uint32_t NOTIFIER_OVERRUN_US = 2000;
constexpr int WATCHDOG_PRIORITY = 34;
constexpr int WATCHDOG_PERIOD = 10;
constexpr int WATCHDOG_STACK = 4096;
constexpr int WATCHDOG_LIMIT = 3;
constexpr int SHUTDOWN_WAIT_TICKS = 60;

// A positive period is counted in base ticks by counter; a negative one is a trigger number and
// leaves counter unused. max holds the highest backlog the watchdog has seen since its last
// report, and reported keeps that episode from being logged twice.
struct raster_task_t {
  SEM_ID semaphore;
  int32_t counter;
  int32_t period;
  int32_t wdLimit;
  TASK_ID tid;
  int32_t max;
  uint8_t reported;
  raster_func_t func;
};

raster_task_t rasterTaskList[RASTER_SLOTS];
char completeTaskNames[RASTER_SLOTS][RASTER_NAME_MAX + 1];
// Slots below this count are used; a slot is published only once it is complete,
// so the notifier and trigger callers never see a half-written one.
std::atomic<int> g_used{0};

std::atomic<bool> g_step0_done{false};
std::atomic<bool> g_start_enable{false};
// The request flag is consumed by the notifier, so the slot counters are changed by the notifier
// alone once rasters run.
std::atomic<bool> g_resync_request{false};
std::atomic<uint32_t> g_resync_timestamp{0};

std::atomic<uint8_t> g_wd_error{0};
uint32_t g_wd_pattern = 0;

// Entries are chained by differences: waiters due in 3, 4 and 7 ticks hold 3, 1 and 3. A tick
// therefore changes one entry, however many are waiting.
struct delay_entry_t {
  SEM_ID semaphore;
  int32_t remaining; // base ticks after the entry before it
  delay_entry_t* next;
};
delay_entry_t* g_delay_head = nullptr;
SEM_ID g_delay_mutex = nullptr;

struct raster_idx_row_t {
  int idx;
  const char* name;
  int rate;
};
constexpr raster_idx_row_t RASTER_IDX_TABLE[RASTER_IDX_ROWS] = {
    {R1ms, "R1ms", 1},       {R2ms, "R2ms", 2},         {R5ms, "R5ms", 5},       {R10ms, "R10ms", 10},
    {R20ms, "R20ms", 20},    {R50ms, "R50ms", 50},      {R100ms, "R100ms", 100}, {R200ms, "R200ms", 200},
    {R500ms, "R500ms", 500}, {R1s, "R1s", 1000},        {RSYNC, "RSYNC", 1},     {RLAP, "RLAP", -1},
    {RLAP_SB, "RLAP_SB", 6000}, {RDAQ, nullptr, -1},    {R5us, "R5us", -1},      {R10us, "R10us", -1},
    {R50us, "R50us", -1},    {R100us, "R100us", -1},    {R500us, "R500us", -1},  {RNone, "RNone", -1},
};
// The lookups use the index directly as the row number, so a row out of place would return another
// raster's rate. The check runs at compile time.
constexpr bool idx_table_in_order() {
  for (int i = 0; i < RASTER_IDX_ROWS; i++)
    if (RASTER_IDX_TABLE[i].idx != i) return false;
  return true;
}
static_assert(idx_table_in_order(), "raster index table rows must follow the index");

// The semaphore counts, so releases that arrive while the body is still running are not lost: the
// body runs once for each of them, and the backlog is what the watchdog measures.
long baseHookFunction(long slot, long func, long, long, long, long, long, long, long, long) {
  auto body = reinterpret_cast<raster_func_t>(func);
  for (;;) {
    // The semaphore only fails once it is gone, and then this raster is over.
    if (semTake(rasterTaskList[slot].semaphore, WAIT_FOREVER) != OK) return 0;
    body(static_cast<int>(slot));
  }
}

void give_or_log(SEM_ID s) {
  if (semGive(s) != OK) SYSLOGX_LIMITED(147, "notifyRasterTask(): error %s ", errno_text(errnoGet()));
}

// One step of the delay list. A zero-tick entry at the head ends now, and the tick
// still counts for the entries behind it, so no waiter's delay grows.
void advance_delays() {
  delay_entry_t* done = nullptr;
  if (semTake(g_delay_mutex, WAIT_FOREVER) != OK) return;
  // Finds the first entry with ticks left, which is the one this tick belongs to. With 0, 1, 2 in
  // the list the 1 drops to 0, and the first two entries end together while the third keeps 2.
  delay_entry_t* e = g_delay_head;
  while (e && e->remaining <= 0) e = e->next;
  if (e) e->remaining--;
  if (g_delay_head && g_delay_head->remaining <= 0) {
    done = g_delay_head;
    // Cuts off the whole leading run of expired entries, since waiters due at the same tick follow
    // each other with a difference of 0.
    delay_entry_t* last = done;
    while (last->next && last->next->remaining <= 0) last = last->next;
    g_delay_head = last->next;
    last->next = nullptr;
  }
  // The expired entries are now a private chain, so the waiters are woken without holding the
  // mutex. Each entry is freed here, not by its waiter, and next is read before the delete.
  semGive(g_delay_mutex);
  while (done) {
    delay_entry_t* next = done->next;
    semGive(done->semaphore);
    delete done;
    done = next;
  }
}

long notifyRasterTask(long, long, long, long, long, long, long, long, long, long) {
  // Mode 0 opens an existing semaphore without creating one, so the base tick must already exist.
  // As it is binary, ticks that arrive during one long pass collapse into a single release.
  SEM_ID tick = semOpen(BASETICK_NAME, SEM_TYPE_BINARY, SEM_EMPTY, SEM_Q_PRIORITY, 0, nullptr);
  if (!tick) {
    syslogx(147, "notifyRasterTask(): Error in base tick raster");
    return 0;
  }
  bool first = true;
  uint32_t last_us = 0;
  for (;;) {
    if (semTake(tick, WAIT_FOREVER) != OK) {
      // The tick is gone for good: waiting again would only spin.
      syslogx(147, "notifyRasterTask(): Error in base tick raster");
      return 0;
    }
    uint32_t now_us = time_get_time_us();
    // The unsigned difference stays right when the microsecond counter wraps around; the first
    // pass has no earlier time and is left out of the check.
    uint32_t since = now_us - last_us;
    if (!first && since > NOTIFIER_OVERRUN_US)
      SYSLOGX_LIMITED(147, "notifyRasterTask(): task overtook itself, last call %i us ago!", static_cast<int>(since));
    first = false;
    last_us = now_us;
    raster_notifyTick();
  }
}

bool valid_slot(int slot) { return slot >= 0 && slot < g_used.load(std::memory_order_acquire); }
}  // namespace

int raster2rate(int idx) { return (idx >= 0 && idx < RASTER_IDX_ROWS) ? RASTER_IDX_TABLE[idx].rate : -1; }

const char* raster_idx_name(int idx) {
  return (idx >= 0 && idx < RASTER_IDX_ROWS) ? RASTER_IDX_TABLE[idx].name : nullptr;
}

int raster_name2idx(const char* name) {
  if (!name) return -1;
  for (const raster_idx_row_t& r : RASTER_IDX_TABLE)
    if (r.name && strcmp(r.name, name) == 0) return r.idx;
  return -1;
}

// The mutex is created before the notifier is spawned, because the notifier takes it on its ticks
// even before step 1.
int raster_initializeStep0() {
  // Slots are filled once and never freed; a second step 0 would orphan their tasks.
  if (g_step0_done.load()) return 1;
  for (raster_task_t& s : rasterTaskList) s = raster_task_t{nullptr, 0, 0, RASTER_NO_LIMIT, 0, 0, 0, nullptr};
  g_delay_mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (!g_delay_mutex) return 0;
  if (taskSpawn(NOTIFIER_NAME, NOTIFIER_PRIORITY, 0, NOTIFIER_STACK, notifyRasterTask) == TASK_ID_ERROR) {
    syslogx(147, "raster_initializeStep0() Fail to create task: %s", "notifyRasterTask");
    return 0;
  }
  g_step0_done.store(true);
  return 1;
}

// Fills the next free slot, creates its semaphore and its task, and publishes the slot last. The
// slot number is read at the start and stored at the end without a lock, so registrations must not
// overlap.
int raster_hookFunction(const char* name, int priority, int period, raster_func_t func, int stackSize, int cpu,
                        int wdLimit) {
  int slot = g_used.load();
  if (slot >= RASTER_SLOTS) return 0;
  // Everything is checked and created before the slot is published: a refused
  // raster leaves no semaphore that the notifier would keep filling.
  if (!name || !func || period == 0 || (wdLimit != RASTER_NO_LIMIT && wdLimit <= 0)) {
    SYSLOGX_LIMITED(147, "raster_hookFunction: Error hooking %s", name ? name : "");
    return 0;
  }
  raster_task_t& s = rasterTaskList[slot];
  // The stored name includes the prefix and is cut to 63 characters; raster_slotOf compares
  // against this form.
  snprintf(completeTaskNames[slot], sizeof completeTaskNames[slot], "r_%s", name);
  SEM_ID sem = semCCreate(SEM_Q_PRIORITY, 0);
  if (!sem) {
    SYSLOGX_LIMITED(147, "raster_hookFunction(): no Semaphore");
    return 0;
  }
  s = raster_task_t{sem, 0, period, wdLimit, 0, 0, 0, func};
  // The task is only created here, not started, so the affinity and the slot's tid are in place
  // before its body can run.
  TASK_ID tid = taskCreate(completeTaskNames[slot], priority, VX_FP_TASK, static_cast<size_t>(stackSize),
                           baseHookFunction, slot, reinterpret_cast<long>(func));
  if (tid == TASK_ID_ERROR) {
    semDelete(sem);
    s.semaphore = nullptr;
    s.period = 0;
    SYSLOGX_LIMITED(147, "raster_hookFunction(): no Task");
    return 0;
  }
  // The affinity is a 32-bit mask with one bit per CPU, hence the range 0 to 31; CPU 2 gives mask
  // 4.
  if (cpu != RASTER_NO_CPU && (cpu < 0 || cpu > 31 || taskCpuAffinitySet(tid, 1u << cpu) != OK)) {
    taskDeleteForce(tid);
    semDelete(sem);
    s.semaphore = nullptr;
    s.period = 0;
    SYSLOGX_LIMITED(147, "raster_hookFunction(): failed task binding");
    return 0;
  }
  s.tid = tid;
  g_used.store(slot + 1, std::memory_order_release);
  if (taskActivate(tid) != OK) SYSLOGX_LIMITED(147, "raster_hookFunction(): no Task");
  return 1;
}

int raster_initializeStep1() {
  if (!g_step0_done.load()) {
    syslogx(147, "raster_initializeStep1(): Called Raster STEP1 before STEP0, do not initialize");
    return 0;
  }
  g_start_enable.store(true, std::memory_order_release);
  return raster_hookFunction("WATCHDOG", WATCHDOG_PRIORITY, WATCHDOG_PERIOD, raster_watchdogTask, WATCHDOG_STACK,
                             RASTER_NO_CPU, WATCHDOG_LIMIT);
}

void raster_notifyTick() {
  // Before the start and after shutdown no raster is released, but delays still run down, so tasks
  // waiting in raster_taskDelay come back.
  if (!g_start_enable.load(std::memory_order_acquire)) {
    advance_delays();
    return;
  }
  int used = g_used.load(std::memory_order_acquire);
  if (g_resync_request.exchange(false)) {
    // The timestamp is in units of 100 us. For example 12345 becomes 1234 ms, a period of 100 gets
    // phase 34, and its next release follows 66 ticks later.
    uint32_t ms = g_resync_timestamp.load() / 10;
    for (int i = 0; i < used; i++) {
      raster_task_t& s = rasterTaskList[i];
      if (s.period <= 0) continue;
      int32_t phase = static_cast<int32_t>(ms % static_cast<uint32_t>(s.period));
      s.counter = phase;
      if (phase == 0) give_or_log(s.semaphore);
    }
    return;
  }
  for (int i = 0; i < used; i++) {
    raster_task_t& s = rasterTaskList[i];
    if (s.period <= 0) continue;
    // With period 5 the counter goes 1, 2, 3, 4 and the fifth tick releases and restarts it at 0.
    if (++s.counter >= s.period) {
      s.counter = 0;
      give_or_log(s.semaphore);
    }
  }
  advance_delays();
}

// Gives only the first slot whose period equals the number; a second raster with the same trigger
// number is not released.
int raster_triggerTask(int trigger) {
  if (!g_start_enable.load(std::memory_order_acquire)) return 0;
  int used = g_used.load(std::memory_order_acquire);
  for (int i = 0; i < used; i++) {
    if (rasterTaskList[i].period != trigger) continue;
    if (semGive(rasterTaskList[i].semaphore) == OK) return 1;
    SYSLOGX_LIMITED(147, "triggerAsyncTask(): Error with semaphore IDX:%d", trigger);
    return 0;
  }
  SYSLOGX_LIMITED(147, "triggerAsyncTask(): Base rate not found in list (%d)", trigger);
  return 0;
}

int raster_taskDelay(SEM_ID sem, int ticks) {
  if (!sem || !g_delay_mutex) return 0;
  auto* entry = new (std::nothrow) delay_entry_t{};
  if (!entry) {
    SYSLOGX_LIMITED(147, "raster_taskDelay(): out of memory");
    return 0;
  }
  // A negative count would be subtracted from the next waiter and lengthen its delay.
  int32_t d = ticks < 0 ? 0 : ticks;
  entry->semaphore = sem;
  if (semTake(g_delay_mutex, WAIT_FOREVER) != OK) {
    delete entry;
    return 0;
  }
  // Walks past the entries due earlier and keeps the ticks left over. Inserting 4 into 3, 2 passes
  // the 3, stores 1 and lowers the following 2 to 1, so that waiter still ends at tick 5.
  delay_entry_t** link = &g_delay_head;
  while (*link && (*link)->remaining < d) {
    d -= (*link)->remaining;
    link = &(*link)->next;
  }
  entry->remaining = d;
  entry->next = *link;
  if (entry->next) entry->next->remaining -= d;
  *link = entry;
  // The mutex must be free before the wait, or the notifier could not advance the list that ends
  // it.
  semGive(g_delay_mutex);
  semTake(sem, WAIT_FOREVER);
  return 1;
}

void rasterTaskSyncTo100ms(uint32_t timestamp) {
  // The timestamp is stored before the request, so a notifier that sees the request also sees its
  // time. Several requests before one tick merge into one.
  g_resync_timestamp.store(timestamp);
  g_resync_request.store(true, std::memory_order_release);
}

void raster_watchdogTask(int) {
  if (!g_start_enable.load(std::memory_order_acquire)) return;
  bool lagging = false;
  int used = g_used.load(std::memory_order_acquire);
  for (int i = 0; i < used; i++) {
    raster_task_t& s = rasterTaskList[i];
    if (s.wdLimit == RASTER_NO_LIMIT) continue;
    SEM_INFO info{};
    if (semInfoGet(s.semaphore, &info) != OK) {
      SYSLOGX_LIMITED(147, "raster_watchdogTask(): Error reading tasks semaphore %d", i);
      continue;
    }
    int32_t c = info.count, limit = s.wdLimit;
    // More than half the limit, rounded up, counts as backlog worth reporting; beyond the limit
    // the raster is lagging. With limit 3, a count of 3 is recorded and 4 withholds the feed.
    if (c > (limit + 1) / 2) {
      if (c > limit) {
        lagging = true;
        // max still holds the earlier peak here, so the message appears when the limit is first
        // crossed and not on each later pass.
        if (s.max <= limit)
          SYSLOGX_LIMITED(151, "raster_watchdogTask(): Raster '%s' (cycle%d) Watchdog semaphore exceeded (limit %d)",
                          completeTaskNames[i], static_cast<int>(s.period), static_cast<int>(limit));
      }
      // The peak is kept until the count has fallen back; then the else branch requests the report
      // and clears the reported mark.
      if (c > s.max) s.max = c;
    } else if (s.max > 0) {
      g_wd_error.store(1);
      s.reported = 0;
    }
  }
  // A single lagging raster is enough to skip the feed, and the report below waits as well.
  if (lagging) return;
  (void)wdogapp_Feed(&g_wd_pattern);
  if (!g_wd_error.exchange(0)) return;
  for (int i = 0; i < used; i++) {
    raster_task_t& s = rasterTaskList[i];
    if (s.max <= 0 || s.reported) continue;
    // The peak chooses the log priority: with limit 10, a peak of 7 is logged with 151 and a peak
    // of 12 with 147.
    SYSLOGX_LIMITED(s.max < s.wdLimit ? 151 : 147,
                    "raster_watchdogTask(): Raster Watchdog semaphore exceeded for Idx %d (%-16s: Rate:%d) (Count: "
                    "%d,max %d)",
                    i, completeTaskNames[i], static_cast<int>(s.period), static_cast<int>(s.max),
                    static_cast<int>(s.wdLimit));
    s.max = 0;
    s.reported = 1;
  }
}

// Polls once per tick until the rasters are idle. Called from a raster body, it would count its
// own raster as busy and use up the full wait.
void raster_shutdown() {
  g_start_enable.store(false, std::memory_order_release);
  (void)wdogapp_EnterShutDown(&g_wd_pattern);
  int busy = 0;
  for (int pass = 0; pass < SHUTDOWN_WAIT_TICKS; pass++) {
    busy = 0;
    int used = g_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; i++) {
      SEM_INFO info{};
      if (semInfoGet(rasterTaskList[i].semaphore, &info) != OK) {
        SYSLOGX_LIMITED(147, "raster_shutdown: semInfoGet failed for raster[%d] (%s)", i, completeTaskNames[i]);
        continue;
      }
      if (info.numTasks > 1) {
        SYSLOGX_LIMITED(147, "raster_shutdown: Raster[%d] (%s) More than one task are pending???", i,
                        completeTaskNames[i]);
        continue;
      }
      // Idle means an empty semaphore with its task waiting on it; a count left over or no waiter
      // means the body is running or still has releases to work off.
      if (info.count != 0 || info.numTasks == 0) busy++;
    }
    if (busy == 0) return;
    taskDelay(1);
  }
  syslogx(147, "raster_shutdown: %d task(s) are not finished yet... giving up", busy);
}

int32_t raster_slotCounter(int slot) { return valid_slot(slot) ? rasterTaskList[slot].counter : 0; }

int raster_slotOf(const char* taskName) {
  int used = g_used.load(std::memory_order_acquire);
  for (int i = 0; taskName && i < used; i++)
    if (strcmp(completeTaskNames[i], taskName) == 0) return i;
  return -1;
}
