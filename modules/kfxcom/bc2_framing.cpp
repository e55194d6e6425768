// Framing on the channels: commands sent whole, commands and data records read and checked, the multicast and online data receivers.
#include <algorithm>
#include <cstring>

#include "appman.h"
#include "bc2_internal.h"
#include "bcsocket.h"
#include "comint.h"
#include "errno_text.h"
#include "kfxcom_be.h"
#include "net.h"
#include "routing.h"
#include "sem.h"
#include "sernet.h"
#include "syslog.h"
#include "task.h"

namespace {
// Commands and data records pass here between the sockets and the unit's queue and FIFOs.
// bc2_framing_ini() registers the two put functions; broadcasts leave as one datagram, other
// commands through send_whole() on the peer's CI channel. The two channel receivers take one
// message per call and drop unwanted payload with discard(), so that the next read starts on a
// header; false tells the caller not to read on. Data records are written to a FIFO only while
// resolve_held() keeps it in a hold slot, which must be cleared after the last use.
std::atomic<uint32_t> g_udp_refused{0};
// Counts group commands turned away for their code or for their source address.
std::atomic<uint32_t> g_mc_refused{0};

// send_whole → true when all n bytes went onto the channel. A command that cannot finish within
// the bound closes the channel: the peer would read the next message out of step.
bool send_whole(bc2_channel_t* ch, const uint8_t* p, size_t n) {
  // The lock covers the whole message, so that commands of two tasks cannot mix their bytes on the
  // stream.
  if (ch->tx_lock == nullptr || semTake(ch->tx_lock, WAIT_FOREVER) != OK) return false;
  size_t done = 0;
  bool broken = false;
  const int fd = ch->socket.load();
  if (fd >= 0) {
    // The budget falls by 10 for each wait, even one that ends early. A bound of 100 ms thus
    // allows ten waits and eleven send attempts.
    int left_ms = CI_SEND_BOUND_MS;
    while (done < n) {
      ssize_t r = net_send_nowait(fd, p + done, n - done);
      if (r < 0) break;
      done += static_cast<size_t>(r);
      if (done == n) break;
      if (left_ms <= 0 || net_wait_writable(fd, std::min(left_ms, 10)) < 0) break;
      left_ms -= 10;
    }
    // With nothing sent the stream is still in step and the channel stays open; 25 of 40 bytes
    // would leave the peer waiting inside a message.
    broken = done != 0 && done != n;
  }
  (void)semGive(ch->tx_lock);
  if (broken) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "Dorodod2: CI channel to PID 0x%X - command sent in part only, channel closed",
                    ch->peer_pid);
    // Done after tx_lock is given back, so the disconnect does not run with the lock held.
    BC2_disconnect(ch);
  }
  return fd >= 0 && done == n;
}

// Returns a channel only while its socket is open. It can close right afterwards, which is why
// send_whole() loads the socket again under the lock.
bc2_channel_t* command_channel(uint16_t pid) {
  if (pid >= PID_COUNT) return nullptr;
  bc2_channel_t* ch = bc2_channel_of(&hosts_list[pid], BC2_CH_CI, false);
  return ch != nullptr && ch->socket.load() >= 0 ? ch : nullptr;
}

// discard → true when n bytes were read and dropped, keeping the stream in step.
bool discard(int fd, size_t n) {
  // Large payloads go through in pieces: 1200 bytes are read as 512, 512 and 176. A length of 0
  // succeeds without reading.
  uint8_t sink[512];
  while (n > 0) {
    size_t part = std::min(n, sizeof sink);
    if (bc2_recv_packet(fd, sink, part, -1) != static_cast<ssize_t>(part)) return false;
    n -= part;
  }
  return true;
}

// A receiving FIFO takes records only from the unit that fills it, and only by one road:
// online FIFOs of a peer that sends them by UDP only from datagrams, all others only from the
// data channel, so that each FIFO has one producer.
bool takes_from(const dynkomm_fifo_t* f, uint16_t sender, bool by_udp) {
  // The FIFO must lead to this unit and be filled by the sender, and this unit is not accepted as
  // its own sender.
  if (f->peer_pid != app_pid || f->owner_pid != sender || sender == app_pid) return false;
  const bool online_udp = (f->flags & DYNKOMM_FLAG_OFFLINE) == 0 && sernet_online_by_udp(sender);
  // An offline FIFO makes online_udp false, so it matches the data channel alone, even if that
  // peer sends its online data by UDP.
  return online_udp == by_udp;
}

