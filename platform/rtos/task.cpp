// Tasks: host threads registered in the layer's table with names, priorities and ids.
#include "task.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host_core.h"
#include "rtos_sched.h"
#include "task_end.h"

namespace rtos {
namespace {
// Never destroyed: host threads may still wait on their control blocks while
// the process exits. Built on first use, whatever runs first.
Tcb* tasks_table() {
  static Tcb* const t = new Tcb[TASK_TABLE_SIZE];
  return t;
}
int g_task_live = 0;
int g_anon = 0;
char g_fail_name[TASK_NAME_MAX + 1] = {}; // under klock
constexpr size_t MIN_STACK = 256 * 1024;

// Registration of host threads the layer did not spawn; the slot is freed when
// the thread ends.
struct ForeignReg {
  // Stays null in threads started by create, whose slot task_main frees; only self() sets it.
  Tcb* tcb = nullptr;
  ~ForeignReg();
};
thread_local ForeignReg t_foreign;
// Caches the calling thread's control block, so self() takes klock only on a thread's first call.
thread_local Tcb* t_self = nullptr;

Tcb* alloc_slot_locked() {
  for (int i = 0; i < TASK_TABLE_SIZE; i++) {
    Tcb& t = tasks_table()[i];
    if (!t.used) {
      // The generation goes up on each reuse, so ids of the slot's earlier tasks stop matching. It
      // wraps from 0x7FFF to 1, never 0, which keeps an id positive and within 31 bits. It is read
      // before the state is reset and stored again afterwards.
      uint32_t gen = t.generation + 1;
      if (gen == 0 || gen > 0x7FFF) gen = 1;
      static_cast<TcbState&>(t) = TcbState{};
      t.index = i;
      t.generation = gen;
      t.used = true;
      return &t;
    }
  }
  return nullptr;
}

// The caller holds klock. Once it lets go, the slot may be handed to a new task, so t must not be
// used after that.
void free_slot_locked(Tcb* t) {
  t->used = false;
  t->ended = true;
  task_end_wake(t);
}

void copy_name(Tcb* t, const char* name) {
  if (name && *name) {
    snprintf(t->name, sizeof t->name, "%s", name);
  } else {
    // Unnamed tasks become t1, t2 and so on. The counter has no lock of its own and relies on the
    // caller holding klock.
    snprintf(t->name, sizeof t->name, "t%d", ++g_anon);
  }
}

ForeignReg::~ForeignReg() {
  if (!tcb) return;
  Lock lk(klock());
  free_slot_locked(tcb);
}

void apply_affinity(Tcb* t) {
  // Pinning is opt-in: parallel test processes pinned to the same two host
  // cores would slow each other down for nothing.
  const char* pin = getenv("LOGGER_PIN_CORES");
  // A zero mask means no preference and leaves the thread's cores as they are.
  if (!pin || strcmp(pin, "1") != 0 || t->affinity == 0) return;
  long ncpu = sysconf(_SC_NPROCESSORS_ONLN);
  if (ncpu < 1) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Cores beyond the host's count wrap round: with 4 host cores, bit 5 selects core 1.
  for (int c = 0; c < 32; c++)
    if (t->affinity & (1u << c)) CPU_SET(c % ncpu, &set);
  pthread_setaffinity_np(t->thread, sizeof set, &set);
}

void* task_main(void* p) {
  Tcb* t = static_cast<Tcb*>(p);
  t_self = t;
  char host_name[16];
  // Linux limits a thread name to 15 characters plus the NUL and rejects longer ones, so the host
  // sees a cut name while the table keeps the longer one.
  snprintf(host_name, sizeof host_name, "%.15s", t->name);
  pthread_setname_np(pthread_self(), host_name);
  {
    // create holds klock until pthread_create has stored t->thread, so taking the lock here
    // guarantees the handle is set before it is used below.
    Lock lk(klock());
    // The thread inherited its maker's cores, which may be the real-time core.
    if (host_rt_wanted()) host_core_follow(t->thread, host_rt_core_task(t->priority), &t->host_rt_core, true);
    host_priority_follow(t);
    notify_pending();
    while (!t->started && !t->delete_requested) t->wakeup.wait(lk);
    // Deleted before activation: the entry function never runs. The running count stays untouched
    // because only taskActivate would have raised it.
    if (t->delete_requested && !t->started) {
      free_slot_locked(t);
      g_task_live--;
      return nullptr;
    }
    // A mask set before activation was only stored, so it takes effect here.
    apply_affinity(t);
    // In stepped time the activator made the task ready; it starts once the processor is its own.
    cpu_enter(lk, t);
  }
  t->entry(t->args[0], t->args[1], t->args[2], t->args[3], t->args[4], t->args[5], t->args[6],
           t->args[7], t->args[8], t->args[9]);
  Lock lk(klock());
  cpu_leave(t);
  // Undoes the increment made by taskActivate. Inside a PlatBlockingRegion the task has already
  // been subtracted, hence the outside_blocks test.
  if (t->spawned && t->started && t->outside_blocks == 0) running_add(-1);
  t->ended = true;
  free_slot_locked(t);
  g_task_live--;
  t->wakeup.notify_all();
  return nullptr;
}

TASK_ID create(const char* name, int priority, int options, size_t stack, FUNCPTR entry, const long* args) {
  if (!entry) {
    errno = S_taskLib_ILLEGAL_OPERATION;
    return TASK_ID_ERROR;
  }
  if (priority < TASK_PRIORITY_MIN || priority > TASK_PRIORITY_MAX) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return TASK_ID_ERROR;
  }
  Lock lk(klock());
  // The armed failure works once: the name is cleared before returning, so a second creation with
  // the same name goes ahead.
  if (g_fail_name[0] && name && strcmp(name, g_fail_name) == 0) {
    g_fail_name[0] = 0;
    errno = S_objLib_OBJ_NO_RESOURCES;
    return TASK_ID_ERROR;
  }
  Tcb* t = alloc_slot_locked();
  if (!t) {
    errno = S_taskLib_TOO_MANY_TASKS;
    return TASK_ID_ERROR;
  }
  copy_name(t, name);
  t->priority = t->effective_priority = priority;
  t->options = options;
  t->spawned = true;
  t->entry = entry;
  std::copy(args, args + 10, t->args);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Small requests are raised to 256 KiB; larger ones pass unchanged.
  pthread_attr_setstacksize(&attr, std::max(stack, MIN_STACK));
  // Nobody joins the host thread; its end is seen through the table instead, as task_join does.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t->thread, &attr, task_main, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to free the slot, so it is returned here. The live count has not been
    // raised yet.
    free_slot_locked(t);
    errno = S_objLib_OBJ_NO_RESOURCES;
    return TASK_ID_ERROR;
  }
  // Still under klock, which the new thread must take before it can finish, so the count goes up
  // before that thread can lower it.
  g_task_live++;
  return tcb_id(t);
}
}  // namespace

