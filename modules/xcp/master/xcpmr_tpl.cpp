// XCP master transports (CAN, UDP), DTO identification and time stamps, the DAQ task and the clock synchronisation.
#include <cstdio>
#include <cstring>
#include <new>

#include "can_drv.h"
#include "errno_text.h"
#include "error_mgr.h"
#include "msgq.h"
#include "net.h"
#include "netcfg.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "tsyn.h"
#include "xcpmr_internal.h"

namespace {
// Both receive paths, the CAN callbacks and the UDP receive task, feed this one queue through
// xcpmr_dto, and daq_task is its only reader. Values of all instances are therefore unpacked by a
// single task, in the order they were queued.
MSG_Q_ID g_daq_q = nullptr;
TASK_ID g_daq_task = TASK_ID_ERROR;

uint32_t ecu32(const xcpmr_handle_t* h, const uint8_t* p) {
  // The first byte is widened before the shift by 24, which in a signed int could reach the sign
  // bit.
  return h->big_endian ? uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]
                       : uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0];
}
// An ECU time scaled to 100 us, taken modulo 2^32 as every timestamp.
uint32_t scaled(uint32_t ecu, double factor) {
  // The conversion goes through 64 bits because a double beyond the uint32_t range must not be
  // converted directly. With a factor of 10, 4000000000 becomes 40000000000, and the cut to 32
  // bits leaves 1345294336.
  double v = ecu * factor;
  return v >= 0 && v < 1.8e19 ? static_cast<uint32_t>(static_cast<uint64_t>(v)) : 0;
}
uint16_t ecu16(const xcpmr_handle_t* h, const uint8_t* p) {
  return static_cast<uint16_t>(h->big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

long daq_task(long, long, long, long, long, long, long, long, long, long) {
  xcpmr_daq_msg_t m;
  for (;;) {
    if (msgQReceive(g_daq_q, &m, sizeof m, WAIT_FOREVER) == ERROR) {
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "xcpmrDaqTask: _msgq_receive()");
      // A failing receive would otherwise return at once and keep this task spinning.
      taskDelay(1);
      continue;
    }
    // These checks protect the instance array and the payload length; the DAQ index is checked
    // against the store's own count below.
    if (m.instance >= XCPMR_INSTANCES || m.len > XCPMR_PACKET_MAX) continue;
    ecumr_inst_t& in = xcpmr_store::inst[m.instance];
    if (m.daq >= in.daq_count) continue;
    xcpmr_store::receive_odt(&in.daqs[m.daq], m.odt, m.ts, m.payload, m.len);
  }
  return 0;
}

// The CAN id rule of the configuration; 29-bit identifiers with the XCP master's format.
uint8_t can_format(uint32_t configured) { return can_id_extended(configured) ? CAN_FORMAT_EXT_TX : CAN_FORMAT_STD; }

int can_rx(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data);
int can_daq(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data);

// → 0 registered, 1 not (already in the list, or refused: the interface's error is set).
int register_rx(xcpmr_handle_t* h, uint32_t id, CanRxFunc fn) {
  // An identifier already listed succeeds without a second registration, so DAQ lists can share
  // one. The callback registered first stays in charge.
  for (int64_t v : h->can.ids)
    if (v == static_cast<int64_t>(id)) return 0;
  for (int64_t& v : h->can.ids)
    if (v < 0) {
      // The list is int64_t so that the free mark -1 differs from every 32-bit identifier.
      v = id;
      break;
    }
  if (canRegisterRxFunc(h->can.intf, can_format(id), can_id_masked(id), fn, h) != 0) {
    (void)error_mgr_set(CAN_ERR_PATH_CAN01 + (h->can.intf > 0 ? 1 : 0), CAN_ERR_TYPE_RXID_EXHAUSTED, 0);
    return 1;
  }
  return 0;
}

int can_rx(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data) {
  auto* h = static_cast<xcpmr_handle_t*>(context);
  uint32_t len = canDLC2length(dlc);
  if (len > 8) len = 8;
  if (len == 0) return 0;
  // Packet identifiers 0xFC to 0xFF belong to the command channel, and anything lower is a DTO.
  // The response identifier may carry both, so this callback sorts them.
  if (data[0] < XCP_PID_SERV)
    xcpmr_dto(h, data, len, true);
  else
    xcpmr_to_task(h, data, len, "xcpmr_RxHandler(): msgQSend(CTO) error: %s");
  return 0;
}
int can_daq(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data) {
  auto* h = static_cast<xcpmr_handle_t*>(context);
  uint32_t len = canDLC2length(dlc);
  if (len > 8) len = 8;
  // On an identifier used for DAQ only, command-channel packets are ignored, so they cannot pass
  // as the answer to a command.
  if (len > 0 && data[0] < XCP_PID_SERV) xcpmr_dto(h, data, len, true);
  return 0;
}

long rx_task(long a0, long, long, long, long, long, long, long, long, long) {
  auto* h = reinterpret_cast<xcpmr_handle_t*>(a0);
  uint8_t p[XCPMR_UDP_BUFFER];
  for (;;) {
    uint32_t len = 0;
    // A poll that ends without data also returns nonzero, as does a dropped packet; the loop
    // simply asks again.
    if (xcpmr_UdpReceivePacket(h, p, &len) != 0) continue;
    if (len > XCPMR_PACKET_MAX) continue;
    // The first byte can be read without a length check because the receive function rejects
    // packets of length 0.
    if (p[0] >= XCP_PID_SERV)
      xcpmr_to_task(h, p, len, "xcpmrTplRxTask(): msgQSend(CTO) error: %s");
    else
      xcpmr_dto(h, p, len, false);
  }
  return 0;
}
} // namespace

