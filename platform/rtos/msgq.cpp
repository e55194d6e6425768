// Message queues: preallocated rings, direct hand-over to waiting receivers, blocked senders queued.
#include "msgq.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "objtable.h"
#include "rtos_sched.h"

namespace rtos {
namespace {
// Passes messages between tasks by copying, with every queue operation under klock(). A send goes
// first to a waiting receiver's buffer, then to a free ring slot; with neither, msgQSend blocks
// and leaves its buffer in its Tcb. A receive takes the ring's oldest message, then lets a blocked
// sender's message into the freed slot. Blocked tasks learn the outcome from the WakeReason that
// block returns. Ids are table handles, so a stale one fails with errno set, and names() maps
// names to the same handles for open, close and unlink.
struct MsgQ {
  int max_msgs = 0;
  int max_len = 0;
  int options = 0;
  std::vector<char> ring;
  std::vector<uint32_t> lens;
  int head = 0;  // oldest message
  int count = 0;
  WaitQueue receivers;
  WaitQueue senders;
  uint64_t received = 0;
  std::string name;

  char* slot(int i) { return ring.data() + static_cast<size_t>(i) * static_cast<size_t>(max_len); }
  void put(const void* buf, size_t n, bool urgent) {
    int i;
    if (urgent) {
      // Steps head back one slot so this message is read next; adding max_msgs keeps the remainder
      // from going negative. With 4 slots and head 0 it goes to slot 3. Callers check count <
      // max_msgs first: in a full ring this slot holds the newest message.
      head = (head + max_msgs - 1) % max_msgs;
      i = head;
    } else {
      // With 4 slots, head 3 and count 2, slots 3 and 0 are in use and the message goes to slot 1.
      i = (head + count) % max_msgs;
    }
    // An empty message may come with a null buffer, which memcpy must not be given.
    if (n) memcpy(slot(i), buf, n);
    lens[i] = static_cast<uint32_t>(n);
    count++;
  }
  // Needs count > 0. A message longer than cap is cut, and its remainder is lost because the slot
  // is released either way.
  size_t take(void* buf, size_t cap) {
    size_t n = lens[head];
    size_t c = n < cap ? n : cap;
    if (c) memcpy(buf, slot(head), c);
    head = (head + 1) % max_msgs;
    count--;
    received++;
    return c;
  }
};

ObjTable<MsgQ, MSGQ_TABLE_SIZE>& table() {
  static auto* t = new ObjTable<MsgQ, MSGQ_TABLE_SIZE>; // outlives exiting tasks
  return *t;
}
NameMap& names() {
  static auto* n = new NameMap;
  return *n;
}
uintptr_t h_of(MSG_Q_ID q) { return reinterpret_cast<uintptr_t>(q); }
MSG_Q_ID id_of(uintptr_t h) { return reinterpret_cast<MSG_Q_ID>(h); }

MsgQ* get_or_fail(MSG_Q_ID id) {
  MsgQ* q = table().get(h_of(id));
  if (!q) errno = S_objLib_OBJ_ID_ERROR;
  return q;
}

bool sizes_ok(int maxMsgs, int maxMsgLength) {
  // The casts come before the product, so two large ints cannot overflow. Length 0 is allowed:
  // such a queue carries only the arrival of messages.
  return maxMsgs > 0 && maxMsgLength >= 0 &&
         static_cast<size_t>(maxMsgs) * static_cast<size_t>(maxMsgLength) <= MSGQ_MAX_BYTES;
}

MSG_Q_ID create_locked(int maxMsgs, int maxMsgLength, int options) {
  if (!sizes_ok(maxMsgs, maxMsgLength)) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return nullptr;
  }
  auto q = std::make_unique<MsgQ>();
  q->max_msgs = maxMsgs;
  q->max_len = maxMsgLength;
  q->options = options;
  q->ring.resize(static_cast<size_t>(maxMsgs) * static_cast<size_t>(maxMsgLength));
  q->lens.resize(static_cast<size_t>(maxMsgs));
  q->receivers.priority_order = q->senders.priority_order = (options & MSG_Q_PRIORITY) != 0;
  uintptr_t h = table().add(std::move(q));
  if (!h) {
    errno = S_objLib_OBJ_NO_RESOURCES;
    return nullptr;
  }
  return id_of(h);
}

void destroy_locked(uintptr_t h) {
  MsgQ* q = table().get(h);
  if (!q) return;
  // The wait queues are members of the MsgQ, so their tasks are woken before remove frees it. A
  // task woken this way does not touch q after block returns.
  wq_wake_all(&q->receivers, WakeReason::Deleted);
  wq_wake_all(&q->senders, WakeReason::Deleted);
  table().remove(h);
}

// A slot just freed lets the first blocked sender's message in.
void admit_sender(MsgQ* q) {
  Tcb* s = wq_first(&q->senders);
  if (!s || q->count >= q->max_msgs) return;
  // The sender is still blocked in its call, so the buffer its Tcb points to is still there to
  // copy from.
  q->put(s->send_buf, s->send_len, s->send_urgent);
  wake(s, WakeReason::Given);
}
}  // namespace
}  // namespace rtos

