// The raster lists and the virtual-channel raster task that runs them, slot by slot, from the sampling ring.
#include "awm_sched.h"

#include <new>

#include "adc_fifo.h"
#include "awm_adjust.h"
#include "awm_fir.h"
#include "errno_text.h"
#include "meas_man.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "timeserv_vc_sync.h"

// Keeps one doubly linked list of handlers per raster and runs the due ones for every slot of the
// sampling ring. The raster task waits on adc_sem, and softSched_pass then advances the consumer
// slot, applies a pending re-phase and calls the lists with the slot's timestamp.
// awm_sched_common_ini must come first, since queueing is refused without awm_sched_semaphore.
// That semaphore guards the links against other tasks, while re-phase requests come in through
// atomics.
awm_sched_node_t* awm_cyclic_head[RASTER_IDX_ROWS];
awm_sched_node_t* awm_cyclic_tail[RASTER_IDX_ROWS];
SEM_ID awm_sched_semaphore = nullptr;
std::atomic<uint8_t> AWM_sched_STOP{0};
std::atomic<TASK_ID> softSched_taskID{TASK_ID_ERROR};

namespace {
// Request flag of the re-phase: raised by softSchedSyncTo100ms after softSyncToTS is stored,
// lowered by the pass that applied it.
std::atomic<uint8_t> softSyncTo100ms{0};
std::atomic<uint32_t> softSyncToTS{0};
uint32_t old_timestamp = 0;
std::atomic<uint32_t> tick_counter{0};
// The first slot taken is slot 0 itself: the consumer index moves on only from the second.
bool first_pass = true;

bool raster_row(uint16_t raster, const char* who) {
  if (raster < RASTER_IDX_ROWS) return true;
  SYSLOGX_LIMITED(AWM_PRIO_ERROR, "%s: invalid raster %u (%u >= %u)", who, raster, raster, RASTER_IDX_ROWS);
  return false;
}

// A counting semaphore has no owner, so a task that already holds it blocks forever on a second
// take.
void lock() { (void)semTake(awm_sched_semaphore, WAIT_FOREVER); }
void unlock() { (void)semGive(awm_sched_semaphore); }

// Only reports; the pass goes on with the smaller timestamp. A step back together with a re-phase
// gets the debug priority, any other one the error priority.
void setback(uint32_t ts, bool rephased) {
  const uint32_t r = global_readp.load(), w = global_writep.load();
  if (rephased) {
    SYSLOGX_LIMITED(AWM_PRIO_DEBUG,
                    "adc_calc_meas() timestamp setback on sync; old: %d now: %d, read %d write %d (diff %d vs. Qsz %d)",
                    static_cast<int>(old_timestamp), static_cast<int>(ts), static_cast<int>(r), static_cast<int>(w),
                    static_cast<int>(w - r), static_cast<int>(ADC_RING_SLOTS));
  } else {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR,
                    "adc_calc_meas() timestamp setback / queue overflow!!! old: %d now: %d sync: %d, read %d write %d "
                    "(diff %d vs. Qsz %d)",
                    static_cast<int>(old_timestamp), static_cast<int>(ts), static_cast<int>(softSyncToTS.load()),
                    static_cast<int>(r), static_cast<int>(w), static_cast<int>(w - r),
                    static_cast<int>(ADC_RING_SLOTS));
  }
}

// One pass over the consumer slot: every due raster's list, then its served lists.
void run_pass(uint32_t count, uint32_t ts) {
  for (int r = 0; r < AWM_PERIODIC_RASTERS; r++) {
    // With 10 ticks, counts 20 and 30 are due and 25 is not; at count 0 every raster is due.
    if (count % AWM_RASTER_TICKS[r] != 0) continue;
    awm_sched_call(static_cast<uint16_t>(r), ts);
    // Follows the list call, so that the copy sees what the handlers computed in this same pass.
    meas_man_copy(r, ts);
    if (r == AWM_ADJUST_RASTER) awm_man_adjust();
  }
}
}  // namespace

