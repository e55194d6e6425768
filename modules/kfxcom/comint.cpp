// Command queue, sending by route, the command task r_Comint and the command error memory.
#include "comint.h"

#include <cstring>

#include "appman.h"
#include "clock.h"
#include "errno_text.h"
#include "msgq.h"
#include "routing.h"
#include "kfxcom_config.h"
#include "syslog.h"
#include "task.h"

// Queues command messages for one task, which serves those addressed to the own pid and passes the
// others on by route. A sender's message goes into that queue or straight to a transport,
// depending on its destination and the async argument. Messages from the network enter by a
// separate path that checks their length and keeps where they came from. A ring of error entries
// holds the code and header of failures beside a running counter. The queue must exist before
// anything is sent, and the task serves nothing until comint_status is true.
std::atomic<bool> comint_status{false};
comint_err_entry_t comint_err_mem[COMINT_ERR_MEM_SIZE];
std::atomic<uint32_t> comint_error_ctr{0};

namespace {
// A queue element: where the message arrived, then the message; only the header and the
// announced payload are copied in.
struct comint_elem_t {
  ci_arrival_t arrival;
  ci_msg_t msg;
};
constexpr size_t ELEM_HEAD = offsetof(comint_elem_t, msg);
static_assert(ELEM_HEAD == sizeof(ci_arrival_t) && sizeof(comint_elem_t) == ELEM_HEAD + CI_MSG_SIZE);

std::atomic<MSG_Q_ID> msgQ_comint{nullptr};
std::atomic<const ci_transport_t*> g_transport{nullptr};
std::atomic<bool> g_queue_refusing{false}; // set on the first refusal of an episode

// The caller must have checked len against CI_MAX_PAYLOAD; the copy below relies on it.
int queue_elem(const ci_msg_t& msg, size_t len, const ci_arrival_t& arrival) {
  comint_elem_t e;
  e.arrival = arrival;
  std::memcpy(e.msg.bytes, msg.bytes, CI_HEADER_SIZE + len);
  // Does not wait on a full queue: the command task also sends through here and is the queue's
  // reader, so waiting would block it on itself. A 4-byte payload makes an element of 8 + 20 + 4 =
  // 32 bytes.
  STATUS st = msgQSend(msgQ_comint.load(std::memory_order_acquire), &e,
                       static_cast<UINT>(ELEM_HEAD + CI_HEADER_SIZE + len), NO_WAIT, MSG_PRI_NORMAL);
  if (st != OK) {
    // The exchange returns the old value, so only the first refusal of a run is logged, and
    // likewise only the first success after it.
    if (!g_queue_refusing.exchange(true))
      syslogx(KFX_LOG_WARN, "Sending CI msg 0x%X to comint task failed, %X->%X, Q status %X, Q Err %X",
              ci_cmd(msg), ci_src(msg), ci_dst(msg), static_cast<unsigned>(st), 1u);
    return 0;
  }
  if (g_queue_refusing.exchange(false))
    syslogx(KFX_LOG_INFO, "Sending CI msg 0x%X to comint task back alive, %X->%X", ci_cmd(msg), ci_src(msg),
            ci_dst(msg));
  return 1;
}

uint16_t put_eth(const ci_msg_t& msg) {
  const ci_transport_t* t = g_transport.load(std::memory_order_acquire);
  return t != nullptr && t->put_eth != nullptr ? t->put_eth(&msg) : 0;
}

uint16_t put_locSock(const ci_msg_t& msg) {
  const ci_transport_t* t = g_transport.load(std::memory_order_acquire);
  return t != nullptr && t->put_locSock != nullptr ? t->put_locSock(&msg) : 0;
}

uint16_t send_cmd(const ci_msg_t& msg, uint16_t async, uint16_t& err) {
  err = CI_ERR_SEND;
  if (ci_length(msg) > CI_MAX_PAYLOAD) return 0;
  uint16_t dst = ci_dst(msg);
  // With async 1 a message for another pid is queued too; the command task later forwards it with
  // async 0, which takes the routes below.
  if (dst == app_pid || async == 1) return static_cast<uint16_t>(comint_queue_cmd(&msg));
  if (dst == PID_BROADCAST) {
    if (put_eth(msg) != 1) return 0;
    // The sender's own unit receives every broadcast it sends, from the command queue.
    ci_msg_t own;
    std::memcpy(own.bytes, msg.bytes, CI_HEADER_SIZE + ci_length(msg));
    // Readdressed to the own pid, or the command task would take the copy for a message to forward
    // and broadcast it again, without end.
    ci_set_dst(own, app_pid);
    return static_cast<uint16_t>(comint_queue_cmd(&own));
  }
  switch (routing_get_next(dst).type) {
  case ROUTE_TYPE_ETHERNET: return put_eth(msg);
  case ROUTE_TYPE_LOCAL_SOCKET: return put_locSock(msg);
  default: err = CI_ERR_NO_ROUTE; return 0;
  }
}

// The element the task receives into, reused for every message; handlers reply from it.
comint_elem_t g_rx;

long Comint_Task(long, long, long, long, long, long, long, long, long, long) {
  while (!comint_status.load(std::memory_order_acquire)) (void)taskDelay(sysClkRateGet() / COMINT_GATE_POLLS_PER_S);
  MSG_Q_ID q = msgQ_comint.load(std::memory_order_acquire);
  int max_seen = 0;
  for (;;) {
    ssize_t n = msgQReceive(q, &g_rx, sizeof g_rx, WAIT_FOREVER);
    // Anything shorter than the arrival record and a message header is an error. Deletion of the
    // queue ends the task; after other failures it goes on receiving.
    if (n < static_cast<ssize_t>(ELEM_HEAD + CI_HEADER_SIZE)) {
      if (n == ERROR && errnoGet() == S_objLib_OBJ_DELETED) return 0;
      syslogx(KFX_LOG_ERR, "Comint_Task: msgQReceive() result: %s", errno_text(errnoGet()));
      continue;
    }
    int waiting = msgQNumMsgs(q);
    // Logs only on a new maximum, so a queue that stays equally full is reported once.
    if (waiting > max_seen) {
      max_seen = waiting;
      if (max_seen > COMINT_FILL_LOG_ABOVE)
        syslogx(KFX_LOG_DEBUG, "Comint_Task: msgQ_comint() filled upto: %d of %d", max_seen, COMINT_QUEUE_MSGS);
    }
    // Forwarding passes async 0, because 1 would put the message back into this same queue.
    if (ci_dst(g_rx.msg) == app_pid)
      ci_serve_command(&g_rx.msg, &g_rx.arrival);
    else if (comint_put_cmd(&g_rx.msg, 0) != 1)
      (void)comint_error(CI_ERR_FORWARD, &g_rx.msg);
  }
}
} // namespace