using namespace rtos;

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options) {
  Lock lk(klock());
  return create_locked(maxMsgs, maxMsgLength, options);
}

STATUS msgQSend(MSG_Q_ID id, const void* buffer, UINT nBytes, _Vx_ticks_t timeout, int priority) {
  Tcb* me = self();
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q) return ERROR;
  if (nBytes > static_cast<UINT>(q->max_len) || (!buffer && nBytes)) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  // Waiting receivers come before the ring even when it holds messages. That is how a server's
  // reply reaches a task in msgq_request_reply whose own request may still be queued.
  if (Tcb* r = wq_first(&q->receivers)) {
    size_t c = nBytes < r->xfer_cap ? nBytes : r->xfer_cap;
    if (c) memcpy(r->xfer_buf, buffer, c);
    r->xfer_len = c;
    // This message bypasses take(), which counts the others.
    q->received++;
    wake(r, WakeReason::Given);
    cpu_preempt(lk, me);
    return OK;
  }
  if (q->count < q->max_msgs) {
    q->put(buffer, nBytes, priority == MSG_PRI_URGENT);
    return OK;
  }
  if (timeout == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  // Only the pointer is stored; admit_sender copies the message later and wakes this task with
  // Given, so nothing is left to do then.
  me->send_buf = buffer;
  me->send_len = nBytes;
  me->send_urgent = priority == MSG_PRI_URGENT;
  switch (block(lk, me, &q->senders, timeout)) {
    case WakeReason::Given: return OK;
    case WakeReason::Timeout: errno = S_objLib_OBJ_TIMEOUT; return ERROR;
    default: errno = S_objLib_OBJ_DELETED; return ERROR;
  }
}

ssize_t msgQReceive(MSG_Q_ID id, void* buffer, UINT maxNBytes, _Vx_ticks_t timeout) {
  Tcb* me = self();
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q) return ERROR;
  if (!buffer && maxNBytes) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  if (q->count > 0) {
    size_t n = q->take(buffer, maxNBytes);
    // Comes after take(), as admit_sender needs a free slot.
    admit_sender(q);
    cpu_preempt(lk, me);
    return static_cast<ssize_t>(n);
  }
  if (timeout == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  // Set before blocking, because the sender copies into this buffer and sets xfer_len while this
  // task waits.
  me->xfer_buf = buffer;
  me->xfer_cap = maxNBytes;
  me->xfer_len = 0;
  switch (block(lk, me, &q->receivers, timeout)) {
    case WakeReason::Given: return static_cast<ssize_t>(me->xfer_len);
    case WakeReason::Timeout: errno = S_objLib_OBJ_TIMEOUT; return ERROR;
    default: errno = S_objLib_OBJ_DELETED; return ERROR;
  }
}

