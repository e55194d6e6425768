// Send buffers of the data channels: records appended to halves of one datagram, sent without waiting, and flushed.
#include <cstring>

#include "appman.h"
#include "bc2_internal.h"
#include "errno_text.h"
#include "kfxcom_be.h"
#include "net.h"
#include "routing.h"
#include "sem.h"
#include "sernet.h"
#include "syslog.h"

namespace {
// Gathers data records for each peer in buffers of two halves, one buffer for online and one for
// offline records, and sends a half without waiting when the next record does not fit or a flush
// comes. The send entry points choose buffer and transport, append copies the record under the
// buffer's mutex, and send_current hands the half to send_part and switches halves once all of it
// is gone. On TCP both buffers share one stream, so tx_lock and tcp_partial keep the rest of one
// buffer's half from being cut by the other. A buffer without a mutex refuses records.
const char* const APPEND_NAME[SERNET_TYPES] = {"dyncom_send_eth_online", "dyncom_send_eth"};

// A record addressed to this unit itself gets nullptr just like a PID out of range, so callers
// have to test the result before use.
bc2_channel_t* data_channel(uint16_t pid) {
  if (pid >= PID_COUNT || pid == app_pid) return nullptr;
  return bc2_channel_of(&hosts_list[pid], BC2_CH_DK, false);
}

// Run only once the whole half has gone: the next record then starts at offset 0 of the other
// half. Clearing error_state also lets the next failure be logged again.
void reset_half(sernet_sendbuf_t& b) {
  b.fill = 0;
  b.sent = 0;
  b.error_state = SERNET_ERR_NONE;
  b.half = static_cast<uint16_t>(b.half == 0 ? SERNET_HALF : 0);
}

// send_part → bytes of [sent, fill) that went out now (0 when a send of the other buffer is
// still in the way or the socket takes nothing at once), or -1 on an error. Never waits.
ssize_t send_part(bc2_channel_t* ch, sernet_sendbuf_t& b, bool udp) {
  // Only the bytes after sent are still due: with fill 600 and sent 200, n is 400 and the TCP send
  // starts 200 bytes into the half.
  const size_t n = static_cast<size_t>(b.fill - b.sent);
  if (udp) {
    // A datagram goes whole or not at all.
    if (udp_tx_socket < 0 || ch->udp_addr == 0) return -1;
    // The datagram starts at the beginning of the half, but n is returned, so that the comparison
    // with fill - sent in send_current holds for both transports.
    ssize_t r = net_sendto(udp_tx_socket, b.data + b.half, b.fill, ch->udp_addr, ch->udp_port);
    return r == static_cast<ssize_t>(b.fill) ? static_cast<ssize_t>(n) : -1;
  }
  if (semTake(ch->tx_lock, WAIT_FOREVER) != OK) return -1;
  ssize_t r = 0;
  const int fd = ch->socket.load();
  if (fd < 0) {
    r = -1;
  } else if (ch->tcp_partial < 0 || ch->tcp_partial == b.type) {
    r = net_send_nowait(fd, b.data + b.half + b.sent, n);
    // tcp_partial names the buffer whose rest must go next, -1 for none. If 400 bytes are due and
    // 150 go, it becomes b.type, and the other buffer gets 0 here until the rest is out; otherwise
    // its bytes would land in the middle of a record.
    if (r >= 0) ch->tcp_partial = static_cast<size_t>(r) == n ? -1 : b.type;
  }
  (void)semGive(ch->tx_lock);
  return r;
}

// The unsent part of the current half goes out → true when all of it went (halves switched).
bool send_current(bc2_channel_t* ch, sernet_sendbuf_t& b, bool udp, const char* who, bool flush) {
  const int req = b.fill - b.sent;
  ssize_t r = send_part(ch, b, udp);
  if (r == req) {
    (b.type == SERNET_TYPE_ONLINE ? ch->online_sends : ch->offline_sends).fetch_add(1);
    reset_half(b);
    return true;
  }
  ch->data_send_failures.fetch_add(1);
  const uint16_t pid = ch->peer_pid;
  if (r < 0) {
    // Only the change into an error state is logged, so a lasting fault does not flood the log,
    // while data_send_failures counts each failed try.
    if (b.error_state != SERNET_ERR_SEND) {
      if (flush)
        syslogx(BC2_LOG_ERR, "Dynkom_flush_eth(): pid: 0x%02x, send error during flush: %s", pid, errno_text(errnoGet()));
      else
        syslogx(KFX_LOG_ERR, "%s():[0x%02x] socket send error - errno %s", who, pid, errno_text(errnoGet()));
    }
    // sent is left as it was, so the next try starts at the same byte.
    b.error_state = SERNET_ERR_SEND;
    return false;
  }
  if (b.error_state != SERNET_ERR_PARTIAL) {
    if (flush)
      syslogx(BC2_LOG_INFO,
              "Dynkom_flush_eth(): pid: 0x%02x, send buffer overrun, req %d only %d error_snd_pos %d bytes of dynkom data sent",
              pid, req, static_cast<int>(r), b.sent);
    else
      syslogx(KFX_LOG_ERR, "%s():[0x%02x] send buffer overrun, req %d only %d error_snd_pos %d bytes of dynkom data sent",
              who, pid, req, static_cast<int>(r), b.sent);
  }
  b.error_state = SERNET_ERR_PARTIAL;
  // The half stays the current one and fill is unchanged, so the next call carries on behind the
  // bytes already taken.
  b.sent = static_cast<uint16_t>(b.sent + r);
  return false;
}

// Takes a record whole or not at all. A half that still has room is not sent here; it waits for a
// later append or a flush.
int append(bc2_channel_t* ch, int type, bool udp, const sernet_header_t& h, const uint8_t* slot) {
  const char* who = APPEND_NAME[type];
  // The header counts towards the half as well: a slot of 100 bytes needs 108.
  const size_t rec = SERNET_HEADER_SIZE + h.length;
  if (rec > SERNET_HALF || slot == nullptr) return SERNET_REFUSED; // never copied past a half
  sernet_sendbuf_t& b = ch->buf[type];
  if (b.mutex == nullptr || semTake(b.mutex, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "%s():[0x%02x] semTake failed - errno %s", who, h.dst_pid, errno_text(errnoGet()));
    return SERNET_REFUSED;
  }
  int result = SERNET_TAKEN;
  // Bytes already sent free no room, since fill does not shrink. If the send leaves a rest, the
  // halves cannot be switched and nothing of the new record is copied.
  if (b.fill + rec > SERNET_HALF) result = send_current(ch, b, udp, who, false) ? SERNET_TAKEN_SENT : SERNET_REFUSED;
  if (result != SERNET_REFUSED) {
    uint8_t* at = b.data + b.half + b.fill;
    sernet_header_put(at, h);
    std::memcpy(at + SERNET_HEADER_SIZE, slot, h.length);
    b.fill = static_cast<uint16_t>(b.fill + rec);
  }
  if (semGive(b.mutex) != OK) syslogx(BC2_LOG_ERR, "%s(): semGive failed - errno %s", who, errno_text(errnoGet()));
  return result;
}

// The answer holds only for the moment of the call, which is why send_part tests socket and
// address again.
bool usable(const bc2_channel_t* ch, bool udp) {
  return ch != nullptr && (udp ? udp_tx_socket >= 0 && ch->udp_addr != 0 : ch->socket.load() >= 0);
}
} // namespace