// ---- CAN ----------------------------------------------------------------------------------------
int xcpmr_CanInit(uint32_t i) {
  xcpmr_handle_t* h = xcpmr_handle[i];
  // The free marks must be set before the first register_rx, which searches this list.
  for (int64_t& v : h->can.ids) v = -1;
  h->can.intf = CfgMat_XcpMr_CANINTF[i];
  h->can.cmd_id = CfgMat_XcpMr_CMD_CANID[i];
  h->can.rsp_id = CfgMat_XcpMr_CMDRET_CANID[i];
  // This runs before the DAQ identifiers are registered. A DAQ list on the response identifier
  // then finds it listed and keeps can_rx, which handles DTOs as well.
  if (register_rx(h, h->can.rsp_id, can_rx) != 0) {
    syslogx(ECUMR_LOG_ERR, "XCPMR: cannot bind XCP CAN-ID(RX) xcp master");
    return -1;
  }
  h->can.tx = canRegisterTxFunc(h->can.intf, can_format(h->can.cmd_id), can_id_masked(h->can.cmd_id), 0, 0);
  if (h->can.tx < 0) {
    syslogx(ECUMR_LOG_ERR, "XCPMR: cannot bind XCP CAN-ID(TX) xcp master");
    return -1;
  }
  h->send = xcpmr_CanSendPacket;
  return 0;
}

int xcpmr_CanDaqInit(uint32_t i, ecumr_daq_t* d) {
  if (register_rx(xcpmr_handle[i], d->canid, can_daq) != 0) {
    syslogx(ECUMR_LOG_ERR, "XCPMR: cannot bind XCP CAN-ID(DAQ) xcp master");
    return -1;
  }
  return 0;
}

int xcpmr_CanSendPacket(xcpmr_handle_t* h, const uint8_t* packet, uint32_t len) {
  uint8_t f[8] = {};
  std::memcpy(f, packet, len < 8 ? len : 8);
  // No result is reported here. A frame that does not get out shows up as a missing answer, and
  // the instance task's deadline starts the SYNCH sequence.
  canTxMsg(static_cast<uint32_t>(h->can.tx), len < 8 ? len : 8, f);
  return 0;
}

// ---- UDP ----------------------------------------------------------------------------------------
int xcpmr_UdpInit(uint32_t i, uint32_t addr, uint16_t port) {
  xcpmr_handle_t* h = xcpmr_handle[i];
  h->udp.buf = new (std::nothrow) uint8_t[XCPMR_UDP_BUFFER];
  if (h->udp.buf == nullptr) {
    syslogx(ECUMR_LOG_ERR, "xcpmr_UdpInit(): calloc() failed");
    return -1;
  }
  h->udp.addr = addr;
  h->udp.port = port;
  (void)add_subnet(addr); // nothing for the own network
  h->udp.fd = net_udp_socket();
  if (h->udp.fd < 0 || net_bind(h->udp.fd, 0) != 0) {
    syslogx(ECUMR_LOG17_ERR, "xcpmr_UdpInit(): Failed to create datagram socket");
    return -1;
  }
  h->send = xcpmr_UdpSendPacket;
  return 0;
}