// Brings the host thread's scheduling in line with the effective priority. A negative want selects
// normal scheduling, for which the host priority must be 0.
void host_priority_follow(Tcb* t) {
  if (!host_rt_wanted() || !t->spawned) return;
  int want = host_rt_prio_of(t->effective_priority);
  if (want == t->host_prio) return;
  sched_param sp{};
  sp.sched_priority = want < 0 ? 0 : want;
  // host_prio is updated only after success, so a refused change is tried again on the next call.
  if (pthread_setschedparam(t->thread, want < 0 ? SCHED_OTHER : SCHED_FIFO, &sp) != 0) return;
  t->host_prio = want;
  // The base priority decides the core: one lent urgency for a moment stays where it is.
  host_core_follow(t->thread, host_rt_core_task(t->priority), &t->host_rt_core, false);
}

// The low 16 bits hold the index plus one and the bits above them the generation: index 4 in
// generation 3 gives 3 * 65536 + 5 = 196613. The added one keeps the low half from being zero.
TASK_ID tcb_id(const Tcb* t) { return (static_cast<TASK_ID>(t->generation) << 16) | (t->index + 1); }

// Call with klock held and use the result only while holding it. A task that has been asked to end
// already counts as gone, and an id from an earlier generation of the slot is refused.
Tcb* tcb_lookup(TASK_ID tid) {
  if (tid <= 0) return nullptr;
  long idx = (tid & 0xFFFF) - 1;
  uint32_t gen = static_cast<uint32_t>(tid >> 16);
  if (idx < 0 || idx >= TASK_TABLE_SIZE) return nullptr;
  Tcb* t = &tasks_table()[idx];
  if (!t->used || t->ended || t->delete_requested || t->generation != gen) return nullptr;
  return t;
}