// resolve_held → the active FIFO of handle, published in the hold slot first so that a close
// cannot free it while it is used; nullptr (nothing held) when there is none.
dynkomm_fifo_t* resolve_held(int slot, uint32_t handle, int* state) {
  dynkomm_fifo_t* f = nullptr;
  *state = dynkomm_get_fifo(handle, &f);
  if (*state != 1) return nullptr;
  sernet_hold(slot, f);
  dynkomm_fifo_t* again = nullptr;
  // A close between the first lookup and the hold would go unnoticed, so the handle is looked up
  // again and must give the same FIFO.
  if (dynkomm_get_fifo(handle, &again) == 1 && again == f) return f;
  // The slot is emptied so nothing stays held, and state 2 lets the caller tell a FIFO that has
  // just gone from an unknown handle, which is 0.
  sernet_hold(slot, nullptr);
  *state = 2;
  return nullptr;
}

// A list of permitted codes: a command missing from CI_MC_CODES is refused on the group.
bool mc_code_allowed(uint16_t code) { return std::find(std::begin(CI_MC_CODES), std::end(CI_MC_CODES), code) != std::end(CI_MC_CODES); }

// Tests heard rather than detected, so a peer that has timed out still matches by its last
// address.
bool address_of_peer(uint32_t src) {
  for (uint16_t pid = 0; pid < PID_COUNT; pid++)
    if (pid != app_pid && hosts_list[pid].heard.load() == BC2_HEARD && hosts_list[pid].address.load() == src) return true;
  return false;
}

// The order matters: the Ethernet function comes first, the local socket one second. Static
// storage keeps the registered pointer valid.
const ci_transport_t g_transport = {comint_put_eth, comint_put_locSock};
} // namespace

void bc2_framing_ini() { comint_set_transport(&g_transport); }

// Returns 1 when the whole command was sent and 0 otherwise. The length is checked first because
// it decides how many bytes are read from msg.
uint16_t comint_put_eth(const ci_msg_t* msg) {
  if (msg == nullptr || ci_length(*msg) > CI_MAX_PAYLOAD) return 0;
  const size_t n = CI_HEADER_SIZE + ci_length(*msg);
  const uint16_t dst = ci_dst(*msg);
  // The group's channel sits in a table entry of its own and supplies both the socket and the
  // counter. A datagram sent short counts as failed.
  if (dst == PID_BROADCAST) {
    bc2_channel_t* mc = hosts_list[BC2_HOST_MC].ci_channel.load();
    const int fd = mc != nullptr ? mc->socket.load() : -1;
    if (fd < 0 || net_sendto(fd, msg->bytes, n, BC2_CI_MC_GROUP, BC2_CI_MC_PORT) != static_cast<ssize_t>(n)) {
      SYSLOGX_LIMITED(BC2_LOG_ERR, "Dorodod2: comint_put_eth() Error sending mulitcast comint cmd");
      return 0;
    }
    mc->mc_sent.fetch_add(1);
    return 1;
  }
  bc2_channel_t* ch = command_channel(dst);
  // Without an open channel the command is dropped without a log entry and without counting a send
  // failure.
  if (ch == nullptr) return 0;
  if (send_whole(ch, msg->bytes, n)) {
    ch->sent.fetch_add(1);
    return 1;
  }
  ch->send_failures.fetch_add(1);
  SYSLOGX_LIMITED(BC2_LOG_ERR, "Dorodod2: comint_put_eth() Error sending comint cmd to PID 0x%X -> 0x%X, cmd 0x%X",
                  ci_src(*msg), dst, ci_cmd(*msg));
  return 0;
}

// Uses the same CI channel and the same return values as comint_put_eth(), but has no broadcast
// branch.
uint16_t comint_put_locSock(const ci_msg_t* msg) {
  if (msg == nullptr || ci_length(*msg) > CI_MAX_PAYLOAD) return 0;
  bc2_channel_t* ch = command_channel(ci_dst(*msg));
  if (ch == nullptr) return 0;
  if (send_whole(ch, msg->bytes, CI_HEADER_SIZE + ci_length(*msg))) {
    ch->sent.fetch_add(1);
    return 1;
  }
  ch->send_failures.fetch_add(1);
  SYSLOGX_LIMITED(BC2_LOG_ERR, "Dorodod2: comint_put_locSock() Error sending comint cmd 0x%X to PID 0x%X, %s",
                  ci_cmd(*msg), ci_dst(*msg), errno_text(errnoGet()));
  return 0;
}

