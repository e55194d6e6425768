// Semaphores: binary, counting and recursive mutexes with priority lending; named ones by name.
// Taking and giving without contention is one compare-and-swap on the semaphore's state word;
// the kernel lock is taken only to wait, to hand over to a waiter, and to create or delete.
#include "sem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "objtable.h"
#include "rtos_sched.h"

namespace rtos {
namespace {
struct Sem {
  SEM_TYPE type = SEM_TYPE_BINARY;
  int options = 0;
  WaitQueue waiters;
  std::string name; // empty for unnamed
};

ObjTable<Sem, SEM_TABLE_SIZE>& table() {
  static auto* t = new ObjTable<Sem, SEM_TABLE_SIZE>; // outlives exiting tasks
  return *t;
}
NameMap& names() {
  static auto* n = new NameMap;
  return *n;
}

// The state word of table slot i, valid for the process so that a take racing a delete reads
// a dead or newer word, never freed memory:
//   bits 63..48  generation of the handle it belongs to (0: no semaphore in the slot)
//   bits 47..3   count, or a mutex's owner (its control block's address in place; 0: free)
//   bit 2        binary, bit 1 mutex
//   bit 0        SLOW: tasks may wait; only the kernel lock's holder changes the word then
// While SLOW is set an inversion-safe mutex's lending queue knows its owner; while it is clear
// the queue is empty and unlinked. A mutex's owner keeps its own recursion count.
constexpr uint64_t SLOW = 1, MUTEX = 2, BINARY = 4;
constexpr int PAYLOAD_SHIFT = 3, GEN_SHIFT = 48;
constexpr uint64_t PAYLOAD_MASK = ((uint64_t{1} << GEN_SHIFT) - 1) & ~uint64_t{7};
constexpr uint64_t ONE = uint64_t{1} << PAYLOAD_SHIFT;
static_assert(alignof(Tcb) >= 8, "a control block's address leaves the flag bits free");
std::atomic<uint64_t> g_word[SEM_TABLE_SIZE];
std::atomic<int> g_recursion[SEM_TABLE_SIZE]; // touched by the mutex's owner, or under the lock

uintptr_t h_of(SEM_ID s) { return reinterpret_cast<uintptr_t>(s); }
SEM_ID id_of(uintptr_t h) { return reinterpret_cast<SEM_ID>(h); }

// The slot of a handle that may be live, or -1.
inline int slot_of(uintptr_t h) {
  uintptr_t idx = h & 0xFFFF;
  if (idx == 0 || idx > static_cast<uintptr_t>(SEM_TABLE_SIZE) || (h >> 32) != 0) return -1;
  return static_cast<int>(idx - 1);
}
inline bool same_gen(uint64_t w, uintptr_t h) { return (w >> GEN_SHIFT) == ((h >> 16) & 0xFFFF); }
inline uint64_t payload(uint64_t w) { return (w & PAYLOAD_MASK) >> PAYLOAD_SHIFT; }
inline uint64_t owner_bits(const Tcb* t) { return reinterpret_cast<uintptr_t>(t) & PAYLOAD_MASK; }
inline Tcb* owner_of(uint64_t w) { return reinterpret_cast<Tcb*>(static_cast<uintptr_t>(w & PAYLOAD_MASK)); }
inline uint64_t with_payload(uint64_t w, uint64_t bits) { return (w & ~PAYLOAD_MASK) | bits; }

// The semaphore of a live id (and its state word's slot), or nullptr with errno set.
Sem* get_or_fail(SEM_ID id, int* slot = nullptr) {
  Sem* s = table().get(h_of(id));
  if (!s) errno = S_objLib_OBJ_ID_ERROR;
  if (slot) *slot = slot_of(h_of(id));
  return s;
}

SEM_ID create_locked(SEM_TYPE type, int options, int count) {
  auto s = std::make_unique<Sem>();
  s->type = type;
  s->options = options;
  s->waiters.priority_order = (options & SEM_Q_PRIORITY) != 0;
  s->waiters.lends = type == SEM_TYPE_MUTEX && (options & SEM_INVERSION_SAFE) != 0;
  uintptr_t h = table().add(std::move(s));
  if (!h) {
    errno = S_objLib_OBJ_NO_RESOURCES;
    return nullptr;
  }
  const uint64_t kind = type == SEM_TYPE_MUTEX ? MUTEX : (type == SEM_TYPE_BINARY ? BINARY : 0);
  const uint64_t gen = (h >> 16) & 0xFFFF;
  const size_t slot = (h & 0xFFFF) - 1; // issued by the table: always in range
  g_recursion[slot].store(0, std::memory_order_relaxed);
  g_word[slot].store((gen << GEN_SHIFT) | kind | (type == SEM_TYPE_MUTEX ? 0 : uint64_t(count) * ONE),
                           std::memory_order_release);
  return id_of(h);
}

SEM_ID create(SEM_TYPE type, int options, int count) {
  Lock lk(klock());
  return create_locked(type, options, count);
}

void destroy_locked(uintptr_t h) {
  Sem* s = table().get(h);
  if (!s) return;
  g_word[slot_of(h)].store(0, std::memory_order_release); // from now on every take and give fails
  wq_wake_all(&s->waiters, WakeReason::Deleted);
  lending_owner_set(&s->waiters, nullptr); // the owner keeps no pointer into a freed queue
  table().remove(h);
}

// A control block whose address does not fit the state word could not be named as an owner.
Tcb* owner_able(Tcb* me) {
  if (owner_bits(me) != reinterpret_cast<uintptr_t>(me)) {
    fprintf(stderr, "semaphores: a task's control block lies beyond 48-bit addresses\n");
    std::abort();
  }
  return me;
}

// Under the lock: once nobody waits any more (they timed out or were handed the semaphore),
// taking and giving go past the lock again.
void settle_locked(std::atomic<uint64_t>& word, Sem* s) {
  uint64_t w = word.load(std::memory_order_relaxed);
  if (!(w & SLOW) || s->waiters.head) return;
  lending_owner_set(&s->waiters, nullptr);
  word.store(w & ~SLOW, std::memory_order_release);
}

// semTake's path under the lock: contention, waiting, NO_WAIT refusals and bad ids.
[[gnu::noinline]] STATUS take_locked(SEM_ID id, _Vx_ticks_t timeout) {
  Tcb* me = self();
  Lock lk(klock());
  int slot = 0;
  Sem* s = get_or_fail(id, &slot);
  if (!s) return ERROR;
  if (s->type == SEM_TYPE_MUTEX) owner_able(me);
  std::atomic<uint64_t>& word = g_word[slot];
  for (;;) {
    uint64_t w = word.load(std::memory_order_acquire);
    if (w & MUTEX) {
      Tcb* owner = owner_of(w);
      if (owner == me) {
        g_recursion[slot].fetch_add(1, std::memory_order_relaxed);
        return OK;
      }
      if (!owner) {
        if (!word.compare_exchange_weak(w, with_payload(w, owner_bits(me)), std::memory_order_acquire)) continue;
        g_recursion[slot].store(1, std::memory_order_relaxed);
        return OK;
      }
    } else if (payload(w) > 0) {
      if (!word.compare_exchange_weak(w, w - ONE, std::memory_order_acquire)) continue;
      return OK;
    }
    if (timeout == NO_WAIT) {
      errno = S_objLib_OBJ_UNAVAILABLE;
      return ERROR;
    }
    if (w & SLOW) break;
    // From here on the owner's give comes through the lock and finds this task waiting.
    if (!word.compare_exchange_weak(w, w | SLOW, std::memory_order_acq_rel)) continue;
    if (w & MUTEX) lending_owner_set(&s->waiters, owner_of(w));
    break;
  }
  // An inversion-safe mutex's owner is lent this task's priority while it waits.
  WakeReason r = block(lk, me, &s->waiters, timeout);
  if (r != WakeReason::Deleted) {
    if (Sem* still = table().get(h_of(id))) settle_locked(word, still);
  }
  switch (r) {
    case WakeReason::Given: return OK; // the giver handed the count or ownership over
    case WakeReason::Timeout: errno = S_objLib_OBJ_TIMEOUT; return ERROR;
    default: errno = S_objLib_OBJ_DELETED; return ERROR;
  }
}

// semGive's path under the lock: hand-over to a waiter, refusals and bad ids.
[[gnu::noinline]] STATUS give_locked(SEM_ID id) {
  Tcb* me = self();
  Lock lk(klock());
  int slot = 0;
  Sem* s = get_or_fail(id, &slot);
  if (!s) return ERROR;
  for (std::atomic<uint64_t>& word = g_word[slot];;) {
    uint64_t w = word.load(std::memory_order_acquire);
    Tcb* next = wq_first(&s->waiters);
    if (w & MUTEX) {
      if (owner_of(w) != me) {
        errno = S_semLib_INVALID_OPERATION;
        return ERROR;
      }
      int depth = g_recursion[slot].load(std::memory_order_relaxed);
      if (depth > 1) {
        g_recursion[slot].store(depth - 1, std::memory_order_relaxed);
        return OK;
      }
      if (!(w & SLOW) || !next) {
        if (!word.compare_exchange_weak(w, with_payload(w, 0) & ~SLOW, std::memory_order_release)) continue;
        g_recursion[slot].store(0, std::memory_order_relaxed);
        if (w & SLOW) lending_owner_set(&s->waiters, nullptr);
        return OK;
      }
      // The next owner leaves the queue first: it inherits only from those still waiting,
      // and this task keeps what its other mutexes' waiters lend it.
      wake(next, WakeReason::Given);
      g_recursion[slot].store(1, std::memory_order_relaxed);
      const bool more = s->waiters.head != nullptr;
      word.store(with_payload(w, owner_bits(next)) & (more ? ~uint64_t{0} : ~SLOW), std::memory_order_release);
      lending_owner_set(&s->waiters, more ? next : nullptr);
      cpu_preempt(lk, me);
      return OK;
    }
    if ((w & SLOW) && next) {
      wake(next, WakeReason::Given); // the count goes straight to the waiter
      settle_locked(word, s);
      cpu_preempt(lk, me);
      return OK;
    }
    uint64_t want = w & ~SLOW;
    if (w & BINARY) {
      want = with_payload(want, ONE);
    } else if (payload(w) >= static_cast<uint64_t>(INT_MAX)) {
      errno = S_semLib_INVALID_OPERATION;
      return ERROR;
    } else {
      want += ONE;
    }
    if (!word.compare_exchange_weak(w, want, std::memory_order_release)) continue;
    return OK;
  }
}
}  // namespace
}  // namespace rtos

