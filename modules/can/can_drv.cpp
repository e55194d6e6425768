// The CAN driver interface: controller set-up, the registration tables, sending by handle and the 1 ms receive poll.
#include "can_drv.h"

#include <cstdio>

#include "appman.h"
#include "msgq.h"
#include "sem.h"
#include "seram_layout.h"
#include "syslog.h"

// Puts two fixed registration tables in front of the platform's CAN system calls. A receive
// registration fills the next rxReqMem entry and gives its index to the driver; canPoll_1ms takes
// that index out of a queued record to find the callback. A transmit registration stays inside the
// process: canTxMsg looks its handle up in txMsgInfo and passes the stored frame settings on with
// the payload. RtpManUsrCan_Init has to run before the first registration, because it empties both
// tables and creates the lock.
static_assert(sizeof(can_NodeState) == CAN_INTERFACES && sizeof(can_ReceiveCnt) == CAN_INTERFACES * 4 &&
              sizeof(can_samplepoint) == CAN_INTERFACES * 4 && sizeof(can_sjw) == CAN_INTERFACES);
static_assert(sizeof(CAN_BAUDRATES) == CAN_INTERFACES * 4 && sizeof(CAN_SAMPLEPOINT) == CAN_INTERFACES * 4 &&
              sizeof(CAN_SJW) == CAN_INTERFACES);

CanRxReq rxReqMem[CAN_RX_REQ_MAX];
// Also the index of the next entry to fill; entries are not given back one by one, only
// RtpManUsrCan_Init starts again at 0.
std::atomic<uint32_t> canRxReqCnt{0};
CanTxMsgInfo txMsgInfo[CAN_TX_REQ_MAX];
std::atomic<uint32_t> canTxReqCnt{0};

namespace {
MSG_Q_ID g_rx_queue = nullptr;
// Registrations come from start-up, the CAN In/Out loader and the ECU masters' set-ups, which
// may run at once: they take turns. The 1 ms poll never waits for it.
SEM_ID g_register_lock = nullptr;

// Passes straight through while no mutex exists, so registrations take turns only after
// RtpManUsrCan_Init.
void register_lock() {
  if (g_register_lock) (void)semTake(g_register_lock, WAIT_FOREVER);
}
void register_unlock() {
  if (g_register_lock) (void)semGive(g_register_lock);
}
}  // namespace

int RtpManUsrCan_Init() {
  canRxReqCnt.store(0, std::memory_order_relaxed);
  canTxReqCnt.store(0, std::memory_order_relaxed);
  for (CanTxMsgInfo& t : txMsgInfo) t = {0, 0, CAN_ID_FREE, 0, 0};
  for (CanRxReq& r : rxReqMem) r = {nullptr, CAN_ID_FREE, 0, nullptr, CAN_INTF_FREE};
  // Created once and kept when the set-up runs again. Priority inheritance lifts a low-priority
  // holder, such as the loader task, while a more urgent task waits for it.
  if (!g_register_lock) g_register_lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  char name[CAN_RX_QUEUE_NAME_LEN];
  snprintf(name, sizeof name, "%s_%d", KFX_CAN_RX_QUEUE_PREFIX, static_cast<int>(RtpManUsr_getIndex()));
  // No create flag is given, so the queue must already exist. After a failure the tables and the
  // lock are still ready: registering and sending work, only the poll has nothing to read.
  g_rx_queue = msgQOpen(name, 0, 0, 0, 0, nullptr);
  if (!g_rx_queue) {
    syslogx(CAN_LOG_ERR, "can_rtp_init: could not open queue %s", name);
    return 0;
  }
  return 1;
}

int can_setBaudrate(uint32_t controller, kfx_can_timing_t* t) {
  if (kfx_syscall(KFX_CAN_BIT_TIMING, RtpManUsr_getIndex(), controller, reinterpret_cast<kfx_word_t>(t)) == -1) {
    syslogx(CAN_LOG_ERR, "can_setBaudrate: could not initialize node %u with baudrate %d samplepoint: %f swj: %d",
            controller, static_cast<int>(t->baudrate_kbit), static_cast<double>(t->samplepoint), t->sjw);
    return 0;
  }
  return 1;
}

int canInitialize() {
  if (kfx_syscall(KFX_CAN_ACTIVATE, RtpManUsr_getIndex()) == -1) {
    syslogx(CAN_LOG_ERR, "can_activate: could not activate can");
    return 0;
  }
  return 1;
}

