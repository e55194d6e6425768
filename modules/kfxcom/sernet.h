// Channel framing of data records and the raster senders: send buffers, record receive, sender lists and remote paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ci_msg.h"
#include "dynkomm.h"
#include "kfxcom_config.h"

struct bc2_channel_t;

// The head of a data record; on the wire 8 bytes, big-endian, the slot follows at once.
struct sernet_header_t {
  uint16_t dst_pid;  // the requester of the list
  uint16_t length;   // the FIFO's slot size
  uint32_t handle;   // the receiving FIFO at the destination
};
void sernet_header_put(uint8_t* out, const sernet_header_t& h);
sernet_header_t sernet_header_get(const uint8_t* in);

// Results of appending a record.
constexpr int SERNET_REFUSED = -1;  // not taken: no channel, a send in the way, or too long
constexpr int SERNET_TAKEN = 0;     // in the current half
constexpr int SERNET_TAKEN_SENT = 1; // a full half was sent to make room, the record starts the other

// dyncom_send_eth → SERNET_*: an offline record for the peer's data channel. A record that is
// refused stays with the caller (an offline FIFO keeps its slot for the next pass).
int dyncom_send_eth(const sernet_header_t* header, const uint8_t* slot);
// dyncom_send_eth_online → SERNET_*: an online record, by UDP to a peer of an Ethernet route
// that takes them so, else on the data channel (old peers: in the offline buffer).
int dyncom_send_eth_online(const sernet_header_t* header, const uint8_t* slot);
// Dynkom_flush_eth: the current half of that buffer (SERNET_TYPE_*) of every peer is sent.
void Dynkom_flush_eth(int type);
// sernet_online_by_udp → true when the peer's online records travel by UDP.
bool sernet_online_by_udp(uint16_t pid);

// Receive operations of the channel receive tasks → false when the connection is to be closed.
bool bc_ci_receive(bc2_channel_t* ch);
bool bc_dk_receive(bc2_channel_t* ch);
// sernet_udp_datagram: one online datagram of n bytes from src, walked record by record.
void sernet_udp_datagram(const uint8_t* data, size_t n, uint32_t src);
// Sends of the command channel and the multicast group (registered with comint_set_transport).
uint16_t comint_put_eth(const ci_msg_t* msg);
uint16_t comint_put_locSock(const ci_msg_t* msg);

// Counters of the data channel to a PID, for diagnostics and tests (all 0 without a channel).
struct sernet_counters_t {
  uint16_t online_sends, offline_sends, send_failures, records_received, recv_errors, datagrams_received,
      records_skipped;
};
sernet_counters_t sernet_counters(uint16_t pid);
// Records the online receiver dropped because nothing of this unit takes them from that sender.
uint32_t sernet_udp_refused();

// ---- sender lists and data paths -----------------------------------------------------------
// SerNet_man_ini: the 40 sender lists and their mutexes, the path commands registered.
void SerNet_man_ini();
// SerNet_man_start_sending / SerNet_man_stop_sending → 1 done, 0 (no list, not found).
int SerNet_man_start_sending(dynkomm_fifo_t* fifo);
int SerNet_man_stop_sending(dynkomm_fifo_t* fifo);
// sernet_man_listed → true when the FIFO is in its sender list.
bool sernet_man_listed(const dynkomm_fifo_t* fifo);
// One send pass over one list, and the flushes at the end of each sender raster.
void SerNet_man_sender_online(int raster_idx);
void SerNet_man_sender_offline(int raster_idx);
void SerNet_man_flush_online();
void SerNet_man_flush_offline();
// SerNet_man_release_fifo → 1 released, 0 unknown.
int SerNet_man_release_fifo(dynkomm_fifo_t* fifo);
// SerNet_man_1s: closed receiving FIFOs no receive and no delivery can hold any more are freed.
void SerNet_man_1s();
// Indexes a sender raster serves on its call n, in order; → how many (at most SERNET_LISTS).
int sernet_due_indexes(uint32_t n, int (&out)[SERNET_LISTS]);

// Remote paths (server side).
// dynkomm_open_serial_network_path → 1 the path reply is under way, 0 not (nothing left behind).
int dynkomm_open_serial_network_path(uint16_t requester_pid, uint16_t slot_size, uint16_t raster_idx,
                                     uint16_t slot_count, uint16_t flags, uint32_t reply_op, uint32_t served_list);
// dynkomm_close_SerNet_path: out of sending, released, 0x0301 to the requester.
void dynkomm_close_SerNet_path(dynkomm_fifo_t* fifo, uint16_t requester_pid);
// Handlers of the command task.
void SerNet_man_openpath(ci_msg_t* msg, const ci_arrival_t* arrival);
void SerNet_man_closepath(ci_msg_t* msg, const ci_arrival_t* arrival);
void dynkomm_tidy_up(ci_msg_t* msg, const ci_arrival_t* arrival);
void dynkomm_open_serial_network_path_reply(ci_msg_t* msg, const ci_arrival_t* arrival, const uint8_t* data,
                                            uint16_t length);
// A receiving FIFO that a receive task is writing: published before use, so that a close
// waits for it (slot per data channel PID, and one for the online receiver).
constexpr int SERNET_HOLD_UDP = PID_COUNT;
void sernet_hold(int slot, dynkomm_fifo_t* fifo);
// sernet_retire: a receiving FIFO whose handle is gone is freed by the 1 s hook once no
// receive task holds it and a delivery that resolved it earlier has ended.
void sernet_retire(dynkomm_fifo_t* fifo);
// sernet_retired_count → closed receiving FIFOs whose memory still waits.
int sernet_retired_count();