// Writes exactly 8 bytes field by field, so neither struct padding nor the byte order of the CPU
// reaches the wire.
void sernet_header_put(uint8_t* out, const sernet_header_t& h) {
  be_put16(out, h.dst_pid);
  be_put16(out + 2, h.length);
  be_put32(out + 4, h.handle);
}

sernet_header_t sernet_header_get(const uint8_t* in) { return {be_get16(in), be_get16(in + 2), be_get32(in + 4)}; }

bool sernet_online_by_udp(uint16_t pid) {
  // The range test comes first because pid then indexes hosts_list.
  return pid < PID_COUNT && routing_get_next(pid).type == ROUTE_TYPE_ETHERNET &&
         hosts_list[pid].version.load() >= SERNET_VERSION_ONLINE_UDP;
}

int dyncom_send_eth(const sernet_header_t* h, const uint8_t* slot) {
  if (h == nullptr) return SERNET_REFUSED;
  bc2_channel_t* ch = data_channel(h->dst_pid);
  if (!usable(ch, false)) return SERNET_REFUSED;
  return append(ch, SERNET_TYPE_OFFLINE, false, *h, slot);
}

int dyncom_send_eth_online(const sernet_header_t* h, const uint8_t* slot) {
  if (h == nullptr) return SERNET_REFUSED;
  // Records for an older peer share the offline buffer, so they leave by TCP with the offline
  // flush and not with the online one.
  if (h->dst_pid < PID_COUNT && hosts_list[h->dst_pid].version.load() < SERNET_VERSION_ONLINE_UDP)
    return dyncom_send_eth(h, slot);
  bc2_channel_t* ch = data_channel(h->dst_pid);
  // A newer peer on another kind of route still uses the online buffer, but its half goes over the
  // TCP socket.
  const bool udp = sernet_online_by_udp(h->dst_pid);
  if (!usable(ch, udp)) return SERNET_REFUSED;
  return append(ch, SERNET_TYPE_ONLINE, udp, *h, slot);
}

