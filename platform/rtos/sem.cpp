// Semaphores: binary, counting and recursive mutexes with priority lending; named ones by name.
#include "sem.h"

#include <cerrno>
#include <climits>

#include "objtable.h"
#include "rtos_sched.h"

namespace rtos {
namespace {
struct Sem {
  SEM_TYPE type = SEM_TYPE_BINARY;
  int options = 0;
  int count = 0;
  Tcb* owner = nullptr;
  int recursion = 0;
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

uintptr_t h_of(SEM_ID s) { return reinterpret_cast<uintptr_t>(s); }
SEM_ID id_of(uintptr_t h) { return reinterpret_cast<SEM_ID>(h); }

Sem* get_or_fail(SEM_ID id) {
  Sem* s = table().get(h_of(id));
  if (!s) errno = S_objLib_OBJ_ID_ERROR;
  return s;
}

SEM_ID create_locked(SEM_TYPE type, int options, int count) {
  auto s = std::make_unique<Sem>();
  s->type = type;
  s->options = options;
  s->count = count;
  s->waiters.priority_order = (options & SEM_Q_PRIORITY) != 0;
  s->waiters.lends = type == SEM_TYPE_MUTEX && (options & SEM_INVERSION_SAFE) != 0;
  uintptr_t h = table().add(std::move(s));
  if (!h) {
    errno = S_objLib_OBJ_NO_RESOURCES;
    return nullptr;
  }
  return id_of(h);
}

SEM_ID create(SEM_TYPE type, int options, int count) {
  Lock lk(klock());
  return create_locked(type, options, count);
}

void destroy_locked(uintptr_t h) {
  Sem* s = table().get(h);
  if (!s) return;
  wq_wake_all(&s->waiters, WakeReason::Deleted);
  lending_owner_set(&s->waiters, nullptr); // the owner keeps no pointer into a freed queue
  table().remove(h);
}

void owner_set(Sem* s, Tcb* owner) {
  s->owner = owner;
  s->recursion = owner ? 1 : 0;
  lending_owner_set(&s->waiters, owner);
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
  Tcb* me = self();
  Lock lk(klock());
  Sem* s = get_or_fail(id);
  if (!s) return ERROR;
  if (s->type == SEM_TYPE_MUTEX) {
    if (!s->owner) {
      owner_set(s, me);
      return OK;
    }
    if (s->owner == me) {
      s->recursion++;
      return OK;
    }
  } else if (s->count > 0) {
    s->count--;
    return OK;
  }
  if (timeout == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  // An inversion-safe mutex's owner is lent this task's priority while it waits.
  switch (block(lk, me, &s->waiters, timeout)) {
    case WakeReason::Given: return OK; // the giver handed the count or ownership over
    case WakeReason::Timeout: errno = S_objLib_OBJ_TIMEOUT; return ERROR;
    default: errno = S_objLib_OBJ_DELETED; return ERROR;
  }
}

STATUS semGive(SEM_ID id) {
  Tcb* me = self();
  Lock lk(klock());
  Sem* s = get_or_fail(id);
  if (!s) return ERROR;
  Tcb* next = wq_first(&s->waiters);
  switch (s->type) {
    case SEM_TYPE_MUTEX:
      if (s->owner != me) {
        errno = S_semLib_INVALID_OPERATION;
        return ERROR;
      }
      if (--s->recursion > 0) return OK;
      // The next owner leaves the queue first: it inherits only from those still waiting,
      // and this task keeps what its other mutexes' waiters lend it.
      if (next) wake(next, WakeReason::Given);
      owner_set(s, next);
      if (next) cpu_preempt(lk, me);
      return OK;
    case SEM_TYPE_BINARY:
      if (next) {
        wake(next, WakeReason::Given);
        cpu_preempt(lk, me);
      } else {
        s->count = 1;
      }
      return OK;
    case SEM_TYPE_COUNTING:
      if (next) {
        wake(next, WakeReason::Given);
        cpu_preempt(lk, me);
      } else if (s->count == INT_MAX) {
        errno = S_semLib_INVALID_OPERATION;
        return ERROR;
      } else {
        s->count++;
      }
      return OK;
  }
  return ERROR;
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
  info->type = s->type;
  info->options = s->options;
  info->count = s->type == SEM_TYPE_MUTEX ? (s->owner ? 0 : 1) : s->count;
  info->numTasks = s->waiters.count;
  info->owner = s->owner ? tcb_id(s->owner) : 0;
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
