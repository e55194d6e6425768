// Binary, counting and mutex semaphores, named semaphores shared by name inside the process.
#pragma once

#include "rtos_types.h"

enum SEM_B_STATE { SEM_EMPTY = 0, SEM_FULL = 1 };
enum SEM_TYPE { SEM_TYPE_BINARY = 0, SEM_TYPE_MUTEX = 1, SEM_TYPE_COUNTING = 2 };

constexpr int SEM_TABLE_SIZE = 4096;

// semBCreate / semCCreate / semMCreate → a new semaphore, or nullptr (errno set).
SEM_ID semBCreate(int options, SEM_B_STATE initial);
SEM_ID semCCreate(int options, int initialCount);
// Mutexes are recursive for their owner; SEM_INVERSION_SAFE lends the owner the
// priority of its highest waiter.
SEM_ID semMCreate(int options);
// semTake → OK, or ERROR with S_objLib_OBJ_UNAVAILABLE (NO_WAIT), S_objLib_OBJ_TIMEOUT,
// S_objLib_OBJ_DELETED or S_objLib_OBJ_ID_ERROR.
STATUS semTake(SEM_ID sem, _Vx_ticks_t timeout);
// semGive → OK, or ERROR (invalid id; mutex not owned by the caller).
STATUS semGive(SEM_ID sem);
// semDelete: waiting tasks return ERROR with S_objLib_OBJ_DELETED. → OK or ERROR.
STATUS semDelete(SEM_ID sem);

struct SEM_INFO {
  SEM_TYPE type;
  int options;
  int count;        // binary and counting: the count; mutex: 1 when free, 0 when owned
  int numTasks;     // tasks pending on the semaphore
  TASK_ID owner;    // mutex owner or 0
};
// semInfoGet → OK or ERROR.
STATUS semInfoGet(SEM_ID sem, SEM_INFO* info);

// Named semaphores. mode: 0 opens an existing one; OM_CREATE creates it when
// missing (with OM_EXCL: fails when it exists). initState is the binary state or
// the initial count. → the semaphore, or nullptr (S_objLib_OBJ_NOT_FOUND,
// S_objLib_OBJ_NAME_CLASH for an existing name of another type or with OM_EXCL).
SEM_ID semOpen(const char* name, SEM_TYPE type, int initState, int options, int mode, void* context);
// semClose: drops this opener's reference. → OK or ERROR.
STATUS semClose(SEM_ID sem);
// semUnlink: removes the name; the object lives on while open. → OK or ERROR.
STATUS semUnlink(const char* name);
