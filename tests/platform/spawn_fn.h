// Tasks that run a lambda, for the platform layer's tests.
#pragma once

#include "rtos.h"

// Spawns a task running (*fn)(); fn must outlive it, and the caller waits for it with task_join.
template <typename F>
TASK_ID spawn_fn(const char* name, int prio, F* fn) {
  return taskSpawn(name, prio, 0, 65536,
                   [](long a, long, long, long, long, long, long, long, long, long) -> long {
                     (*reinterpret_cast<F*>(a))();
                     return 0;
                   },
                   reinterpret_cast<long>(fn));
}