// Reads one command: the header, then as many payload bytes as it announces. False means the
// position in the stream is lost or the peer has closed.
bool bc_ci_receive(bc2_channel_t* ch) {
  const int fd = ch->socket.load();
  ci_msg_t m;
  ssize_t n = bc2_recv_packet(fd, m.bytes, CI_HEADER_SIZE, -1);
  // An orderly close by the peer, so it is not counted as a receive error.
  if (n == 0) {
    syslogx(BC2_LOG_ERR, "Dorodod2: CI channel - socket closed");
    return false;
  }
  if (n != static_cast<ssize_t>(CI_HEADER_SIZE)) {
    if (!bcSocket_isShutdown())
      syslogx(BC2_LOG_ERR, "Dorodod2: CI channel - Error PID 0x%X receiving serial network header, '%s'", ch->peer_pid,
              errno_text(errnoGet()));
    ch->recv_errors.fetch_add(1);
    return false;
  }
  const size_t len = ci_length(m);
  // Too long for the buffers but still skippable: the payload is read and dropped, and the channel
  // survives if that succeeds.
  if (len > CI_RECV_PAYLOAD_MAX) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "bc_ci_receive recv. bytes : %d (%d)", static_cast<int>(len),
                    static_cast<int>(CI_RECV_PAYLOAD_MAX));
    ch->recv_errors.fetch_add(1);
    ch->discarded_bytes.fetch_add(static_cast<uint32_t>(len));
    return discard(fd, len);
  }
  // The message buffer holds 512 bytes; a payload of 493..504 is read into the spare tail and
  // refused by the queue.
  uint8_t tail[CI_RECV_PAYLOAD_MAX + CI_HEADER_SIZE - CI_MSG_SIZE];
  // A payload of 500 bytes puts 492 into the message and 8 into the tail. Reading both parts keeps
  // the next header in place.
  const size_t in_msg = std::min(len, CI_MAX_PAYLOAD);
  if ((in_msg > 0 && bc2_recv_packet(fd, m.payload(), in_msg, -1) != static_cast<ssize_t>(in_msg)) ||
      (len > in_msg && bc2_recv_packet(fd, tail, len - in_msg, -1) != static_cast<ssize_t>(len - in_msg))) {
    syslogx(BC2_LOG_ERR, "Dorodod2:CI channel - Error receiving comint cmd");
    ch->recv_errors.fetch_add(1);
    return false;
  }
  // Commands for this unit are queued with the channel's peer as their origin; others are handed
  // to comint_put_cmd() to be passed on.
  if (ci_dst(m) == app_pid) {
    ch->received.fetch_add(1);
    // With bytes in the tail the queue is not called at all, since the length passed to it would
    // reach beyond the message buffer.
    if (len > in_msg || comint_queue_arrived(m.bytes, CI_HEADER_SIZE + len, {CI_ARRIVAL_CHANNEL, 0, ch->peer_pid, 0}) != 1)
      (void)comint_error(CI_ERR_SEND, &m);
  } else {
    (void)comint_put_cmd(&m, 0);
  }
  // A command the queue refused still returns true, because it was read completely.
  return true;
}

