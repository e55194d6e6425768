// XCP on UDP: the receive task hands each datagram's first message to the slave; the send task
// sends answers at once and packs DAQ packets into datagrams below 256 bytes.
#include "xcp_eth.h"

#include <cstdio>
#include <new>

#include "errno_text.h"
#include "msgq.h"
#include "net.h"
#include "syslog.h"
#include "task.h"
#include "xcp.h"
#include "xcp_socket.h"

namespace {
constexpr int LOG_ERR_SOCKET = 139;  // socket errors, facility 17
constexpr int LOG_WARN_SOCKET = 140;
constexpr int LOG_ERR_TASK = 147;    // queue and task errors, facility 18
constexpr int LOG_INFO = 150;
constexpr unsigned TASK_CORE_MASK = 1u << XCP_TASK_CORE;

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// → true when the whole datagram went to the peer.
bool send_to_peer(XcpEthTransport* t, const uint8_t* bytes, size_t n, long* count) {
  xcpPeer_t to = xcpPeerUnpack(t->peer.load());
  ssize_t r = net_sendto(t->sock.load(), bytes, n, to.addr, to.port);
  *count = static_cast<long>(r);
  return r == static_cast<ssize_t>(n);
}

// Sends the packed DTOs waiting in the buffer and empties it. → true when they went out.
bool send_dto_buffer(XcpEthTransport* t) {
  long count = 0;
  bool ok = send_to_peer(t, t->dtoBuffer, t->dtoFill, &count);
  if (ok)
    t->flushRequest.store(0);
  else
    SYSLOGX_LIMITED(LOG_ERR_SOCKET, "xcpEthTxFrameDTO(): sendto() failed with count %ld and error %s", count,
                    errno_text(errnoGet()));
  t->dtoFill = 0;
  return ok;
}

void tx_cto(XcpEthTransport* t, XcpTxMsg* m) {
  put_u16(m->header, static_cast<uint16_t>(m->length));
  put_u16(m->header + 2, t->ctoCtr++);
  long count = 0;
  // The packet follows the header space directly, so header and packet leave as one block.
  if (!send_to_peer(t, m->header, XCP_HEADER_SIZE + m->length, &count))
    SYSLOGX_LIMITED(LOG_ERR_SOCKET, "xcpEthTxFrameCTO(): sendto() failed with count %ld and error %s", count,
                    errno_text(errnoGet()));
}

void tx_dto(XcpEthTransport* t, const XcpTxMsg* m) {
  const uint32_t need = XCP_HEADER_SIZE + m->length;
  if (t->dtoFill > 0 && (t->dtoFill + need >= XCP_DTO_DATAGRAM_LIMIT || t->flushRequest.load() != 0)) {
    if (!send_dto_buffer(t)) return; // the datagram is lost; this packet goes with it
  }
  uint8_t* at = t->dtoBuffer + t->dtoFill;
  put_u16(at, static_cast<uint16_t>(m->length));
  put_u16(at + 2, t->dtoCtr++);
  for (uint32_t i = 0; i < m->length; i++) at[XCP_HEADER_SIZE + i] = m->packet[i];
  t->dtoFill += need;
}

// One message of the transmit queue, as the send task handles it.
void tx_handle(XcpEthTransport* t, XcpTxMsg* m) {
  switch (m->kind) {
    case XCP_TX_CTO:
    case XCP_TX_DTO:
      if (m->length == 0 || m->length > (m->kind == XCP_TX_CTO ? XCP_MAX_CTO : XCP_MAX_DTO)) {
        SYSLOGX_LIMITED(LOG_ERR_TASK, "xcpEthDTOTask(): message of kind %u with length %u dropped",
                        static_cast<unsigned>(m->kind), static_cast<unsigned>(m->length));
        return;
      }
      if (m->kind == XCP_TX_CTO)
        tx_cto(t, m);
      else
        tx_dto(t, m);
      return;
    case XCP_TX_FLUSH:
      if (t->dtoFill > 0) (void)send_dto_buffer(t);
      return;
    case XCP_TX_RESET:
      t->ctoCtr = 1;
      t->dtoCtr = 1;
      t->flushRequest.store(0);
      t->dtoFill = 0;
      return;
    default:
      SYSLOGX_LIMITED(LOG_ERR_TASK, "xcpEthDTOTask(): message of unknown kind %u dropped",
                      static_cast<unsigned>(m->kind));
  }
}

long send_task(long a0, long, long, long, long, long, long, long, long, long) {
  auto* ctx = reinterpret_cast<xcpHandle_t*>(a0);
  XcpTxMsg m;
  for (;;) {
    if (msgQReceive(ctx->txQueue, &m, sizeof m, WAIT_FOREVER) == ERROR) {
      SYSLOGX_LIMITED(LOG_ERR_TASK, "xcpEthDTOTask(): _msgq_receive() result: %s", errno_text(errnoGet()));
      taskDelay(1);
      continue;
    }
    tx_handle(ctx->transport, &m);
  }
  return 0;
}

TASK_ID spawn(const char* name, FUNCPTR entry, xcpHandle_t* ctx) {
  return taskSpawn(name, XCP_TASK_PRIORITY, VX_FP_TASK, XCP_TASK_STACK, entry, reinterpret_cast<long>(ctx));
}

// → true when the task now runs on the slave's core (a failure logged with its own text).
bool pin(TASK_ID tid, const char* name, const char* pin_failed) {
  if (taskCpuAffinitySet(tid, TASK_CORE_MASK) != OK) {
    syslogx(LOG_ERR_TASK, pin_failed, name);
    return false;
  }
  syslogx(LOG_INFO, "xcpEthInit(): Set Task %s to Core#%d", name, XCP_TASK_CORE);
  return true;
}

// Reads one datagram and hands its first message on; runts, empty messages and a LEN beyond
// what arrived are dropped, so the slave never reads past what this datagram brought.
void receive_one(xcpHandle_t* ctx, int fd) {
  XcpEthTransport* t = ctx->transport;
  uint8_t buf[XCP_RX_BUFFER];
  xcpPeer_t from;
  bool readable = false;
  if (net_wait_readable(&fd, &readable, 1, -1) < 0) {
    SYSLOGX_LIMITED(LOG_ERR_SOCKET, "xcpEthTask(): Error on select() [%u]", static_cast<unsigned>(errnoGet()));
    taskDelay(1);
    return;
  }
  ssize_t n = net_recvfrom(fd, buf, sizeof buf, &from.addr, &from.port, 0);
  if (n < 0) {
    SYSLOGX_LIMITED(LOG_ERR_SOCKET, "xcpEthTask(): Error receiving from XCP socket (%s)", errno_text(errnoGet()));
    return;
  }
  uint32_t len = n >= static_cast<ssize_t>(XCP_HEADER_SIZE) ? get_u16(buf) : 0;
  if (len == 0 || len > static_cast<uint32_t>(n) - XCP_HEADER_SIZE) {
    SYSLOGX_LIMITED(LOG_WARN_SOCKET, "xcpEthTask(): datagram of %d bytes with LEN %u dropped", static_cast<int>(n),
                    static_cast<unsigned>(len));
    return;
  }
  t->rxCtr.store(get_u16(buf + 2));
  ctx->cmdProcessor(ctx, len, buf + XCP_HEADER_SIZE, from);
}

long receive_task(long a0, long, long, long, long, long, long, long, long, long) {
  auto* ctx = reinterpret_cast<xcpHandle_t*>(a0);
  XcpEthTransport* t = ctx->transport;
  int fd = xcpSocket_get(XCP_SOCKET_UDP);
  if (fd < 0) {
    syslogx(LOG_ERR_SOCKET, "xcpEthTask(): Failed to create datagram socket");
    return 0;
  }
  // Bound without address reuse: a second process on this port would share the tool's datagrams.
  if (net_bind_exclusive(fd, t->port) != 0) {
    syslogx(LOG_ERR_SOCKET, "xcpEthTask(): Failed to bind datagram (%s)", errno_text(errnoGet()));
    (void)xcpSocket_close(fd);
    return 0;
  }
  t->peer.store(0);
  t->sock.store(fd);
  char name[XCP_TASK_NAME_LEN];
  snprintf(name, sizeof name, "r_xcpEthDTO%d", ctx->instance);
  TASK_ID tid = spawn(name, send_task, ctx);
  if (tid == TASK_ID_ERROR) {
    syslogx(LOG_ERR_TASK, "xcpEthInit(): Failed to create xcpEthDTOTask");
    return 0;
  }
  if (!pin(tid, name, "xcpEthInit(): Failed set affinity of xcpEthDTOTask")) return 0;
  for (;;) receive_one(ctx, fd);
  return 0;
}

void queue_control(xcpHandle_t* ctx, XcpTxKind kind, const char* failure) {
  XcpTxMsg m{};
  m.kind = kind;
  if (msgQSend(ctx->txQueue, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK)
    SYSLOGX_LIMITED(LOG_ERR_TASK, failure, errno_text(errnoGet()));
}
}  // namespace

int xcpEthInit(xcpHandle_t* ctx, uint16_t port) {
  auto* t = new (std::nothrow) XcpEthTransport();
  if (!t) {
    syslogx(LOG_ERR_TASK, "xcpEthInit(): _mem_alloc_zero() failed");
    return 1;
  }
  t->port = port;
  ctx->transport = t;
  char name[XCP_TASK_NAME_LEN];
  snprintf(name, sizeof name, "r_xcpEth%d", ctx->instance);
  TASK_ID tid = spawn(name, receive_task, ctx);
  if (tid == TASK_ID_ERROR) {
    syslogx(LOG_ERR_TASK, "xcpEthInit(): Failed to start xcpEthTask");
    ctx->transport = nullptr;
    delete t;
    return 1;
  }
  return pin(tid, name, "xcpEthInit(): Failed set affinity of %s") ? 0 : 1;
}

void xcpEthDtoFlush(xcpHandle_t* ctx) { queue_control(ctx, XCP_TX_FLUSH, "xcpEthDtoFlush(): msgQSend() error: %s"); }
void xcpEthReset(xcpHandle_t* ctx) { queue_control(ctx, XCP_TX_RESET, "xcpEthReset(): msgQSend() error: %s"); }

void xcpEth_100ms(xcpHandle_t* ctx) {
  if (ctx->transport) ctx->transport->flushRequest.store(1);
}

void xcpEthSetPeer(xcpHandle_t* ctx, xcpPeer_t peer) { ctx->transport->peer.store(xcpPeerPack(peer)); }

uint16_t xcpEthBoundPort(const xcpHandle_t* ctx) {
  if (!ctx->transport) return 0;
  int fd = ctx->transport->sock.load();
  return fd < 0 ? 0 : net_local_port(fd);
}