using namespace rtos;

SEM_ID semBCreate(int options, SEM_B_STATE initial) {
  if (initial != SEM_EMPTY && initial != SEM_FULL) {
    errno = S_semLib_INVALID_OPTION;
    return nullptr;
  }
  return create(SEM_TYPE_BINARY, options, initial == SEM_FULL ? 1 : 0);
}

SEM_ID semCCreate(int options, int initialCount) {
  if (initialCount < 0) {
    errno = S_semLib_INVALID_INITIAL_COUNT;
    return nullptr;
  }
  return create(SEM_TYPE_COUNTING, options, initialCount);
}

SEM_ID semMCreate(int options) {
  if ((options & SEM_INVERSION_SAFE) && !(options & SEM_Q_PRIORITY)) {
    errno = S_semLib_INVALID_OPTION;
    return nullptr;
  }
  return create(SEM_TYPE_MUTEX, options, 1);
}

STATUS semTake(SEM_ID id, _Vx_ticks_t timeout) {
  const uintptr_t h = h_of(id);
  const int slot = slot_of(h);
  if (slot >= 0) {
    std::atomic<uint64_t>& word = g_word[slot];
    uint64_t w = word.load(std::memory_order_acquire);
    if (same_gen(w, h)) {
      if (!(w & MUTEX)) {
        if (!(w & SLOW) && payload(w) > 0 && word.compare_exchange_strong(w, w - ONE, std::memory_order_acquire))
          return OK;
      } else {
        Tcb* me = self();
        if (owner_of(w) == me) {
          g_recursion[slot].fetch_add(1, std::memory_order_relaxed);
          return OK;
        }
        if ((w & (PAYLOAD_MASK | SLOW)) == 0 && owner_bits(me) == reinterpret_cast<uintptr_t>(me) &&
            word.compare_exchange_strong(w, with_payload(w, owner_bits(me)), std::memory_order_acquire)) {
          g_recursion[slot].store(1, std::memory_order_relaxed);
          return OK;
        }
      }
    }
  }
  return take_locked(id, timeout);
}

