// Channel records and the transport's shared state, seen by the discovery and channel files only.
#pragma once

#include <atomic>
#include <cstdint>

#include "bc2.h"
#include "rtos_types.h"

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
};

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
// "a.b.c.d" of a host-order address into buf.
const char* bc2_addr_text(uint32_t a, char (&buf)[16]);