Tcb* self() {
  // The first call on an unknown thread takes klock below, so callers that need the lock call
  // self() before taking it.
  if (t_self) return t_self;
  Lock lk(klock());
  Tcb* t = alloc_slot_locked();
  if (!t) {
    // The table is full: the thread still gets a control block so that it can
    // wait, it just has no id others can name.
    static thread_local Tcb overflow;
    overflow.used = true;
    snprintf(overflow.name, sizeof overflow.name, "tOverflow");
    t_self = &overflow;
    return t_self;
  }
  copy_name(t, nullptr);
  t->started = true;
  t->thread = pthread_self();
  // Hands the slot to the thread-local guard, whose destructor frees it when this thread exits.
  t_foreign.tcb = t;
  t_self = t;
  return t;
}

}  // namespace rtos

using rtos::klock;
using rtos::Lock;
using rtos::Tcb;

TASK_ID taskCreate(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry, long a1,
                   long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9, long a10) {
  const long args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  return rtos::create(name, priority, options, stackSize, entry, args);
}

STATUS taskActivate(TASK_ID tid) {
  Lock lk(klock());
  Tcb* t = rtos::tcb_lookup(tid);
  if (!t || !t->spawned || t->started) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  t->started = true;
  // Counted by the activator, not by the new thread, so the task counts as running even before the
  // host gets round to scheduling it.
  rtos::running_add(+1);
  rtos::cpu_ready(t);
  t->wakeup.notify_all();
  // Reads t_self directly: a thread without a control block is not given one merely to be
  // preempted.
  Tcb* me = rtos::t_self;
  if (me) rtos::cpu_preempt(lk, me);
  return OK;
}

TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry, long a1,
                  long a2, long a3, long a4, long a5, long a6, long a7, long a8, long a9, long a10) {
  TASK_ID tid = taskCreate(name, priority, options, stackSize, entry, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
  if (tid == TASK_ID_ERROR) return tid;
  if (taskActivate(tid) != OK) return TASK_ID_ERROR;
  return tid;
}

STATUS taskDelay(_Vx_ticks_t ticks) {
  Tcb* me = rtos::self();
  // Negative values yield too, just like 0.
  if (ticks <= 0) {
    rtos::check_deleted(me);
    Lock lk(klock());
    if (rtos::serial_cpu()) {
      rtos::cpu_yield(lk, me);
    } else {
      // The lock is released first, or the threads given a turn could be stuck waiting for it.
      lk.unlock();
      sched_yield();
    }
    return OK;
  }
  Lock lk(klock());
  rtos::block(lk, me, nullptr, ticks);
  return OK;
}

TASK_ID taskIdSelf() { return rtos::tcb_id(rtos::self()); }

STATUS taskIdVerify(TASK_ID tid) {
  Lock lk(klock());
  if (!rtos::tcb_lookup(tid)) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  return OK;
}

const char* taskName(TASK_ID tid) {
  if (tid == 0) return rtos::self()->name;
  Lock lk(klock());
  Tcb* t = rtos::tcb_lookup(tid);
  // The pointer leads into the control block and is no copy: the text can change when the task is
  // renamed or its slot is reused.
  return t ? t->name : nullptr;
}

TASK_ID taskNameToId(const char* name) {
  if (!name) {
    errno = S_taskLib_NAME_NOT_FOUND;
    return TASK_ID_ERROR;
  }
  Lock lk(klock());
  for (int i = 0; i < TASK_TABLE_SIZE; i++) {
    // Builds the id from the slot's current generation so that tcb_lookup applies its usual tests
    // for a living task. With duplicate names the lowest slot wins.
    Tcb* t = rtos::tcb_lookup((static_cast<TASK_ID>(rtos::tasks_table()[i].generation) << 16) | (i + 1));
    if (t && strncmp(t->name, name, sizeof t->name) == 0) return rtos::tcb_id(t);
  }
  errno = S_taskLib_NAME_NOT_FOUND;
  return TASK_ID_ERROR;
}

static Tcb* lookup_or_self(TASK_ID tid) { return tid == 0 ? rtos::self() : rtos::tcb_lookup(tid); }

// Under klock: the task named by tid (0 = self, already registered by the caller), or nullptr
// with errno set.
static Tcb* lookup_checked(TASK_ID tid) {
  Tcb* t = lookup_or_self(tid);
  if (!t) errno = S_objLib_OBJ_ID_ERROR;
  return t;
}

STATUS taskPriorityGet(TASK_ID tid, int* priority) {
  // Registers the caller before klock is taken; the later self() inside lookup_or_self then
  // returns the cached block without locking.
  if (tid == 0) rtos::self();
  Lock lk(klock());
  Tcb* t = lookup_or_self(tid);
  if (!t || !priority) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  *priority = t->priority;
  return OK;
}

STATUS taskPrioritySet(TASK_ID tid, int priority) {
  if (tid == 0) rtos::self();
  Lock lk(klock());
  Tcb* t = lookup_checked(tid);
  if (!t) return ERROR;
  if (priority < TASK_PRIORITY_MIN || priority > TASK_PRIORITY_MAX) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return ERROR;
  }
  // Only the base priority is written here; the effective one is left to priority_recompute.
  t->priority = priority;
  rtos::priority_recompute(t);
  return OK;
}