void Dynkom_flush_eth(int type) {
  if (type < 0 || type >= SERNET_TYPES) return;
  for (uint16_t pid = 0; pid < PID_COUNT; pid++) {
    bc2_channel_t* ch = data_channel(pid);
    const bool udp = type == SERNET_TYPE_ONLINE && sernet_online_by_udp(pid);
    if (!usable(ch, udp)) continue;
    sernet_sendbuf_t& b = ch->buf[type];
    if (b.mutex == nullptr || semTake(b.mutex, WAIT_FOREVER) != OK) {
      SYSLOGX_LIMITED(BC2_LOG_ERR, "Dynkom_flush_eth(): pid: 0x%02x, semTake failed - errno %s", pid,
                      errno_text(errnoGet()));
      continue;
    }
    // An empty half must stay where it is: by UDP it would go out as an empty datagram and be
    // counted as a send.
    if (b.fill != 0) (void)send_current(ch, b, udp, "Dynkom_flush_eth", true);
    if (semGive(b.mutex) != OK)
      syslogx(BC2_LOG_ERR, "Dynkom_flush_eth_offline(): semGive failed - errno %s", errno_text(errnoGet()));
  }
}

// Mutexes are created only where absent, so a repeated call keeps the existing ones. The state is
// reset without taking them, so no send may run meanwhile.
void bc2_channel_buffers_ini(bc2_channel_t* ch) {
  if (ch->tx_lock == nullptr) ch->tx_lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  for (int t = 0; t < SERNET_TYPES; t++) {
    sernet_sendbuf_t& b = ch->buf[t];
    if (b.mutex == nullptr) b.mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    b.type = static_cast<uint8_t>(t);
    b.fill = b.sent = b.half = 0;
    b.error_state = SERNET_ERR_NONE;
  }
  ch->tcp_partial = -1;
  ch->last_misrouted = false;
  for (std::atomic<uint16_t>* c : {&ch->online_sends, &ch->offline_sends, &ch->data_send_failures,
                                   &ch->records_received, &ch->datagrams_received, &ch->records_skipped})
    c->store(0);
}

void bc2_channel_buffers_clear(bc2_channel_t* ch) {
  if (ch == nullptr || ch->type != BC2_CH_DK) return;
  // What a closed connection left half sent is of no use to the next one.
  for (sernet_sendbuf_t& b : ch->buf) {
    if (b.mutex == nullptr || semTake(b.mutex, WAIT_FOREVER) != OK) continue;
    b.fill = b.sent = 0;
    b.error_state = SERNET_ERR_NONE;
    (void)semGive(b.mutex);
  }
  // Taken after the buffer mutexes are given back. Appending and flushing nest the two, buffer
  // mutex first, so the reverse nesting would risk a deadlock.
  if (ch->tx_lock != nullptr && semTake(ch->tx_lock, WAIT_FOREVER) == OK) {
    // A leftover type would make the next connection hold back the other buffer for a rest that no
    // longer exists.
    ch->tcp_partial = -1;
    (void)semGive(ch->tx_lock);
  }
}

sernet_counters_t sernet_counters(uint16_t pid) {
  bc2_channel_t* ch = data_channel(pid);
  if (ch == nullptr) return {};
  return {ch->online_sends.load(), ch->offline_sends.load(), ch->data_send_failures.load(), ch->records_received.load(),
          ch->recv_errors.load(), ch->datagrams_received.load(), ch->records_skipped.load()};
}
