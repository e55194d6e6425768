// Test helper: runs a piece of a test inside a named task of the RTOS layer and waits for it.
#pragma once

#include <functional>

#include "task.h"

// in_task → true when the task ran fn to its end within the time limit (real time).
inline bool in_task(const char* name, std::function<void()> fn, int priority = 100, int timeout_ms = 10000) {
  auto entry = [](long p, long, long, long, long, long, long, long, long, long) -> long {
    (*reinterpret_cast<std::function<void()>*>(p))();
    return 0;
  };
  TASK_ID t = taskSpawn(name, priority, 0, 0, entry, reinterpret_cast<long>(&fn));
  return t != TASK_ID_ERROR && task_join(t, timeout_ms) == OK;
}
