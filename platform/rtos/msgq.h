// Message queues of our own (sized as the application needs, beyond the host's limits), plain and named.
#pragma once

#include <sys/types.h>

#include "rtos_types.h"

constexpr int MSGQ_TABLE_SIZE = 1024;
constexpr size_t MSGQ_MAX_BYTES = 64u << 20; // messages x length of one queue

// msgQCreate → a new queue, or nullptr (errno set).
MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
// msgQSend → OK, or ERROR: S_objLib_OBJ_UNAVAILABLE when full under NO_WAIT,
// S_objLib_OBJ_TIMEOUT, S_msgQLib_INVALID_MSG_LENGTH, S_objLib_OBJ_ID_ERROR.
// A task already waiting in msgQReceive gets the message directly.
STATUS msgQSend(MSG_Q_ID q, const void* buffer, UINT nBytes, _Vx_ticks_t timeout, int priority);
// msgQReceive → the message length (a longer message is cut to maxNBytes), or ERROR.
ssize_t msgQReceive(MSG_Q_ID q, void* buffer, UINT maxNBytes, _Vx_ticks_t timeout);
// msgQNumMsgs → messages waiting, or ERROR.
int msgQNumMsgs(MSG_Q_ID q);
// msgQDelete: waiting tasks return ERROR with S_objLib_OBJ_DELETED. → OK or ERROR.
STATUS msgQDelete(MSG_Q_ID q);

// Named queues: mode as for semOpen. An existing queue is returned whatever
// sizes the opener names. → the queue, or nullptr.
MSG_Q_ID msgQOpen(const char* name, int maxMsgs, int maxMsgLength, int options, int mode, void* context);
STATUS msgQClose(MSG_Q_ID q);
STATUS msgQUnlink(const char* name);

// msgq_request_reply: sends a request and waits for the reply on the same queue
// in one step, so the reply cannot be missed nor the request read back (the
// kernel side's shell front). timeout_ms counts host time. → the reply length,
// or ERROR.
ssize_t msgq_request_reply(MSG_Q_ID q, const void* req, UINT reqLen, void* reply, UINT replyMax, int timeout_ms);

struct MSG_Q_STATS {
  int maxMsgs;
  int maxMsgLength;
  int numMsgs;
  int sendersPending;
  int receiversPending;
  uint64_t received; // messages handed out since creation
};
// msgq_stats → OK or ERROR.
STATUS msgq_stats(MSG_Q_ID q, MSG_Q_STATS* out);