void comint_set_transport(const ci_transport_t* t) { g_transport.store(t, std::memory_order_release); }

void comint_ini() {
  if (msgQ_comint.load() != nullptr) return;
  MSG_Q_ID q = msgQCreate(COMINT_QUEUE_MSGS, static_cast<int>(sizeof(comint_elem_t)), MSG_Q_PRIORITY);
  if (q == nullptr) {
    syslogx(KFX_LOG_CRIT, "comint_ini(): Failed to create message queue");
    return;
  }
  // Published before the spawn so that the new task finds the handle.
  msgQ_comint.store(q, std::memory_order_release);
  if (taskSpawn("r_Comint", COMINT_TASK_PRIORITY, VX_FP_TASK, COMINT_TASK_STACK, Comint_Task) == TASK_ID_ERROR)
    syslogx(KFX_LOG_CRIT, "comint_ini(): Failed to start Comint_Task");
}

// Records a failure with the code send_cmd chose, and turns any result other than 1, including a
// transport's own, into 0.
uint16_t comint_put_cmd(const ci_msg_t* msg, uint16_t async) {
  if (msg == nullptr) return 0;
  uint16_t err = CI_ERR_SEND;
  uint16_t r = send_cmd(*msg, async, err);
  if (r != 1) (void)comint_error(err, msg);
  return r == 1 ? 1 : 0;
}

// Marks the message as a local arrival and records no error itself; that is left to the caller.
int comint_queue_cmd(const ci_msg_t* msg) {
  if (msg == nullptr || ci_length(*msg) > CI_MAX_PAYLOAD) return 0;
  return queue_elem(*msg, ci_length(*msg), ci_arrival_t{});
}

int comint_queue_arrived(const uint8_t* bytes, size_t n, const ci_arrival_t& arrival) {
  if (bytes == nullptr || n < CI_HEADER_SIZE) return 0;
  ci_msg_t msg;
  // The header is copied first so that the length can be read and a rejected message still leaves
  // its header in the error memory.
  std::memcpy(msg.bytes, bytes, CI_HEADER_SIZE);
  size_t len = ci_length(msg);
  // The announced payload must have arrived whole: length 10 needs n of at least 30. Bytes beyond
  // that are ignored.
  if (len > CI_MAX_PAYLOAD || CI_HEADER_SIZE + len > n) {
    (void)comint_error(CI_ERR_SEND, &msg);
    return 0;
  }
  std::memcpy(msg.payload(), bytes + CI_HEADER_SIZE, len);
  if (queue_elem(msg, len, arrival) == 1) return 1;
  (void)comint_error(CI_ERR_SEND, &msg);
  return 0;
}

bool ci_source_matches_arrival(const ci_msg_t& msg, const ci_arrival_t& a) {
  uint16_t src = ci_src(msg);
  switch (a.kind) {
  case CI_ARRIVAL_LOCAL: return src == app_pid;
  case CI_ARRIVAL_CHANNEL: return src == a.pid && src < PID_COUNT;
  case CI_ARRIVAL_MULTICAST: {
    // A multicast sender is matched by the Ethernet route to its claimed source. The test for
    // address 0 keeps a route without an address from matching an arrival without one.
    route_entry_t r = routing_get_next(src);
    return src < PID_COUNT && src != app_pid && r.type == ROUTE_TYPE_ETHERNET && r.address != 0 &&
           r.address == a.ipv4;
  }
  default: return false;
  }
}

// Resets only the counter; old entries stay until new ones overwrite them from slot 0.
void comint_error_ini() { comint_error_ctr.store(0); }

uint32_t comint_error(uint16_t code, const ci_msg_t* msg) {
  // The atomic increment gives concurrent callers different numbers. The mask wraps them into the
  // ring and needs a power of two as size: with 16 slots, number 17 would land in slot 1.
  uint32_t n = comint_error_ctr.fetch_add(1, std::memory_order_relaxed);
  comint_err_entry_t& e = comint_err_mem[n & (COMINT_ERR_MEM_SIZE - 1)];
  // Any task may record; each byte is stored whole so that concurrent writers of one slot
  // leave a mixed entry at worst.
  std::atomic_ref<uint16_t>(e.code).store(code, std::memory_order_relaxed);
  // Without a message the header is zeroed, so nothing of the slot's previous entry remains.
  for (size_t i = 0; i < sizeof e.header; i++)
    std::atomic_ref<uint8_t>(e.header[i]).store(msg != nullptr ? msg->bytes[i] : 0, std::memory_order_relaxed);
  return n + 1;
}