int can_CtrlInit() {
  int ok = 1;
  for (uint32_t c = 0; c < CAN_INTERFACES; c++) {
    kfx_can_timing_t t{CAN_BAUDRATES[c], CAN_SAMPLEPOINT[c], CAN_SJW[c], &can_samplepoint[c], &can_sjw[c], {}};
    // A refusal lowers the result but does not stop the loop, so the other controller still gets
    // its timing.
    if (!can_setBaudrate(c, &t)) ok = 0;
  }
  (void)canInitialize();
  return ok;
}

int canRegisterRxFunc(uint32_t intf, uint8_t format, uint32_t can_id, CanRxFunc callback, void* context) {
  if (intf >= CAN_INTERFACES) {
    syslogx(CAN_LOG_ERR, "canRegisterRxFunc: interface number too big %d", static_cast<int>(intf));
    return 1;
  }
  register_lock();
  int rc = 1;
  uint32_t n = canRxReqCnt.load(std::memory_order_relaxed);
  if (n >= CAN_RX_REQ_MAX) {
    syslogx(CAN_LOG_ERR, "canRegisterRxFunc: too many requests");
  } else {
    // Filled before the system call but visible only once the count is raised. A frame arriving in
    // between carries an index the poll still rejects. If the driver refuses, the count stays at n
    // and the next registration overwrites this entry.
    rxReqMem[n] = {callback, can_id, format, context, static_cast<uint8_t>(intf)};
    if (kfx_syscall(KFX_CAN_REGISTER, RtpManUsr_getIndex(), intf, format, can_id, n) == -1) {
      syslogx(CAN_LOG_ERR, "canRegisterRxFunc: could not register rxfunc for 0x%03X", can_id);
    } else {
      canRxReqCnt.store(n + 1, std::memory_order_release);
      rc = 0;
    }
  }
  register_unlock();
  return rc;
}

int canRegisterTxFunc(uint32_t intf, uint8_t format, uint32_t can_id, uint8_t fdf, uint8_t brs) {
  if (intf >= CAN_INTERFACES) {
    syslogx(CAN_LOG_ERR, "canRegisterTxFunc: interface number too big %d", static_cast<int>(intf));
    return -1;
  }
  register_lock();
  int handle = -1;
  uint32_t n = canTxReqCnt.load(std::memory_order_relaxed);
  if (n >= CAN_TX_REQ_MAX) {
    syslogx(CAN_LOG_ERR, "canRegisterTxFunc: too many requests");
  } else {
    txMsgInfo[n] = {intf, format, can_id, fdf, brs};
    canTxReqCnt.store(n + 1, std::memory_order_release);
    handle = static_cast<int>(n);
  }
  register_unlock();
  return handle;
}

void canTxMsg(uint32_t handle, uint32_t dlc, const uint8_t* data) {
  // Also catches the -1 of a refused registration: as uint32_t it is 4294967295, above any
  // possible count.
  if (handle >= canTxReqCnt.load(std::memory_order_acquire)) {
    SYSLOGX_LIMITED(CAN_LOG_ERR, "CanTxMsg: Sending unregistered message: %d", static_cast<int>(handle));
    return;
  }
  const CanTxMsgInfo& t = txMsgInfo[handle];
  if (kfx_syscall(KFX_CAN_TRANSMIT, t.intf, t.format, t.can_id, dlc, reinterpret_cast<kfx_word_t>(data), t.fdf,
                  t.brs, 0) == -1)
    SYSLOGX_LIMITED(CAN_LOG_ERR, "CanTxMsg: Send Error %d", static_cast<int>(handle));
}

void canPoll_1ms() {
  if (!g_rx_queue) return;
  CanRxMsg m;
  ssize_t n;
  while ((n = msgQReceive(g_rx_queue, &m, sizeof m, NO_WAIT)) != ERROR) {
    // A record of another length would leave part of m stale, so it is dropped and draining goes
    // on.
    if (n != static_cast<ssize_t>(sizeof m)) continue;
    // An index the table has not published yet names no entry either.
    if (m.reg_index >= canRxReqCnt.load(std::memory_order_acquire)) continue;
    const CanRxReq& r = rxReqMem[m.reg_index];
    if (r.intf < CAN_INTERFACES) can_ReceiveCnt[r.intf]++;
    // Identifier and format come from the registration, not from the record. The length is still a
    // DLC code, which canDLC2length turns into bytes.
    if (r.callback) (void)r.callback(r.context, r.can_id, r.format, m.dlc, m.data);
  }
}

void RtpManUsrCan_ReportNodeStatus(uint32_t intf, uint8_t state) {
  if (intf < CAN_INTERFACES) can_NodeState[intf] = state;
}

uint32_t canDLC2length(uint32_t dlc) { return kfx_can_dlc_length(dlc); }