int xcpmr_UdpSendPacket(xcpmr_handle_t* h, const uint8_t* packet, uint32_t len) {
  uint8_t d[XCPMR_UDP_HEADER + XCPMR_PACKET_MAX];
  if (len > XCPMR_PACKET_MAX) return -1;
  // Length and counter go low byte first whatever byte order the ECU uses for its data. A packet
  // of 8 bytes with counter 0x0102 starts 08 00 02 01.
  d[0] = static_cast<uint8_t>(len);
  d[1] = static_cast<uint8_t>(len >> 8);
  d[2] = static_cast<uint8_t>(h->udp.ctr);
  d[3] = static_cast<uint8_t>(h->udp.ctr >> 8);
  std::memcpy(d + XCPMR_UDP_HEADER, packet, len);
  ssize_t n = net_sendto(h->udp.fd, d, XCPMR_UDP_HEADER + len, h->udp.addr, h->udp.port);
  if (n != static_cast<ssize_t>(XCPMR_UDP_HEADER + len)) {
    SYSLOGX_LIMITED(ECUMR_LOG17_ERR, "xcpmr_UdpSendPacket(): send() failed with frameLen %ld and error %s",
                    static_cast<long>(XCPMR_UDP_HEADER + len), errno_text(errnoGet()));
    return -1;
  }
  // The counter moves only after a complete send, so a failed one leaves no gap. It wraps from
  // 65535 to 0.
  h->udp.ctr++;
  return 0;
}

int xcpmr_UdpReceivePacket(xcpmr_handle_t* h, uint8_t* out, uint32_t* len) {
  xcpmr_udp_t& u = h->udp;
  // A datagram may hold several XCP packets. Each call hands out one, and the socket is read again
  // only when the buffer is used up.
  if (u.pos >= u.fill) {
    u.pos = u.fill = 0;
    uint32_t from = 0;
    uint16_t from_port = 0;
    ssize_t n = net_recvfrom(u.fd, u.buf, XCPMR_UDP_BUFFER, &from, &from_port, XCPMR_UDP_POLL_MS);
    if (n < 0) {
      int e = errnoGet();
      // An expired poll is the normal idle case and stays silent; other errors are logged and
      // slowed by one tick.
      if (e != EAGAIN && e != EWOULDBLOCK) {
        SYSLOGX_LIMITED(ECUMR_LOG_ERR, "xcpmr_UdpReceivePacket(): recv() failed with error %s", errno_text(e));
        taskDelay(1);
      }
      return -1;
    }
    // Only the ECU writes its values: datagrams of any other address or port are dropped.
    if (from != u.addr || from_port != u.port) {
      u.foreign.fetch_add(1);
      SYSLOGX_LIMITED(ECUMR_LOG_WARN, "xcpmr_UdpReceivePacket(): datagram from 0x%08X port %u dropped, not the ECU",
                      from, from_port);
      return -1;
    }
    u.fill = static_cast<uint32_t>(n);
  }
  uint32_t left = u.fill - u.pos;
  uint32_t plen = left >= XCPMR_UDP_HEADER ? uint32_t{u.buf[u.pos]} | uint32_t{u.buf[u.pos + 1]} << 8 : 0;
  // The header test comes first because the unsigned subtraction would wrap with fewer bytes left.
  // With a 4-byte header and 12 bytes left, a length of 8 fits and 9 is a runt. An empty datagram
  // ends here too.
  if (left < XCPMR_UDP_HEADER || plen == 0 || left - XCPMR_UDP_HEADER < plen) {
    u.runts.fetch_add(1);
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "xcpmr_UdpReceivePacket(): runt header");
    // Without a valid length the start of the next packet is unknown, so the rest of the datagram
    // is given up.
    u.pos = u.fill;
    return -1;
  }
  u.last_ctr = static_cast<uint16_t>(u.buf[u.pos + 2] | u.buf[u.pos + 3] << 8);
  const uint8_t* p = u.buf + u.pos + XCPMR_UDP_HEADER;
  // The position moves on before the repeat check, so a dropped packet is not read again and those
  // behind it are still delivered.
  u.pos += XCPMR_UDP_HEADER + plen;
  if (p[0] >= XCP_PID_SERV) {
    // An ECU that counts its packets gives each its own CTR: a command-channel packet with the
    // CTR of the one before is that packet delivered again, and taken twice it would answer the
    // next command. An ECU whose CTR stands still is taken as it is.
    bool again = u.cto_seen && u.last_ctr == u.last_cto_ctr;
    // One change of the counter proves that the ECU counts, and the flag then stays set. Counters
    // 5, 5 are both taken while it is still false; after 5, 6 another 6 is dropped. DTOs in
    // between do not alter the comparison.
    if (u.cto_seen && !again) u.ctr_counts = true;
    u.cto_seen = true;
    u.last_cto_ctr = u.last_ctr;
    if (again && u.ctr_counts) {
      u.repeats.fetch_add(1);
      SYSLOGX_LIMITED(ECUMR_LOG_WARN, "xcpmr_UdpReceivePacket(): packet with CTR %u again, dropped", u.last_ctr);
      return -1;
    }
  }
  std::memcpy(out, p, plen);
  *len = plen;
  return 0;
}