// Reads one record and, when everything fits, places its payload straight into the FIFO slot. Each
// way out either has consumed the payload or gives up the channel.
bool bc_dk_receive(bc2_channel_t* ch) {
  const int fd = ch->socket.load();
  uint8_t hb[SERNET_HEADER_SIZE];
  ssize_t n = bc2_recv_packet(fd, hb, sizeof hb, -1);
  if (n < 0) {
    if (!bcSocket_isShutdown())
      syslogx(BC2_LOG_ERR, "Dorodod2: DK channel - Error PID 0x%X receiving serial network header, '%s'", ch->peer_pid,
              errno_text(errnoGet()));
    ch->recv_errors.fetch_add(1);
    return false;
  }
  if (n == 0) {
    syslogx(BC2_LOG_INFO, "Dorodod2: DK channel - socket closed");
    return false;
  }
  const sernet_header_t h = sernet_header_get(hb);
  if (h.dst_pid != app_pid) {
    SYSLOGX_LIMITED(BC2_LOG_ERR, "Dorodod2: DK channel - received data for PID 0x%X - no routing available", h.dst_pid);
    ch->recv_errors.fetch_add(1);
    // One misrouted record is skipped; a second in a row, or one above the discard limit, ends the
    // channel. A record for this unit resets the flag.
    if (ch->last_misrouted || h.length > SERNET_DISCARD_MAX) return false;
    ch->last_misrouted = true;
    if (discard(fd, h.length)) return true;
    syslogx(BC2_LOG_ERR, "Dorodod2: DK channel - Error receiving dynkom data (4)");
    return false;
  }
  ch->last_misrouted = false;
  int state = 0;
  // The peer's PID serves as the hold slot, which keeps this hold apart from those of other peers
  // and of the UDP receiver.
  dynkomm_fifo_t* f = resolve_held(ch->peer_pid, h.handle, &state);
  if (f == nullptr) {
    // Unknown handle, or a FIFO that is not active (yet, or any more).
    if (h.length > SERNET_DISCARD_MAX) return false;
    if (discard(fd, h.length)) return true;
    if (state == 0) syslogx(BC2_LOG_ERR, "Dorodod2: DK channel - Error receiving dynkom data");
    return state != 0;
  }
  // Counted before the size and sender checks, so skipped records are included.
  ch->records_received.fetch_add(1);
  bool keep = true;
  // A record larger than the slot ends the channel with its payload unread.
  if (h.length > f->slot_size) {
    ch->recv_errors.fetch_add(1);
    keep = false;
  } else if (h.length < f->slot_size || !takes_from(f, ch->peer_pid, false)) {
    // A shorter record would leave the slot's tail of an earlier sample; a FIFO of another
    // sender or road would get a second producer.
    ch->records_skipped.fetch_add(1);
    keep = discard(fd, h.length);
  } else if (uint8_t* slot = dynkomm_write(f); slot == nullptr) {
    keep = discard(fd, h.length); // offline FIFO full
    if (!keep) syslogx(BC2_LOG_ERR, "Dorodod2: DK channel - Error receiving dynkom data (2)");
  } else if (bc2_recv_packet(fd, slot, h.length, -1) == static_cast<ssize_t>(h.length)) {
    // The slot is handed over only after a complete read, so a record broken off midway is not
    // published.
    dynkomm_writedone(f);
  } else {
    keep = false;
  }
  // Every path that got a FIFO comes through here, so the hold ends after the last access to the
  // slot.
  sernet_hold(ch->peer_pid, nullptr);
  return keep;
}

// A datagram can carry several records back to back. With a 16-byte header and payloads of 30 and
// 38, a 100-byte datagram moves the offset to 46 and then to 100.
void sernet_udp_datagram(const uint8_t* data, size_t n, uint32_t src) {
  size_t off = 0;
  int owner = -1;
  while (n - off >= SERNET_HEADER_SIZE) {
    const sernet_header_t h = sernet_header_get(data + off);
    off += SERNET_HEADER_SIZE;
    // Also keeps off from passing n, without which the unsigned n - off in the loop condition
    // would wrap to a huge value.
    if (h.length > n - off) break; // the rest of the datagram is dropped
    const uint8_t* payload = data + off;
    // Moved on before any check of the record, so each continue lands on the next header.
    off += h.length;
    if (h.dst_pid != app_pid) {
      SYSLOGX_LIMITED(KFX_LOG_ERR, "Dorodod2: DK UDP channel - received data for PID 0x%X - no routing available",
                      h.dst_pid);
      continue;
    }
    int state = 0;
    dynkomm_fifo_t* f = resolve_held(SERNET_HOLD_UDP, h.handle, &state);
    if (f == nullptr) continue;
    // The sender is taken from the FIFO's owner, not from the datagram, and is then checked
    // against the source address.
    const uint16_t sender = f->owner_pid;
    // The datagram's source must be the route address of the unit that fills the FIFO.
    if (sender >= PID_COUNT || routing_get_next(sender).address != src || !takes_from(f, sender, true)) {
      g_udp_refused.fetch_add(1);
      sernet_hold(SERNET_HOLD_UDP, nullptr);
      continue;
    }
    // The channel only supplies counters here; without one the record is still stored.
    bc2_channel_t* ch = bc2_channel_of(&hosts_list[sender], BC2_CH_DK, false);
    if (ch != nullptr) ch->records_received.fetch_add(1);
    // Shorter and longer records are both skipped. There is nothing to discard, as the offset
    // already points past them.
    if (h.length != f->slot_size) {
      if (ch != nullptr) ch->records_skipped.fetch_add(1);
    } else if (uint8_t* slot = dynkomm_write(f); slot != nullptr) {
      std::memcpy(slot, payload, h.length);
      dynkomm_writedone(f);
    } else {
      SYSLOGX_LIMITED(KFX_LOG_INFO,
                      "Dorodod2: DK UDP channel - cannot write data to fifo data from pid 0x%02x, type 0x%x, slots %d, raster %d",
                      sender, f->flags, f->slot_count, f->raster_idx);
    }
    sernet_hold(SERNET_HOLD_UDP, nullptr);
    // Remembers the last sender that passed the checks, even if its record was skipped, so that
    // the datagram is counted once however many records it holds.
    owner = sender;
  }
  if (owner >= 0) {
    bc2_channel_t* ch = bc2_channel_of(&hosts_list[owner], BC2_CH_DK, false);
    if (ch != nullptr) ch->datagrams_received.fetch_add(1);
  }
}