// Frees the nodes without taking the lock, so no other task may use the lists meanwhile. The user
// data and measurements the nodes point to are not freed, and an existing semaphore is kept.
void awm_sched_common_ini() {
  for (int r = 0; r < RASTER_IDX_ROWS; r++) {
    for (awm_sched_node_t* n = awm_cyclic_head[r]; n != nullptr;) {
      // Fetched before the delete, as the node cannot be read afterwards.
      awm_sched_node_t* next = n->next;
      delete n;
      n = next;
    }
    awm_cyclic_head[r] = awm_cyclic_tail[r] = nullptr;
  }
  if (awm_sched_semaphore == nullptr) awm_sched_semaphore = semCCreate(SEM_Q_PRIORITY, 1);
  if (awm_sched_semaphore == nullptr) syslogx(AWM_PRIO_ERROR19, "awm_sched_common_ini(): semCCreate failed");
}

awm_sched_node_t* awm_sched_queue_head(awm_sched_handler_t handler, void* user, uint16_t raster) {
  if (!raster_row(raster, "awm_sched_queue_head") || awm_sched_semaphore == nullptr) return nullptr;
  // Allocated and filled before the lock is taken, which keeps the raster task's wait short and
  // never links a half-built node.
  auto* n = new (std::nothrow) awm_sched_node_t{handler, user, nullptr, nullptr, raster, nullptr};
  if (n == nullptr) return nullptr;
  lock();
  n->next = awm_cyclic_head[raster];
  // In an empty list the new node becomes head and tail at once.
  if (n->next) n->next->prev = n;
  else awm_cyclic_tail[raster] = n;
  awm_cyclic_head[raster] = n;
  unlock();
  return n;
}

// The node runs after everything already in the raster's list, so a measurement queued here sees
// results computed earlier in the same pass.
awm_sched_node_t* awm_sched_queue_tail(awm_sched_handler_t handler, void* user, awm_meas_t* meas, uint16_t raster) {
  if (!raster_row(raster, "awm_sched_queue_tail") || awm_sched_semaphore == nullptr) return nullptr;
  auto* n = new (std::nothrow) awm_sched_node_t{handler, user, nullptr, nullptr, raster, meas};
  if (n == nullptr) return nullptr;
  lock();
  n->prev = awm_cyclic_tail[raster];
  if (n->prev) n->prev->next = n;
  else awm_cyclic_head[raster] = n;
  awm_cyclic_tail[raster] = n;
  unlock();
  return n;
}

// The node must come from one of the queue functions and is invalid afterwards. Called from within
// a handler this would block, because awm_sched_call holds the lock.
int awm_sched_unqueue(awm_sched_node_t* node) {
  if (node == nullptr) return 0;
  const uint16_t r = node->raster;
  lock();
  if (node->prev) node->prev->next = node->next;
  else awm_cyclic_head[r] = node->next;
  if (node->next) node->next->prev = node->prev;
  else awm_cyclic_tail[r] = node->prev;
  unlock();
  // Can happen outside the lock: awm_sched_call holds it for a whole walk, so once the node is
  // unlinked no walk can still be standing on it.
  delete node;
  return 1;
}

awm_meas_t* awm_sched_check_filter_in_queue(uint32_t addr, uint16_t raster, awm_sched_handler_t handler) {
  if (addr == 0) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_sched_check_in_queue: invalid instance handle for AWM sched ");
    return nullptr;
  }
  if (!raster_row(raster, "awm_sched_check_filter_in_queue") || awm_sched_semaphore == nullptr) return nullptr;
  awm_meas_t* found = nullptr;
  lock();
  // The handler is compared first because it tells what user points to; only then may user be
  // passed on as a FIR filter.
  for (awm_sched_node_t* n = awm_cyclic_head[raster]; n != nullptr && found == nullptr; n = n->next)
    if (n->handler == handler && awm_fir_filter_matches(n->user, addr, raster)) found = n->meas;
  unlock();
  return found;
}

void awm_sched_call(uint16_t raster, uint32_t timestamp) {
  // The stop flag is looked at once per call, so a list that is already running is finished.
  if (AWM_sched_STOP.load(std::memory_order_relaxed) || raster >= RASTER_IDX_ROWS || awm_sched_semaphore == nullptr)
    return;
  // Held across all handlers of the list, so they must neither queue nor unqueue nodes.
  lock();
  for (awm_sched_node_t* n = awm_cyclic_head[raster]; n != nullptr; n = n->next)
    if (n->handler) n->handler(n->user, timestamp);
  unlock();
}

