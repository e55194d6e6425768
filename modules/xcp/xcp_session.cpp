// XCP slave session: start-up, the transmit path, master-present supervision, reset and shutdown.
#include <cstring>

#include "appman.h"
#include "clock.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "syslog.h"
#include "xcp.h"
#include "xcp_cal.h"
#include "xcp_proto.h"

namespace {
// Runs the life of the slave's session, from start-up through connect and time-out to shutdown.
// Start-up builds the mutexes, tables and transmit queue before it starts the transport, whose
// tasks use them. Outgoing packets are only queued here; the send task adds the header and sends
// them. A timer, armed again by each restart, clears the master-present flag when it runs out.
// Command-level work is serialised by cmdMutex, and the reset takes daqMutex inside it.
constexpr int LOG_ERR = 147;
constexpr int LOG_WARN = 148;
constexpr int LOG_NOTICE = 149;
constexpr int LOG_INFO = 150;

// Seven bytes without a terminating zero; sizeof gives the packet length directly.
constexpr uint8_t SHUTDOWN_EVENT[] = {XCP_PID_EV, XCP_EV_SESSION_TERMINATED, 'R', 'E', 'S', 'E', 'T'};

void master_present_timeout(timer_id_t, long arg) {
  auto* ctx = reinterpret_cast<xcpHandle_t*>(arg);
  ctx->masterPresent.store(0);
  if (xcp_activate_xcp_comms_reset.load()) {
    syslogx(LOG_NOTICE, "XCP: Force Disconnect");
    // Held to the end of this block, so no other holder of cmdMutex can run between the reset and
    // the freeing of the lists.
    xcpCmdHeld held(ctx);
    (void)xcpProtocolReset(ctx);
    (void)xcpFreeDAQ(ctx);
  }
  syslogx(LOG_WARN, "XCP: TIMEOUT on instance number %d", ctx->instance);
}

// Creates and connects the timer at the first restart. → false when that failed (logged).
bool master_present_timer_ready(xcpHandle_t* ctx) {
  if (ctx->masterPresentTimer) return true;
  timer_id_t t = nullptr;
  // The platform's monotonic clock: setting the unit's time neither cuts nor stretches the time-out.
  if (rtos_timer_create(CLOCK_MONOTONIC, &t) != 0) {
    syslogx(LOG_ERR, "XCP: timer_create failed! errno %x", static_cast<unsigned>(errnoGet()));
    return false;
  }
  if (rtos_timer_connect(t, master_present_timeout, reinterpret_cast<long>(ctx)) != 0) {
    syslogx(LOG_ERR, "XCP: timer_connect failed! errno %x", static_cast<unsigned>(errnoGet()));
    (void)rtos_timer_delete(t);
    return false;
  }
  // Stored only after both steps succeeded, so a non-null masterPresentTimer is always a connected
  // one.
  ctx->masterPresentTimer = t;
  syslogx(LOG_INFO, "XCP: master present timeout timer setup done");
  return true;
}
}  // namespace

xcpHandle_t xcpHandle;

xcpCmdHeld::xcpCmdHeld(xcpHandle_t* ctx) : ctx_(ctx), ok_(semTake(ctx->cmdMutex, WAIT_FOREVER) == OK) {}
xcpCmdHeld::~xcpCmdHeld() {
  // A failed take must not give back a mutex this guard doesn't own.
  if (ok_) semGive(ctx_->cmdMutex);
}
std::atomic<int> xcp_cp_num{0};
std::atomic<uint8_t> xcp_no_reconnect_flag{0};
std::atomic<uint8_t> xcp_shutdown_now_flag{0};
uint8_t xcp_pid = 0;
std::atomic<uint8_t> xcp_activate_xcp_comms_reset{0};