int xcpmrTplRxTaskCreate(uint32_t i) {
  if (i >= XCPMR_INSTANCES || xcpmr_handle[i] == nullptr) {
    syslogx(ECUMR_LOG_ERR, "xcpmrTplRxTaskCreate(): invalid instance");
    return -1;
  }
  char name[16];
  std::snprintf(name, sizeof name, "r_xcpmrt%u", i);
  // The task uses the socket and buffer at once, so xcpmr_UdpInit must have succeeded for this
  // instance before.
  if (taskSpawn(name, XCPMR_TASK_PRIORITY, VX_FP_TASK, XCPMR_TASK_STACK, rx_task,
                reinterpret_cast<long>(xcpmr_handle[i])) == TASK_ID_ERROR) {
    syslogx(ECUMR_LOG_ERR, "xcpmrTplRxTaskCreate(): instance %d: create %s failed", static_cast<int>(i), name);
    return -1;
  }
  return 0;
}

// ---- DTOs -----------------------------------------------------------------------------------------
void xcpmr_to_task(xcpmr_handle_t* h, const uint8_t* p, uint32_t len, const char* full_text) {
  h->frames.fetch_add(1);
  xcpmr_msg_t m{XCPMR_TAG_PACKET, static_cast<uint16_t>(len), {}};
  // The length is not checked here: callers pass at most 8 bytes on CAN and XCPMR_PACKET_MAX on
  // UDP.
  std::memcpy(m.packet, p, len);
  // Receiving must not block on a busy instance task. With a full queue the packet is lost and
  // counted, and a lost answer is handled as a time-out.
  if (msgQSend(h->q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    h->queue_errors.fetch_add(1);
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, full_text, errno_text(errnoGet()));
  }
}

void xcpmr_dto(xcpmr_handle_t* h, const uint8_t* p, uint32_t len, bool on_can) {
  // DTOs are taken only once the synchronous start has been answered and until a stop or an error
  // changes the status.
  if (xcpmr_status_get(h->instance) != XCPMR_ST_RUNNING) return;
  uint8_t key = on_can ? 0 : h->daq_key.load(std::memory_order_relaxed) >> 6;
  // Key 0 has just the PID. Keys 1, 2 and 3 have the ODT number followed by a list byte, a list
  // word, or a fill byte and a list word, which makes headers of 2, 3 and 4 bytes.
  uint32_t head = key == 0 ? 1 : key + 1u;
  if (len < head) return;
  uint32_t daq = 0, odt = p[0];
  if (key == 0) {
    // The map is filled from the FIRST_PID answers. An entry 0x0205 means DAQ record 2, ODT 5;
    // PIDs without an entry are dropped.
    uint16_t e = p[0] < XCPMR_PIDS ? h->pid_map[p[0]].load(std::memory_order_acquire) : XCP_PID_NONE << 8;
    if (e >> 8 == XCP_PID_NONE) return;
    daq = e >> 8;
    odt = e & 0xFF;
  } else {
    uint32_t list = key == 1 ? p[1] : key == 2 ? ecu16(h, p + 1) : ecu16(h, p + 2);
    if (list >= h->daq_used) return;
    // The ECU knows only the allocated lists, numbered without the unused DAQ records, so its
    // number must be translated into a record index.
    daq = h->list_daq[list];
  }
  if (daq >= h->daq_count) return;
  ecumr_daq_t* d = &h->daqs[daq];
  if (d->running.load() == 0 || odt >= d->odts_used.load(std::memory_order_relaxed)) return;
  // Only a DTO that passed all checks above holds off the watchdog; unknown or stopped lists do
  // not.
  h->watchdog.store(0);
  uint32_t ts = 0;
  // Only the first ODT of a list brings a time stamp; the others are queued with 0.
  if (odt == 0) {
    ts = time_getTimestamp();
    if (!on_can && h->ts_size > 0) {
      // The ECU's stamp is cut off the payload for every size, but only a 4-byte one replaces the
      // local time. The correction is added modulo 2^32, so a negative one subtracts.
      if (len < head + h->ts_size) return;
      if (h->ts_size == 4)
        ts = scaled(ecu32(h, p + head), h->ts_factor) + static_cast<uint32_t>(h->clock_corr.load());
      head += h->ts_size;
    }
  }
  xcpmr_daq_msg_t m{};
  m.instance = h->instance;
  m.daq = static_cast<uint16_t>(daq);
  m.odt = static_cast<uint8_t>(odt);
  m.len = static_cast<uint16_t>(len - head);
  m.ts = ts;
  std::memcpy(m.payload, p + head, len - head);
  h->dtos.fetch_add(1);
  // When the DAQ task falls behind, the DTO is dropped instead of holding up reception.
  if (msgQSend(g_daq_q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK)
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, on_can ? "xcpmr_DaqHandler(): msgQSend(DTO) error: %s"
                                          : "xcpmrTplRxTask(): msgQSend(DTO) error: %s",
                    errno_text(errnoGet()));
}

