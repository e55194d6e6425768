// Measurement server by name: the handlers of 0x0510 .. 0x0515 and the checked form of a 0x0510 request.
#pragma once

#include <cstdint>

#include "ci_msg.h"
#include "gateway_config.h"

// One channel of a request by name, in request order.
struct mm2_channel_t {
  uint32_t address;     // 24 bits: the label's address + size x index
  uint8_t size;         // 4, 2 or 1
  uint8_t type;         // the label's data type
  uint16_t name_index;  // the name's place among the request's names
  uint16_t slot_offset; // where its value lies in a slot
  float scale;          // 1 / factor
  float offset;         // - offset / factor
  uint32_t mask;
};

// A 0x0510 request as checked: the channels, their slot order and the by-address list.
struct mm2_request_t {
  uint32_t fifo_handle;  // the requester's receiving FIFO
  uint16_t raster, divisor, slot_count, slot_size, type;
  uint32_t count;        // channels
  mm2_channel_t channels[MM2_CHANNELS_MAX];
  uint32_t ordered;      // the slot order: 4-byte, then 2-byte, then 1-byte channels
  uint8_t order[MM2_CHANNELS_MAX];
  uint32_t words;
  int32_t list[MM2_LIST_WORDS];
};

// mm2_parse → true when the request gives a list this server can serve; false when it names
// no channel, too many (more than one reply describes), a raster of 20 or more or a slot
// geometry the FIFOs refuse. Names are read inside the payload only; names that cannot be
// served are skipped (logged, unknown ones silently). Changes nothing but *r.
[[nodiscard]] bool mm2_parse(const ci_msg_t& m, mm2_request_t* r);
// htonl_float → the float's bits in network order.
uint32_t htonl_float(float value);

// Handlers of the command task.
void meas_man_create2_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_break2(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_speed2(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_meas2_create_reply(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_break2_reply(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_speed2_reply(ci_msg_t* msg, const ci_arrival_t* arrival);
// meas_man_name_ini: registers the handlers (start-up, after meas_man_ini).
void meas_man_name_ini();
