// The command message of the device network and where a queued message arrived from.
#pragma once

#include <cstdint>

#include "kfxcom_be.h"
#include "kfxcom_config.h"

// Identical in the queue and on the network: a 20-byte big-endian header and the payload.
struct ci_msg_t {
  uint8_t bytes[CI_MSG_SIZE];
  uint8_t* payload() { return bytes + CI_HEADER_SIZE; }
  const uint8_t* payload() const { return bytes + CI_HEADER_SIZE; }
};
static_assert(sizeof(ci_msg_t) == CI_MSG_SIZE);

inline uint16_t ci_length(const ci_msg_t& m) { return be_get16(m.bytes + CI_OFF_LENGTH); }
inline uint16_t ci_src(const ci_msg_t& m) { return be_get16(m.bytes + CI_OFF_SRC); }
inline uint16_t ci_dst(const ci_msg_t& m) { return be_get16(m.bytes + CI_OFF_DST); }
inline uint32_t ci_req_handle(const ci_msg_t& m) { return be_get32(m.bytes + CI_OFF_REQ_HANDLE); }
inline uint32_t ci_reply_handle(const ci_msg_t& m) { return be_get32(m.bytes + CI_OFF_REPLY_HANDLE); }
inline uint16_t ci_cmd(const ci_msg_t& m) { return be_get16(m.bytes + CI_OFF_CMD); }
inline void ci_set_length(ci_msg_t& m, uint16_t v) { be_put16(m.bytes + CI_OFF_LENGTH, v); }
inline void ci_set_src(ci_msg_t& m, uint16_t v) { be_put16(m.bytes + CI_OFF_SRC, v); }
inline void ci_set_dst(ci_msg_t& m, uint16_t v) { be_put16(m.bytes + CI_OFF_DST, v); }
inline void ci_set_req_handle(ci_msg_t& m, uint32_t v) { be_put32(m.bytes + CI_OFF_REQ_HANDLE, v); }
inline void ci_set_reply_handle(ci_msg_t& m, uint32_t v) { be_put32(m.bytes + CI_OFF_REPLY_HANDLE, v); }
inline void ci_set_cmd(ci_msg_t& m, uint16_t v) { be_put16(m.bytes + CI_OFF_CMD, v); }

// ci_msg_init: a message without payload, reserved words 0.
inline void ci_msg_init(ci_msg_t& m, uint16_t src, uint16_t dst, uint16_t cmd, uint32_t req_handle,
                        uint32_t reply_handle) {
  for (size_t i = 0; i < CI_HEADER_SIZE; i++) m.bytes[i] = 0;
  ci_set_src(m, src);
  ci_set_dst(m, dst);
  ci_set_cmd(m, cmd);
  ci_set_req_handle(m, req_handle);
  ci_set_reply_handle(m, reply_handle);
}

// Where a queued message came from; the network transport names the channel it read it on.
enum ci_arrival_kind_t : uint8_t {
  CI_ARRIVAL_LOCAL = 0,     // a component of this process (comint_put_cmd, comint_queue_cmd)
  CI_ARRIVAL_CHANNEL = 1,   // the command channel of peer `pid`
  CI_ARRIVAL_MULTICAST = 2, // the command multicast group, from the sender address `ipv4`
};
struct ci_arrival_t {
  uint8_t kind = CI_ARRIVAL_LOCAL;
  uint8_t reserved = 0;
  uint16_t pid = 0;   // CI_ARRIVAL_CHANNEL: the channel's peer
  uint32_t ipv4 = 0;  // CI_ARRIVAL_MULTICAST: the datagram's source address
};
static_assert(sizeof(ci_arrival_t) == 8);
