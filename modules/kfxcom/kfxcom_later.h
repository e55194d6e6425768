// Values the handle tables and the command interface take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs; grep "later:" in this folder.
// Where an answer is needed now, it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

#include "bc2_internal.h"
#include "bcsocket.h"
#include "net.h"
#include "task.h"

// ---- channel framing and send buffers ---------------------------------------------
// Without the framing nothing is sent on the channels: no transport is registered with
// comint_set_transport, so every network send fails (result 0, recorded with code 100), and the
// gateway sees connected units that never answer. The command multicast channel exists, so
// comint_status is true once the transport is up. The online data receiver
// (r_BC2_DK_UDP_listen) is not spawned, and BC2_disconnect has no send buffer to clear.
//
// A channel's receive operation reads what arrives and discards it, counting it; it gives false
// at the peer's close or an error, which ends the connection.
inline bool bc2_receive_discard(bc2_channel_t* ch) {
  uint8_t buf[CI_MSG_SIZE];
  ssize_t n = net_recv(ch->socket.load(), buf, sizeof buf, -1);
  if (n <= 0) {
    if (n < 0) ch->recv_errors.fetch_add(1);
    return false;
  }
  ch->received.fetch_add(1);
  ch->discarded_bytes.fetch_add(static_cast<uint32_t>(n));
  return true;
}
// The command multicast receiver reads and discards every datagram until the transport stops.
inline void bc2_mc_receive_discard(int fd, bc2_channel_t& ch) {
  uint8_t buf[CI_MSG_SIZE];
  while (!BaseCom_stop.load() && !bcSocket_isShutdown()) {
    ssize_t n = net_recv(fd, buf, sizeof buf, -1);
    if (n < 0) {
      ch.recv_errors.fetch_add(1);
      (void)taskDelay(1);
      continue;
    }
    ch.received.fetch_add(1);
    ch.discarded_bytes.fetch_add(static_cast<uint32_t>(n));
  }
}

// ---- data-path sender lists -----------------------------------------------------
// Without the sender lists a source FIFO is created and released but never put into sending
// (dynkomm_fifo_link, dynkomm_fifo_unlink).
