// Command interface: the command queue, its task, sending by route, dispatch by command code and the error memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ci_msg.h"

// True once the network transport has created its command multicast channel; until then the
// command task serves nothing and queued messages wait.
extern std::atomic<bool> comint_status;

// Sends of the network transport, registered when it is up. Each → 1 sent, 0 not.
struct ci_transport_t {
  uint16_t (*put_eth)(const ci_msg_t* msg);     // broadcast: the multicast group; else dst's channel
  uint16_t (*put_locSock)(const ci_msg_t* msg); // the channel of a peer reached by a local socket
};
// comint_set_transport: nullptr removes it (every network send then fails).
void comint_set_transport(const ci_transport_t* transport);

// comint_ini: creates the command queue and spawns the command task; failures are logged.
void comint_ini();
// comint_put_cmd → 1 sent or queued, 0 failed (recorded in the error memory). The message is
// copied; async 1 queues it for the command task to send, so a lock holder never sends itself.
uint16_t comint_put_cmd(const ci_msg_t* msg, uint16_t async);
// comint_queue_cmd → 1 queued for the command task, 0 refused (payload above 492, queue full).
[[nodiscard]] int comint_queue_cmd(const ci_msg_t* msg);
// comint_queue_arrived → 1 queued, 0 refused: n bytes read by the network transport on
// arrival; refused (code 100) unless they hold the header and the whole announced payload.
[[nodiscard]] int comint_queue_arrived(const uint8_t* bytes, size_t n, const ci_arrival_t& arrival);

// ci_source_matches_arrival → true when the source PID the message claims is the one that can
// have sent it where it arrived: the own PID from this process, the channel's peer from a
// command channel, and from the multicast group a PID whose Ethernet route has the sender's
// address. Handlers that act on behalf of the source PID refuse a message that fails it.
[[nodiscard]] bool ci_source_matches_arrival(const ci_msg_t& msg, const ci_arrival_t& arrival);

// A command handler; runs in the command task and may change the message and send it back.
using ci_handler_t = void (*)(ci_msg_t* msg, const ci_arrival_t* arrival);
// ci_register_handler → 1, or 0 for a code this system does not know or that the command
// interface handles itself. Components register at start-up, before the transport is up.
int ci_register_handler(uint16_t code, ci_handler_t handler);
// ci_serve_command: calls the handler of the message's code; an unknown code, or one whose
// component is not part of the program, is recorded with code 102.
void ci_serve_command(ci_msg_t* msg, const ci_arrival_t* arrival);

// A reply operation named by a reply handle: data is the payload (0x0106) or the whole message
// (0x0107).
using ci_reply_op_t = void (*)(ci_msg_t* msg, const ci_arrival_t* arrival, const uint8_t* data,
                               uint16_t length);
// ci_register_reply_op → 1, or 0 when op is not one of CI_REPLY_OP_*.
int ci_register_reply_op(uint32_t op, ci_reply_op_t fn);
// ci_reply_op → the operation a reply handle names, nullptr for none.
ci_reply_op_t ci_reply_op(uint32_t handle);
// Sets the reply flag a reply handle names to value → true when it names one.
using ci_reply_flag_setter_t = bool (*)(uint32_t handle, uint16_t value);
// ci_register_reply_flags: the owner of the reply flags hands over its lookup.
void ci_register_reply_flags(ci_reply_flag_setter_t setter);
// ci_set_reply_flag → true when the handle named a reply flag (now set to value).
bool ci_set_reply_flag(uint32_t handle, uint16_t value);

// ---- command error memory ---------------------------------------------------------
struct comint_err_entry_t {
  uint16_t code;
  uint8_t header[18]; // reserved, length, source, destination, handles, command: network order
};
extern comint_err_entry_t comint_err_mem[COMINT_ERR_MEM_SIZE];
extern std::atomic<uint32_t> comint_error_ctr;
// comint_error_ini: clears the counter.
void comint_error_ini();
// comint_error → the new counter value; records code and the message's header.
uint32_t comint_error(uint16_t code, const ci_msg_t* msg);
