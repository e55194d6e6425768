// What both masters' instance tasks share: making the task with its queue, and waiting for a message or an answer's time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos_types.h"
#include "task.h"

// One master's task settings and its function name for the log ("ccpmrTaskCreate").
struct ecumr_task_spec_t {
  const char* fname;
  const char* name_prefix;  // the task is this and the instance number
  int priority;
  size_t stack;
  int msgs;
  size_t msg_size;
};
// ecumr_task_create → 0, or -1 (logged): the queue, the start semaphore and the task, which
// runs entry(arg) and has given the semaphore when this returns.
int ecumr_task_create(const ecumr_task_spec_t& s, uint32_t instance, FUNCPTR entry, void* arg, MSG_Q_ID* q,
                      SEM_ID* start_sem);
// ecumr_task_wait → 1 a message is in buf, 0 the deadline passed (only while waiting), -1 a
// failed receive (logged with rx_text, "%#x" the error). Without waiting it waits without limit.
int ecumr_task_wait(MSG_Q_ID q, void* buf, size_t size, bool waiting, uint64_t deadline, const char* rx_text);
