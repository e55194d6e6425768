// CAN output configuration tables: per interface, per transmit message and per signal, as the configuration sources fill them.
//
// Filled once at start-up (from the data set or "cfg:/CAN.xml") and read by CAN output's
// initialisation; nothing writes them afterwards.
#pragma once

#include <cstdint>

#include "can_config.h"
#include "chandata.h"  // chan_value_type_t: the channel data types

constexpr uint32_t CANOUT_INTERFACES = 2;
constexpr uint32_t CANOUT_MAILBOXES = 128;
constexpr uint32_t CANOUT_SIGNALS = 400;
constexpr uint16_t CANOUT_MAILBOX_FREE = 0xFFFF;
constexpr uint32_t CANOUT_COEFFICIENTS = 6;  // a..f of the event channel's rational conversion

// Raster of a transmit message: 0..9 the periodic rasters, 11 the lap raster, -1 event-based.
constexpr int16_t CANOUT_RASTER_EVENT = -1;
// Edge of an event-based message.
enum canout_edge_t : uint8_t { CANOUT_EDGE_RISING = 0, CANOUT_EDGE_FALLING = 1, CANOUT_EDGE_BOTH = 2 };
// What a signal entry puts into its frame.
enum canout_kind_t : uint8_t {
  CANOUT_SIGNAL = 0,
  CANOUT_MULTIPLEXER = 1,
  CANOUT_MUX_SIGNAL = 2,
  CANOUT_COUNTER = 3,
  CANOUT_CHECKSUM = 4,
  CANOUT_CONSTANT = 5,
  CANOUT_MUX_CONSTANT = 6,
};

struct CanOutIntfConf_t {
  float rate_limit;      // messages per millisecond; 0: no limit
  uint16_t start_delay;  // milliseconds after start before the interface sends
};

struct CanOutMailBoxConf_t {
  uint8_t intf;      // 0 or 1; CAN_INTF_FREE: entry not used
  uint32_t can_id;   // by the CAN id rule (bit 31: 29-bit identifier); CAN_ID_FREE when not used
  uint8_t dlc;       // DLC code
  uint8_t length;    // payload bytes of the DLC code
  uint8_t fdf;
  uint8_t brs;
  int16_t raster;    // raster_idx_t 0..9, 11 lap; CANOUT_RASTER_EVENT event-based
  uint16_t edge;     // canout_edge_t of an event-based message
  // The event channel; CAN output uses its address (PID in the high byte) and mask only.
  uint32_t ev_address;
  uint32_t ev_mask;
  uint16_t ev_type;
  int32_t ev_coef[CANOUT_COEFFICIENTS];  // truncated toward zero from the source's floats
};

struct CanOutSignalConf_t {
  uint8_t kind;          // canout_kind_t
  uint16_t mailbox;      // 0..127; CANOUT_MAILBOX_FREE: entry not used
  uint32_t address;      // channel address (meas_addr_t, PID in the high byte); 0: none
  uint16_t data_type;    // chan_value_type_t of the channel (SINT8 .. FLOAT)
  uint16_t start_bit;    // as CAN input numbers them
  uint8_t length;        // bits
  uint8_t byte_order;    // nonzero: big-endian
  uint8_t is_signed;     // the form of the value put into the frame
  uint8_t is_float;
  uint32_t mask;         // 0: none
  float factor;
  float offset;
  uint32_t row_value;    // the multiplexer value at which a multiplexed entry is sent
  uint8_t right_shift;
  uint32_t constant;
  uint8_t chksum_type;
  uint64_t chksum_mask;  // bit n set: payload byte n is covered
  uint32_t counter_start;
  uint32_t counter_end;
};

extern CanOutIntfConf_t CanOutIntfConf[CANOUT_INTERFACES];
extern CanOutMailBoxConf_t CanOutMailBoxConf[CANOUT_MAILBOXES];
extern CanOutSignalConf_t CanOutSignalConf[CANOUT_SIGNALS];

// CanOut_initConfig: every interface without rate limit and start delay, every message unused
// (interface 255, CAN id -1), every signal unused (mailbox 0xFFFF) with factor 1 and offset 0.
void CanOut_initConfig();
// canout_unused_signal → the entry CanOut_initConfig gives each signal.
CanOutSignalConf_t canout_unused_signal();
