// Channel records and the transport's shared state, seen by the discovery and channel files only.
#pragma once

#include <atomic>
#include <cstdint>

#include "bc2.h"
#include "rtos_types.h"

// One send buffer of a data channel: records are appended to the current half; a full half is
// sent as one piece and the other half becomes current. Fields under the mutex.
struct sernet_sendbuf_t {
  SEM_ID mutex;                        // created with the channel record
  uint8_t error_state;                 // SERNET_ERR_*: what this episode has logged
  uint8_t type;                        // SERNET_TYPE_ONLINE or SERNET_TYPE_OFFLINE
  uint16_t fill;                       // bytes in the current half
  uint16_t sent;                       // bytes of the current half already sent (a partial send)
  uint16_t half;                       // offset of the current half: 0 or SERNET_HALF
  uint8_t data[SERNET_BUFFER_BYTES];
};

// One channel to one peer, created when first needed and kept for the life of the process.
struct bc2_channel_t {
  char name[3];                        // "CI" or "DK"
  SEM_ID wake;                         // the receive task waits here between connections
  std::atomic<uint64_t>* own_mask;     // the own command or data channel mask
  size_t peer_mask_off;                // the same mask in the peer's record
  bc2_host_entry_t* peer;
  uint16_t peer_pid;
  int type;                            // BC2_CH_CI or BC2_CH_DK
  std::atomic<uint16_t> state;
  std::atomic<int> socket;             // -1 when none
  std::atomic<bool> in_session;        // the receive task is reading the socket
  std::atomic<TASK_ID> task;           // 0 until spawned
  bool (*receive)(bc2_channel_t* ch);  // one message or record; false ends the connection
  uint32_t tcp_addr;
  uint16_t tcp_port;
  uint32_t udp_addr;                   // data channel: online data to the peer
  uint16_t udp_port;
  std::atomic<uint16_t> mc_sent, sent, send_failures, received, recv_errors;
  std::atomic<uint32_t> discarded_bytes;
  // Sends onto the connection, one whole command or one piece of a half at a time.
  SEM_ID tx_lock;
  // Data channel: the buffer whose half is partly on the stream (-1 none); the other waits for it,
  // so the peer never reads the records of two halves mixed.
  int tcp_partial;                     // under tx_lock
  sernet_sendbuf_t buf[SERNET_TYPES];
  std::atomic<uint16_t> online_sends, offline_sends, data_send_failures, records_received, datagrams_received;
  std::atomic<uint16_t> records_skipped; // not for a FIFO this unit receives from the sender, or not its slot size
  bool last_misrouted;                 // receive task only
};

// Discovery records kept (the receiver's count, for the network diagnostics).
extern std::atomic<uint16_t> bc2_records_kept;

// The socket online data leave by (bound to the unit's address).
extern int udp_tx_socket;

// The own port offset and address as the transport started with them.
inline uint16_t bc2_own_offset() { return local_host.port_offset; }
inline uint32_t bc2_own_address() { return local_host.address; }
inline uint64_t bc2_bit(uint16_t pid) { return uint64_t{1} << pid; }

// bc2_lock / bc2_unlock: the transport's lock, held only to create records, hand over sockets
// and spawn receive tasks.
void bc2_lock();
void bc2_unlock();
// bc2_channel_of → the peer's channel record of the type, created when missing (logged as the
// caller names it), or nullptr.
bc2_channel_t* bc2_channel_of(bc2_host_entry_t* peer, int type, bool create);
// The channel listeners mark themselves ready.
void bc2_listener_ready();
void bc2_reset_channels();
// BC2_connect_active → a connected socket to addr:port, or -1 (logged).
int BC2_connect_active(uint32_t addr, int type, uint16_t peer_version, uint16_t port);
// Bodies of the transport's tasks.
long BC2_connect_passive(long type, long, long, long, long, long, long, long, long, long);
long BC2_CI_MC_listen(long, long, long, long, long, long, long, long, long, long);
// bc2_suspend_self: blocks the calling task for good.
[[noreturn]] void bc2_suspend_self();
// bc2_framing_ini: the transport's sends registered with the command interface (BC2_eth_ini).
void bc2_framing_ini();
// bc2_channel_buffers_ini / bc2_channel_buffers_clear: the data channel's send buffers are made
// (mutexes on first use) and emptied.
void bc2_channel_buffers_ini(bc2_channel_t* ch);
void bc2_channel_buffers_clear(bc2_channel_t* ch);
// The command multicast receive loop, until the transport stops.
void bc2_mc_receive(int fd, bc2_channel_t& ch);
// Body of r_BC2_DK_UDP_listen.
long BC2_dk_udp_listen(long, long, long, long, long, long, long, long, long, long);

// "a.b.c.d" of a host-order address into buf.
const char* bc2_addr_text(uint32_t a, char (&buf)[16]);