void softSched_pass(STATUS took) {
  // A failed take stands for no new slot and must not move the index. Otherwise it advances by one
  // and wraps from ADC_RING_SLOTS - 1 to 0.
  if (took == OK && !first_pass)
    adc_data.consumer.store(static_cast<uint16_t>((adc_data.consumer.load() + 1) % ADC_RING_SLOTS));
  const uint16_t slot = adc_data.consumer.load();
  bool rephased = false;
  if (softSyncTo100ms.load()) {
    const uint32_t to = softSyncToTS.load();
    // Ten timestamp units make one tick: 12340 sets the counter to 1234, and this very pass uses
    // that count to find the due rasters.
    tick_counter.store(to / 10);
    syslogx(AWM_PRIO_DEBUG, "SoftSched: jumping to full sync... at %d sync to %d, cnt %d",
            static_cast<int>(adc_data.timestamp[slot]), static_cast<int>(to), static_cast<int>(to / 10));
    softSyncTo100ms.store(0);
    rephased = true;
  }
  // Tested after the re-phase, which therefore takes effect even when the take failed; lists and
  // counters are left alone.
  if (took != OK) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "adc_calc_meas: semTake 'adc_sem' failed. ID: %u. Errorcode: %d",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(adc_sem.load())), errnoGet());
    return;
  }
  first_pass = false;
  const uint32_t ts = adc_data.timestamp[slot];
  if (ts < old_timestamp) setback(ts, rephased);
  old_timestamp = ts;
  run_pass(tick_counter.load(), ts);
  // Raised only after the lists have run, since the slot is in use until then. The release order
  // makes the work of this pass visible to a task that reads the new count with acquire.
  global_readp.fetch_add(1, std::memory_order_release);
  // Comes after run_pass, so the re-phased count is used once before it moves on.
  tick_counter.fetch_add(1);
}

long adc_calc_meas(long, long, long, long, long, long, long, long, long, long) {
  // Starts at 0, so the task sleeps until the first give.
  SEM_ID sem = semCCreate(SEM_Q_PRIORITY, 0);
  if (sem == nullptr) {
    syslogx(AWM_PRIO_ERROR19, "adc_calc_meas(): semCCreate failed");
    return 0;
  }
  // Published only once it exists; the release pairs with the acquire load in
  // softSchedSyncTo100ms.
  adc_sem.store(sem, std::memory_order_release);
  first_pass = true;
  for (;;) softSched_pass(semTake(sem, WAIT_FOREVER));
}

TASK_ID start_softSched() {
  const TASK_ID tid = taskSpawn("r_tAWM_SS", AWM_SS_TASK_PRIORITY, VX_FP_TASK, AWM_TASK_STACK, adc_calc_meas);
  if (tid == TASK_ID_ERROR) syslogx(AWM_PRIO_ERROR, "start_softSched(): start of t_tAWM_SS task failed!");
  softSched_taskID.store(tid);
  // The time service lies below: from now on its re-phasing reaches this scheduler too.
  if (tid != TASK_ID_ERROR) timeserv_vc_sync.store(softSchedSyncTo100ms, std::memory_order_release);
  return tid;
}

// Timestamp 12340 with 3 pending slots gives 12310, which becomes tick 1231.
uint32_t softSched_rephase_ts(uint32_t timestamp, uint32_t pending) { return timestamp - 10 * pending; }

void softSchedSyncTo100ms(uint32_t timestamp) {
  SEM_INFO info{};
  const SEM_ID sem = adc_sem.load(std::memory_order_acquire);
  uint32_t pending = sem != nullptr && semInfoGet(sem, &info) == OK && info.count > 0 ? static_cast<uint32_t>(info.count) : 0;
  const TASK_ID tid = softSched_taskID.load();
  // A raster task that is ready rather than waiting has a pass to finish whose take the semaphore
  // count no longer shows, so it is added.
  if (tid != TASK_ID_ERROR && taskIsReady(tid)) pending++;
  // Stored before the flag is raised, so that a pass seeing the flag finds the new timestamp and
  // not the previous one.
  softSyncToTS.store(softSched_rephase_ts(timestamp, pending));
  softSyncTo100ms.store(1);
}

uint32_t softSched_tick_counter() { return tick_counter.load(); }