int msgQNumMsgs(MSG_Q_ID id) {
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  return q ? q->count : ERROR;
}

STATUS msgQDelete(MSG_Q_ID id) {
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q) return ERROR;
  // Done while q still exists, since the name is stored in it. A left-over entry would hand later
  // openers a stale handle.
  if (!q->name.empty()) names().erase(q->name);
  destroy_locked(h_of(id));
  return OK;
}

MSG_Q_ID msgQOpen(const char* name, int maxMsgs, int maxMsgLength, int options, int mode, void*) {
  if (!name || !*name) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  Lock lk(klock());
  bool create = false;
  // This map holds only queues, so any entry fits. With no handle and create false, name_open has
  // already set errno.
  if (uintptr_t h = name_open(names(), name, mode, &create, [](uintptr_t) { return true; })) return id_of(h);
  if (!create) return nullptr;
  MSG_Q_ID id = create_locked(maxMsgs, maxMsgLength, options);
  if (!id) return nullptr;
  table().get(h_of(id))->name = name;
  name_created(names(), name, h_of(id), mode);
  return id;
}

STATUS msgQClose(MSG_Q_ID id) {
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q) return ERROR;
  int r = name_close(names(), q->name, h_of(id));
  if (r < 0) return ERROR;
  // A result of 0 keeps the queue, even with no opener left, unless it was created with
  // OM_DELETE_ON_LAST_CLOSE.
  if (r > 0) destroy_locked(h_of(id));
  return OK;
}

STATUS msgQUnlink(const char* name) {
  Lock lk(klock());
  bool still_open = false;
  uintptr_t h = name_unlink(names(), name, &still_open);
  if (!h) return ERROR;
  // Otherwise a later msgQDelete of this queue would erase the entry of a new queue that has taken
  // the same name.
  if (MsgQ* q = table().get(h)) q->name.clear();
  if (!still_open) destroy_locked(h);
  return OK;
}

STATUS msgq_stats(MSG_Q_ID id, MSG_Q_STATS* out) {
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q || !out) return ERROR;
  *out = MSG_Q_STATS{q->max_msgs, q->max_len, q->count, q->senders.count, q->receivers.count, q->received};
  return OK;
}

ssize_t msgq_request_reply(MSG_Q_ID id, const void* req, UINT reqLen, void* reply, UINT replyMax, int timeout_ms) {
  Tcb* me = self();
  // Taken before the lock, so time spent waiting for klock() counts towards timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Lock lk(klock());
  MsgQ* q = get_or_fail(id);
  if (!q) return ERROR;
  if (reqLen > static_cast<UINT>(q->max_len) || !req || !reply) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  if (Tcb* r = wq_first(&q->receivers)) {
    size_t c = reqLen < r->xfer_cap ? reqLen : r->xfer_cap;
    memcpy(r->xfer_buf, req, c);
    r->xfer_len = c;
    q->received++;
    // The lock stays held from here until this task waits as a receiver, so the server cannot send
    // its reply before there is someone to take it.
    wake(r, WakeReason::Given);
  } else if (q->count < q->max_msgs) {
    q->put(req, reqLen, false);
  } else {
    // A full queue fails at once; this call does not queue as a sender.
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  // Waiting as a receiver even while the request still sits in the queue: the
  // server takes it from there and its reply comes straight to us.
  me->xfer_buf = reply;
  me->xfer_cap = replyMax;
  me->xfer_len = 0;
  switch (block_until(lk, me, &q->receivers, deadline)) {
    case WakeReason::Given: return static_cast<ssize_t>(me->xfer_len);
    case WakeReason::Timeout:
      errno = S_objLib_OBJ_TIMEOUT;
      return ERROR;
    default:
      errno = S_objLib_OBJ_DELETED;
      return ERROR;
  }
}