int xcpmrDaqTaskCreate() {
  // All instances share the queue and the task, so later calls change nothing.
  if (g_daq_task != TASK_ID_ERROR) return 0;
  // The queue must exist before the task is spawned, as the task waits on it straight away.
  g_daq_q = msgQCreate(XCPMR_QUEUE_MSGS, sizeof(xcpmr_daq_msg_t), MSG_Q_FIFO);
  if (g_daq_q == nullptr) {
    syslogx(ECUMR_LOG_ERR, "xcpmrDaqTaskCreate: msgQCreate() failed ");
    return -1;
  }
  g_daq_task = taskSpawn("T_xmrDaq", XCPMR_DAQ_TASK_PRIORITY, VX_FP_TASK, XCPMR_TASK_STACK, daq_task, 0);
  if (g_daq_task == TASK_ID_ERROR) {
    syslogx(ECUMR_LOG_ERR, "xcpmrDaqTaskCreate(): create task failed");
    return -1;
  }
  return 0;
}

// ---- time stamps and clock ------------------------------------------------------------------------------
int xcpmr_TimestampInit(uint32_t i) {
  xcpmr_handle_t* h = xcpmr_handle[i];
  uint8_t size = CfgMat_XcpMr_TIMESTAMP_SIZE[i], unit = CfgMat_XcpMr_TIMESTAMP_RESOLUTION[i];
  uint32_t ticks = CfgMat_XcpMr_TIMESTAMP_TICKS[i];
  if (size != 0 && size != 1 && size != 2 && size != 4) {
    syslogx(ECUMR_LOG_ERR, "xcpmr_handler_ini: instance %d: timestamp size invalid %d", static_cast<int>(i), size);
    return -1;
  }
  // Length of each unit code in 100 us.
  static constexpr double UNIT[13] = {1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1, 10, 100, 1000, 10000, 1e-8, 1e-7, 1e-6};
  if (unit > 12) {
    syslogx(ECUMR_LOG_ERR, "xcpmr_handler_ini: instance %d: timestamp resolution invalid %d", static_cast<int>(i), unit);
    return -1;
  }
  if (ticks == 0) {
    syslogx(ECUMR_LOG_ERR, "xcpmr_handler_ini: instance %d: timestamp ticks may not be 0", static_cast<int>(i));
    return -1;
  }
  h->ts_size = size;
  // One ECU count in units of 100 us. With 5 ticks of unit code 3 the factor is 0.05, so 2000
  // counts become 100, which is 10 ms.
  h->ts_factor = ticks * UNIT[unit];
  return 0;
}

void xcpmr_clock(xcpmr_handle_t* h, const uint8_t* p) {
  // The clock value starts at byte 4; the instance task has already rejected answers shorter than
  // 8 bytes.
  uint32_t ecu = scaled(ecu32(h, p + 4), h->ts_factor);
  // The signed reading of the wrapped difference gives the short way round: local time 0x10
  // against ECU time 0xFFFFFFF0 gives 32.
  int32_t offset = static_cast<int32_t>(time_getTimestamp() - ecu);
  __atomic_store_n(&xcpmr_wander[h->instance], offset, __ATOMIC_RELAXED);
  bool step = offset > XCPMR_CLOCK_STEP || offset < -XCPMR_CLOCK_STEP;
  // Within the limit, ECU time is used unchanged and the correction returns to 0. Beyond it, the
  // whole offset is added to every later 4-byte stamp.
  h->clock_corr.store(step ? offset : 0);
  // The published state is 2 for a corrected clock and 3 for one within the limit; the instance
  // task sets it to 0 when it disconnects.
  __atomic_store_n(&xcpmr_timestamp[h->instance], static_cast<uint8_t>(step ? 2 : 3), __ATOMIC_RELAXED);
}