STATUS semGive(SEM_ID id) {
  const uintptr_t h = h_of(id);
  const int slot = slot_of(h);
  if (slot >= 0) {
    std::atomic<uint64_t>& word = g_word[slot];
    uint64_t w = word.load(std::memory_order_acquire);
    if (same_gen(w, h) && !(w & SLOW)) {
      if (!(w & MUTEX)) {
        if (w & BINARY) {
          if (payload(w) == 1 || word.compare_exchange_strong(w, with_payload(w, ONE), std::memory_order_release))
            return OK;
        } else if (payload(w) < static_cast<uint64_t>(INT_MAX) &&
                   word.compare_exchange_strong(w, w + ONE, std::memory_order_release)) {
          return OK;
        }
      } else if (owner_of(w) == self()) {
        std::atomic<int>& depth = g_recursion[slot];
        int d = depth.load(std::memory_order_relaxed);
        if (d > 1) {
          depth.store(d - 1, std::memory_order_relaxed);
          return OK;
        }
        depth.store(0, std::memory_order_relaxed);
        if (word.compare_exchange_strong(w, with_payload(w, 0), std::memory_order_release)) return OK;
        depth.store(d, std::memory_order_relaxed); // a waiter came meanwhile: the lock's path hands over
      }
    }
  }
  return give_locked(id);
}