// The instance is counted last: until then xcp_100ms and the loop in xcp_shutdown_now skip it.
// Gives 0, or 1 at the first step that fails.
int xcpInitialize() {
  xcp_no_reconnect_flag.store(0);
  xcp_shutdown_now_flag.store(0);
  xcp_pid = AppMan_getPID();
  uint16_t port = AppMan_getXCPPort();
  if (xcpProtocolLayerInit(&xcpHandle, 0) != 0) return 1;
  if (xcpEthInit(&xcpHandle, port) != 0) return 1;
  xcp_cp_num.fetch_add(1);
  return 0;
}

int xcpProtocolLayerInit(xcpHandle_t* ctx, int instance) {
  // Both mutexes must exist before xcpProtocolReset below, which takes daqMutex.
  ctx->daqMutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  ctx->cmdMutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (!ctx->daqMutex || !ctx->cmdMutex) return 1;
  ctx->instance = instance;
  ctx->cmdProcessor = xcpCommandProcessor;
  ctx->resource = XCP_RESOURCE_AVAILABLE;
  ctx->commModeBasic = XCP_COMM_MODE_BASIC;
  ctx->commModeOptional = XCP_COMM_MODE_OPTIONAL;
  xcpPagInit(ctx);
  (void)xcpProtocolReset(ctx);
  (void)xcpSetCalPage(ctx, 0, XCP_PAGE_REF, XCP_STARTUP_PAGE_MODE); // the reference page for unit and tool
  ctx->masterPresentTimeout = XCP_MASTER_PRESENT_TIMEOUT_S;
  ctx->masterPresentTimer = nullptr;
  ctx->masterPresent.store(0);
  // The message size equals sizeof(XcpTxMsg), which a static_assert in xcp_eth.h enforces.
  ctx->txQueue = msgQCreate(XCP_TX_QUEUE_MSGS, XCP_TX_MSG_SIZE, MSG_Q_FIFO);
  if (!ctx->txQueue) {
    syslogx(LOG_ERR, "xcpQueueInit(): Failed to create Queue for cpNum %d", instance);
    return 1;
  }
  return 0;
}

