// Basic types, result codes and error numbers shared by every call of the RTOS layer.
#pragma once

#include <cstddef>
#include <cstdint>

using STATUS = int;
constexpr STATUS OK = 0;
constexpr STATUS ERROR = -1;

using BOOL = int;
using UINT = unsigned int;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using INT32 = int32_t;

// Time-outs are counted in base ticks (1 ms each, see sysClkRateGet()).
using _Vx_ticks_t = int;
constexpr _Vx_ticks_t WAIT_FOREVER = -1;
constexpr _Vx_ticks_t NO_WAIT = 0;

// Object ids are opaque handles checked against the layer's tables on every
// call; a stale or made-up id is refused, never dereferenced.
using TASK_ID = intptr_t;
constexpr TASK_ID TASK_ID_ERROR = -1;
struct rtos_sem_handle;
using SEM_ID = rtos_sem_handle*;
struct rtos_msgq_handle;
using MSG_Q_ID = rtos_msgq_handle*;

// Error numbers of the layer (set in errno, read with errnoGet()).
constexpr int M_objLib = 61 << 16;
constexpr int S_objLib_OBJ_ID_ERROR = M_objLib | 1;
constexpr int S_objLib_OBJ_UNAVAILABLE = M_objLib | 2;
constexpr int S_objLib_OBJ_DELETED = M_objLib | 3;
constexpr int S_objLib_OBJ_TIMEOUT = M_objLib | 4;
constexpr int S_objLib_OBJ_NAME_CLASH = M_objLib | 5;
constexpr int S_objLib_OBJ_NOT_FOUND = M_objLib | 6;
constexpr int S_objLib_OBJ_OPERATION_UNSUPPORTED = M_objLib | 7;
constexpr int S_objLib_OBJ_NO_RESOURCES = M_objLib | 8;
constexpr int M_semLib = 22 << 16;
constexpr int S_semLib_INVALID_OPTION = M_semLib | 101;
constexpr int S_semLib_INVALID_OPERATION = M_semLib | 104;
constexpr int S_semLib_INVALID_INITIAL_COUNT = M_semLib | 105;
constexpr int M_msgQLib = 65 << 16;
constexpr int S_msgQLib_INVALID_MSG_LENGTH = M_msgQLib | 1;
constexpr int S_msgQLib_INVALID_QUEUE_TYPE = M_msgQLib | 4;
constexpr int M_taskLib = 3 << 16;
constexpr int S_taskLib_NAME_NOT_FOUND = M_taskLib | 101;
constexpr int S_taskLib_ILLEGAL_PRIORITY = M_taskLib | 102;
constexpr int S_taskLib_ILLEGAL_OPERATION = M_taskLib | 104;
constexpr int S_taskLib_TOO_MANY_TASKS = M_taskLib | 105;
constexpr int M_iosLib = 12 << 16;
constexpr int S_iosLib_DEVICE_NOT_FOUND = M_iosLib | 1;
constexpr int S_iosLib_DUPLICATE_DEVICE_NAME = M_iosLib | 2;
constexpr int M_eventLib = 72 << 16;
constexpr int S_eventLib_TIMEOUT = M_eventLib | 1;
constexpr int S_eventLib_NOT_ALL_EVENTS = M_eventLib | 2;

// Options of objects that queue waiting tasks.
constexpr int SEM_Q_FIFO = 0x00;
constexpr int SEM_Q_PRIORITY = 0x01;
constexpr int SEM_DELETE_SAFE = 0x04;
constexpr int SEM_INVERSION_SAFE = 0x08;
constexpr int MSG_Q_FIFO = 0x00;
constexpr int MSG_Q_PRIORITY = 0x01;
constexpr int MSG_PRI_NORMAL = 0;
constexpr int MSG_PRI_URGENT = 1;

// Open modes of named objects.
constexpr int OM_CREATE = 0x10000000;
constexpr int OM_EXCL = 0x20000000;
constexpr int OM_DELETE_ON_LAST_CLOSE = 0x40000000;

// Task options (accepted; floating point is always available on this host).
constexpr int VX_FP_TASK = 0x0008;
constexpr int VX_NO_STACK_FILL = 0x0100;