STATUS semDelete(SEM_ID id) {
  Lock lk(klock());
  Sem* s = get_or_fail(id);
  if (!s) return ERROR;
  if (!s->name.empty()) names().erase(s->name);
  destroy_locked(h_of(id));
  return OK;
}

STATUS semInfoGet(SEM_ID id, SEM_INFO* info) {
  Lock lk(klock());
  Sem* s = get_or_fail(id);
  if (!s || !info) return ERROR;
  const uint64_t w = g_word[slot_of(h_of(id))].load(std::memory_order_acquire);
  info->type = s->type;
  info->options = s->options;
  info->count = s->type == SEM_TYPE_MUTEX ? (owner_of(w) ? 0 : 1) : static_cast<int>(payload(w));
  info->numTasks = s->waiters.count;
  info->owner = owner_of(w) && s->type == SEM_TYPE_MUTEX ? tcb_id(owner_of(w)) : 0;
  return OK;
}
SEM_ID semOpen(const char* name, SEM_TYPE type, int initState, int options, int mode, void*) {
  if (!name || !*name || type < SEM_TYPE_BINARY || type > SEM_TYPE_COUNTING) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  Lock lk(klock());
  bool create = false;
  auto same_type = [type](uintptr_t h) {
    Sem* s = table().get(h);
    return s && s->type == type;
  };
  if (uintptr_t h = name_open(names(), name, mode, &create, same_type)) return id_of(h);
  if (!create) return nullptr;
  int count = type == SEM_TYPE_MUTEX ? 1 : (type == SEM_TYPE_BINARY ? (initState ? 1 : 0) : initState);
  if (count < 0) {
    errno = S_semLib_INVALID_INITIAL_COUNT;
    return nullptr;
  }
  SEM_ID id = create_locked(type, options, count);
  if (!id) return nullptr;
  table().get(h_of(id))->name = name;
  name_created(names(), name, h_of(id), mode);
  return id;
}

STATUS semClose(SEM_ID id) {
  Lock lk(klock());
  Sem* s = get_or_fail(id);
  if (!s) return ERROR;
  int r = name_close(names(), s->name, h_of(id));
  if (r < 0) return ERROR;
  if (r > 0) destroy_locked(h_of(id));
  return OK;
}

STATUS semUnlink(const char* name) {
  Lock lk(klock());
  bool still_open = false;
  uintptr_t h = name_unlink(names(), name, &still_open);
  if (!h) return ERROR;
  if (Sem* s = table().get(h)) s->name.clear();
  if (!still_open) destroy_locked(h);
  return OK;
}
