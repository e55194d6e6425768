// Network transport between units: discovery records, the hosts list, channel connections and their state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "kfxcom_config.h"
#include "rtos_types.h"

// The own discovery record, kept current by the transport; masks change one bit at a time.
struct bc2_host_record_t {
  uint32_t address;   // host order (first dotted byte most significant)
  uint16_t pid;
  uint32_t timeout_ms;
  std::atomic<uint64_t> detect_mask;
  std::atomic<uint64_t> ci_mask;
  std::atomic<uint64_t> dk_mask;
  uint32_t period_ms;
  std::atomic<uint32_t> counter;
  uint16_t version;
  uint16_t port_offset;
};
extern bc2_host_record_t local_host;

struct bc2_channel_t;

// One unit in the hosts list. The receiver writes it; the sender also writes the countdown and
// the detected flag; the listener daemons read address, version and port offset.
struct bc2_host_entry_t {
  uint8_t record[BC2_RECORD_SIZE];     // the last record received, as received (0 beyond its end)
  std::atomic<bc2_channel_t*> dk_channel;
  std::atomic<bc2_channel_t*> ci_channel;
  std::atomic<int32_t> countdown_ms;
  std::atomic<uint16_t> detected;
  std::atomic<uint16_t> version;
  std::atomic<uint16_t> port_offset;
  std::atomic<uint16_t> heard;         // BC2_HEARD once a record has been received
  std::atomic<uint32_t> address;       // the address the last record came from (host order)
  std::atomic<uint16_t> port;
};
constexpr uint16_t BC2_HEARD = 2;
extern bc2_host_entry_t hosts_list[BC2_HOSTS];

// Set by BC2_stop: every transport task ends at its next wake-up.
extern std::atomic<bool> BaseCom_stop;

// BC2_init: clears the stop flag and starts the transport (BC2_eth_ini).
void BC2_init();
// BC2_stop: the transport's tasks end at their next wake-up.
void BC2_stop();
// BC2_eth_ini: own record, hosts list, the online-data socket and the six transport tasks;
// a task that cannot be spawned blocks the caller for good (start-up goes no further).
void BC2_eth_ini();

// BC2_connected → true when the own command and data channels to the PID are both up (always
// for the own PID).
bool BC2_connected(uint16_t pid);
// Own masks as they stand: command channels, detected units, data channels.
uint64_t comint_get_connect_mask();
uint64_t udp_get_detect_mask();
uint64_t dk_get_connect_mask();
// BC2_getRemoteCapabilty → 2 when the PID is not connected; 0 when its version has the feature
// (0 port offset, 1 second state request and lists by name, 2 lists of several channels by
// name), 1 when it has not, or for an unknown feature.
int BC2_getRemoteCapabilty(uint16_t pid, int feature);

// ---- discovery, callable on its own (the tasks' bodies use these) ------------------------------
// bc2_own_record_ini: the own record and an empty hosts list (the start's first step).
void bc2_own_record_ini();
// bc2_build_record: the own record as sent (60 bytes, big-endian).
void bc2_build_record(uint8_t (&out)[BC2_RECORD_SIZE]);
// What the receiver did with one datagram.
enum bc2_rx_result_t {
  BC2_RX_KEPT = 0,       // kept in the PID's entry
  BC2_RX_SHORT,          // shorter than the oldest record
  BC2_RX_BAD_PID,        // PID 64 or more
  BC2_RX_OWN_PID,        // the own PID (from the own address, or a conflict from another)
  BC2_RX_FORGED,         // the record's address is not the datagram's source
};
// bc2_receive_record: checks one datagram (n bytes from src) whole before anything is kept,
// then updates the PID's entry, its route and the own detect mask, and asks for the channels
// when the sender hears this unit.
bc2_rx_result_t bc2_receive_record(const uint8_t* data, size_t n, uint32_t src, uint16_t src_port);
// bc2_age_hosts: one sender period gone; a unit silent beyond its time-out goes offline and its
// channels are closed.
void bc2_age_hosts(int32_t elapsed_ms);
// bc2_transport_ready → true once both channel listeners hold their listening sockets.
bool bc2_transport_ready();

// ---- channels (channel records, connections) -----------------------------------------------------
// BC2_connect_manager: called for every record of a unit that hears this one.
void BC2_connect_manager(bc2_host_entry_t* peer, int type);
// BC2_disconnect: closes the channel's connection (its receive task then waits for the next).
void BC2_disconnect(bc2_channel_t* ch);
// BC2_create_channel_config → the peer's channel record of the type, made when missing (peer's
// address, the port to connect to), or nullptr for an entry that is not a PID's.
bc2_channel_t* BC2_create_channel_config(bc2_host_entry_t* peer, int type);
// BC2_recv_activate → 1 when the channel's receive task is woken (spawned on first use as
// "r_CI_PIDxx" / "r_DK_PIDxx"), 0 when it cannot be (logged).
int BC2_recv_activate(bc2_channel_t* ch);
// bc2_recv_packet → length once exactly that many bytes were read, else the last read's result
// (0 at the peer's close, -1 error or time-out; timeout_ms < 0 waits without limit).
ssize_t bc2_recv_packet(int fd, void* buffer, size_t length, int timeout_ms);
// bc2_peer_pid → the PID of a hosts-list entry, or -1.
int bc2_peer_pid(const bc2_host_entry_t* peer);
// Ports of the channels (p own port offset, q the peer's; 0 = no port to bind).
uint16_t bc2_listen_port(int type, uint16_t p, int k);
uint16_t bc2_connect_port(int type, uint16_t p, uint16_t q, uint16_t peer_version);
uint16_t bc2_local_port(int type, uint16_t p, uint16_t peer_version);
// bc2_connects_actively → true when this side (own address) makes the connection to the peer.
bool bc2_connects_actively(uint32_t own, uint32_t peer);
// bc2_find_peer → the PID whose last record names the connection coming from addr:port to the
// k-th listener of the type, or -1.
int bc2_find_peer(int type, uint32_t addr, uint16_t port, int k);
// Channel state as the tests and diagnostics read it: BC2_STATE_* or -1 when no record exists.
int bc2_channel_state(uint16_t pid, int type);
// bc2_channel_socket → the channel's socket, -1 for none.
int bc2_channel_socket(uint16_t pid, int type);

// ---- network diagnostics ---------------------------------------------------------------------------
struct bc2_debug_glob_t {
  uint16_t mc_rx, mc_rx_err;  // command multicast datagrams received, receive errors
  uint16_t bc_rx;             // discovery records kept
  uint32_t bc_seq;            // the own discovery counter
};
struct bc2_debug_pid_t {
  uint32_t bc_rem_seq;        // the unit's discovery counter in its last record
  uint8_t cmd_state, data_state;  // BC2_STATE_*, 0 without a channel record
  uint16_t remote_ver;
  uint16_t cmd_tx, cmd_tx_err, cmd_rx, cmd_rx_err;
  uint16_t data_tx_online, data_tx_offline, data_tx_err, data_rx_online, data_rx_offline, data_rx_err;
};
// BC2_debugoutGlob / BC2_debugoutPID: the counters as they stand (zeros for a missing channel).
void BC2_debugoutGlob(bc2_debug_glob_t* out);
void BC2_debugoutPID(uint16_t pid, bc2_debug_pid_t* out);