// Gives 1 when queued and 0 when the message was dropped. It never waits for room, so a full queue
// costs a packet but doesn't stall the caller.
int xcpTxFrame(xcpHandle_t* ctx, const XcpTxMsg* msg) {
  if (msgQSend(ctx->txQueue, msg, sizeof *msg, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpTxFrame(): msgQSend() error: %s", errno_text(errnoGet()));
    return 0;
  }
  return 1;
}

// n must fit the packet array. The send task later drops a length of 0 or above XCP_MAX_CTO.
int xcpTxCTO(xcpHandle_t* ctx, const uint8_t* packet, uint32_t n) {
  XcpTxMsg m{};
  m.kind = XCP_TX_CTO;
  m.length = n;
  memcpy(m.packet, packet, n);
  return xcpTxFrame(ctx, &m);
}

// Overwrites the caller's message with a two-byte error packet. For err 0x20 the packet is FE 20
// and the log names CMD_UNKNOWN.
void xcpTxCTOErr(xcpHandle_t* ctx, XcpTxMsg* msg, uint8_t cmd, uint8_t err) {
  msg->kind = XCP_TX_CTO;
  msg->length = 2;
  msg->packet[0] = XCP_PID_ERR;
  msg->packet[1] = err;
  (void)xcpTxFrame(ctx, msg);
  SYSLOGX_LIMITED(LOG_ERR, "XCP Command %s: Error %s", xcpCmdName(cmd), xcpErrName(err));
}

// Clears the session state under daqMutex, which the rasters also take. The lists stay allocated;
// the time-out handler calls xcpFreeDAQ for them.
uint8_t xcpProtocolReset(xcpHandle_t* ctx) {
  if (semTake(ctx->daqMutex, WAIT_FOREVER) != OK) {
    syslogx(LOG_ERR, "xcpProtocolReset: could not take daq semaphore (%s)", errno_text(errnoGet()));
    return XCP_ERR_GENERIC;
  }
  ctx->connectionState.store(XCP_DISCONNECTED);
  ctx->sessionStatus = 0;
  ctx->daq.allocState = XCP_ALLOC_NONE;
  ctx->owner = 0;
  if (semGive(ctx->daqMutex) != OK) {
    syslogx(LOG_ERR, "xcpProtocolReset: could not give daq semaphore (%s)", errno_text(errnoGet()));
    return XCP_ERR_GENERIC;
  }
  return XCP_OK;
}

void xcpConnect(xcpHandle_t* ctx, xcpPeer_t from) {
  ctx->connectionState.store(XCP_CONNECTED);
  // The packed form carries a presence bit, so an owner is never 0, the value that means none.
  ctx->owner = xcpPeerPack(from);
  ctx->ownerHeardTick = tickGet();
  xcpEthSetPeer(ctx, from);
  // The reset travels through the transmit queue, so packets queued after it start again at
  // counter 1, and DAQ packets still in the send buffer are discarded.
  xcpEthReset(ctx);
  xcpMasterPresentClear(ctx);
  syslogx(LOG_INFO, "XCP: CONNECTED");
}

void xcpMasterPresentRestart(xcpHandle_t* ctx) {
  ctx->ownerHeardTick = tickGet();
  if (!ctx->masterPresentTimerError) {
    // The zeroed interval makes the timer fire once; each restart arms it again for the full
    // time-out.
    itimerspec v{};
    v.it_value.tv_sec = ctx->masterPresentTimeout;
    if (!master_present_timer_ready(ctx)) {
      ctx->masterPresentTimerError = true;
    } else {
      if (rtos_timer_cancel(ctx->masterPresentTimer) != 0) syslogx(LOG_ERR, "XCP: timer_cancel failed!");
      if (rtos_timer_settime(ctx->masterPresentTimer, 0, &v) != 0) {
        syslogx(LOG_ERR, "XCP: timer_settime failed! errno %x", static_cast<unsigned>(errnoGet()));
        (void)rtos_timer_delete(ctx->masterPresentTimer);
        // Without this, xcpMasterPresentClear would cancel a deleted timer. The error flag set
        // next is not cleared here, so later restarts don't try again.
        ctx->masterPresentTimer = nullptr;
        ctx->masterPresentTimerError = true;
      }
    }
  }
  if (ctx->masterPresentTimerError)
    SYSLOGX_LIMITED(LOG_ERR, "XCP: timer error: master present will not be released");
  ctx->masterPresent.store(1);
}

void xcpMasterPresentClear(xcpHandle_t* ctx) {
  if (ctx->masterPresentTimer && rtos_timer_cancel(ctx->masterPresentTimer) != 0)
    syslogx(LOG_ERR, "XCP: timer_cancel failed!");
  // In the timer-error state the flag stays set for good.
  if (!ctx->masterPresentTimerError) ctx->masterPresent.store(0);
}

void xcp_100ms() {
  for (int i = 0; i < xcp_cp_num.load() && i < XCP_INSTANCES; i++) xcpEth_100ms(&xcpHandle);
}

void xcp_shutdown_now() {
  // Set before waiting for cmdMutex, so the flag is already visible while a command is still
  // running.
  xcp_no_reconnect_flag.store(1);
  for (int i = 0; i < xcp_cp_num.load() && i < XCP_INSTANCES; i++) {
    xcpHandle_t* ctx = &xcpHandle;
    xcpCmdHeld held(ctx);
    xcp_shutdown_now_flag.store(1);
    if (ctx->connectionState.load() == XCP_CONNECTED) (void)xcpTxCTO(ctx, SHUTDOWN_EVENT, sizeof SHUTDOWN_EVENT);
    (void)xcpStartStopSynch(ctx, 0);
    ctx->owner = 0;
  }
  // Covers the case where no instance was counted and the loop never ran.
  xcp_shutdown_now_flag.store(1);
}

uint8_t xcpMasterPresent() { return xcpHandle.masterPresent.load(); }