uint32_t sernet_udp_refused() { return g_udp_refused.load(); }

long BC2_dk_udp_listen(long, long, long, long, long, long, long, long, long, long) {
  // Static, so the socket outlives the task function and is used again if the task is started
  // anew.
  static int fd = -1;
  (void)taskCpuAffinitySet(0, BC2_DATA_CPU_MASK);
  if (fd >= 0) {
    syslogx(BC2_LOG_INFO, "Dorodod2: Socket Rx already exists... (DK)");
  } else {
    if ((fd = bcSocket_get(BC_SOCK_UDP)) < 0) {
      syslogx(BC2_LOG_ERR, "Dorodod2: Create UDP Rx Socket failed (DK)");
      return 0;
    }
    if (net_set_reuse_port(fd) != 0) syslogx(BC2_LOG_ERR, "BC2_dk_udp_listen: Setting SO_REUSEPORT option failed");
    if (net_bind(fd, static_cast<uint16_t>(BC2_ONLINE_UDP_PORT + bc2_own_offset())) != 0) {
      syslogx(BC2_LOG_ERR, "Dorodod2: Socket bind Rx failed (DK), %s", errno_text(errnoGet()));
      (void)bcSocket_close(fd);
      // Reset so that a later start creates a new socket instead of using the closed one.
      fd = -1;
      return 0;
    }
  }
  // Static storage keeps the buffer off the task stack.
  static uint8_t buf[SERNET_HALF]; // this task only
  while (!BaseCom_stop.load() && !bcSocket_isShutdown()) {
    uint32_t src = 0;
    ssize_t n = net_recvfrom(fd, buf, sizeof buf, &src, nullptr, -1);
    if (BaseCom_stop.load()) break;
    if (n < 0) {
      SYSLOGX_LIMITED(KFX_LOG_ERR, "Dorodod2: DK UDP channel - Error receiving UDP packet");
      (void)taskDelay(1);
      continue;
    }
    sernet_udp_datagram(buf, static_cast<size_t>(n), src);
  }
  return 0;
}

// Serves the group socket until a stop; ch only collects the counters.
void bc2_mc_receive(int fd, bc2_channel_t& ch) {
  uint8_t buf[CI_MC_RECV_MAX];
  while (!BaseCom_stop.load() && !bcSocket_isShutdown()) {
    uint32_t src = 0;
    ssize_t n = net_recvfrom(fd, buf, sizeof buf, &src, nullptr, -1);
    if (n < 0) {
      SYSLOGX_LIMITED(BC2_LOG_ERR, "BC2_CI_MC_listen(): Error receiving serial network header");
      ch.recv_errors.fetch_add(1);
      (void)taskDelay(1);
      continue;
    }
    const size_t got = static_cast<size_t>(n);
    // Drops datagrams without a full header or announcing more payload than arrived. Extra bytes
    // at the end are tolerated.
    if (got < CI_HEADER_SIZE || CI_HEADER_SIZE + be_get16(buf + CI_OFF_LENGTH) > got) continue;
    // Only what one unit sends to all, and only from a unit discovery knows.
    const uint16_t code = be_get16(buf + CI_OFF_CMD);
    if (!mc_code_allowed(code) || !address_of_peer(src)) {
      g_mc_refused.fetch_add(1);
      char a[16];
      SYSLOGX_LIMITED(BC2_LOG_WARN, "BC2_CI_MC_listen(): command 0x%X from %s refused on the group", code,
                      bc2_addr_text(src, a));
      continue;
    }
    ch.received.fetch_add(1);
    // The destination is replaced by the own PID, so the queue gets the command as one addressed
    // to this unit.
    be_put16(buf + CI_OFF_DST, app_pid);
    (void)comint_queue_arrived(buf, got, {CI_ARRIVAL_MULTICAST, 0, 0, src});
  }
}