STATUS taskCpuAffinitySet(TASK_ID tid, unsigned mask) {
  if (tid == 0) rtos::self();
  Lock lk(klock());
  Tcb* t = lookup_checked(tid);
  if (!t) return ERROR;
  t->affinity = mask;
  // A task not yet activated just keeps the mask, and task_main applies it at the start.
  if (t->started) rtos::apply_affinity(t);
  return OK;
}

bool taskIsReady(TASK_ID tid) {
  Lock lk(klock());
  Tcb* t = rtos::tcb_lookup(tid);
  // A task woken but not yet running is ready.
  return t && t->started && !t->ended && (!t->blocked || t->wake != rtos::WakeReason::None);
}

STATUS taskDeleteForce(TASK_ID tid) {
  Tcb* me = rtos::self();
  if (tid == 0 || tid == rtos::tcb_id(me)) {
    Lock lk(klock());
    me->delete_requested = true;
    rtos::task_end_wake(me);
    // Released before check_deleted, which acts on the request just recorded for the caller.
    lk.unlock();
    rtos::check_deleted(me);
    return OK;
  }
  Lock lk(klock());
  Tcb* t = rtos::tcb_lookup(tid);
  // A host thread that merely received an id on first use is not spawned, so others cannot delete
  // it.
  if (!t || !t->spawned) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  t->delete_requested = true;
  rtos::task_end_wake(t);
  // A blocked task is woken with the reason Deleted, and one awaiting activation is notified so
  // task_main can leave its loop. A running task gets no signal beyond the flag.
  if (t->blocked) {
    rtos::wake(t, rtos::WakeReason::Deleted);
  } else if (!t->started) {
    t->wakeup.notify_all();
  }
  return OK;
}

STATUS taskDelete(TASK_ID tid) { return taskDeleteForce(tid); }

TASK_ID task_register_self(const char* name, int priority) {
  Tcb* t = rtos::self();
  Lock lk(klock());
  rtos::copy_name(t, name);
  t->priority = t->effective_priority = priority;
  // Registering again changes the name and priority but does not raise the running count a second
  // time.
  if (!t->spawned) {
    t->spawned = true;
    t->started = true;
    rtos::running_add(+1);
    rtos::cpu_enter(lk, t);
  }
  return rtos::tcb_id(t);
}

bool task_self_is_task() {
  Tcb* t = rtos::self();
  Lock lk(klock());
  return t->spawned;
}

PlatBlockingRegion::PlatBlockingRegion() {
  Tcb* t = rtos::self();
  Lock lk(klock());
  // Only the outermost region counts. With two nested regions outside_blocks goes 0, 1, 2, 1, 0,
  // and the running count drops once on the way in and rises once on the way out.
  if (t->outside_blocks == 0) rtos::cpu_leave(t);
  if (t->outside_blocks++ == 0 && t->spawned && t->started && !t->ended) rtos::running_add(-1);
}

PlatBlockingRegion::~PlatBlockingRegion() {
  Tcb* t = rtos::self();
  Lock lk(klock());
  if (--t->outside_blocks == 0 && t->spawned && t->started && !t->ended) {
    rtos::running_add(+1);
    rtos::cpu_enter(lk, t);
  }
}

void task_fail_create(const char* name) {
  Lock lk(klock());
  snprintf(rtos::g_fail_name, sizeof rtos::g_fail_name, "%s", name ? name : "");
}

int task_count() {
  Lock lk(klock());
  return rtos::g_task_live;
}

STATUS task_join(TASK_ID tid, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      Lock lk(klock());
      // The lock is held for the lookup alone, so the awaited task can take it to finish. The
      // check comes before the deadline test, so even a timeout of 0 looks once.
      if (!rtos::tcb_lookup(tid)) return OK;
    }
    if (std::chrono::steady_clock::now() >= until) return ERROR;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
