// Table sizes, limits, task settings and log priorities of the CCP and XCP masters, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecumr_slots.h"
#include "raster.h"
#include "seram_meas_config.h"

// ---- value stores and DAQ records ---------------------------------------------------------
constexpr uint32_t CCPMR_INSTANCES = 2;
constexpr uint32_t CCPMR_DAQS = 20;
constexpr uint32_t CCPMR_CONDS = 2;
constexpr uint32_t XCPMR_INSTANCES = 8;
constexpr uint32_t XCPMR_DAQS = 32;
constexpr uint32_t XCPMR_CONDS = 1;
constexpr uint32_t ECUMR_LINK_TABLE = 128;     // links of lists to DAQs, per master
constexpr uint32_t ECUMR_DAQ_LINKS = 16;       // lists one DAQ serves
constexpr uint32_t ECUMR_ODT_CAN = 7;          // ODT payload on CAN
constexpr uint32_t ECUMR_ODT_UDP = 247;        // ODT payload on UDP
constexpr uint32_t ECUMR_ODT_MAX = ECUMR_ODT_UDP;
constexpr uint8_t ECUMR_NO_INSTANCE = 255;     // a DAQ row of no instance
constexpr uint16_t ECUMR_NO_TIMEOUT = 0xFFFF;  // a channel's counter without time-out
constexpr uint32_t ECUMR_TICK_MS = 10;         // the time-outs' step
constexpr int32_t ECUMR_TIMEOUT_MAX = ECUMR_NO_TIMEOUT - 1 - ECUMR_TICK_MS; // longest a counter holds
static_assert(CCPMR_CHANNELS == SERAM_MEAS_CCPMR_SLOTS && XCPMR_CHANNELS == SERAM_MEAS_XCPMR_SLOTS,
              "the stores hold what measurement by address lets through");
static_assert(ECUMR_ODT_MAX <= 255, "an element's byte offset is one byte");
static_assert(RDAQ == 13);

// ---- start conditions: a one-value list at the gateway -------------------------------------
constexpr uint16_t ECUMR_COND_LIST_LEN = 16;
constexpr uint16_t ECUMR_COND_RASTER = R10ms;
constexpr uint16_t ECUMR_COND_SLOTS = 4;
constexpr uint16_t ECUMR_COND_SLOT_SIZE = 8;
constexpr uint32_t ECUMR_COND_TIMEOUT = 5;
constexpr int ECUMR_START_COND_HOLD_MS = 1000; // no instance with a condition is wanted before

// ---- system log (facility 18, the UDP transport's socket messages facility 17) ------------
constexpr int ECUMR_LOG_ERR = 147;
constexpr int ECUMR_LOG_WARN = 148;
constexpr int ECUMR_LOG_INFO = 150;
constexpr int ECUMR_LOG17_ERR = 139;

// ---- CCP master ---------------------------------------------------------------------------------
constexpr int CCPMR_TASK_PRIORITY = 112;
constexpr size_t CCPMR_TASK_STACK = 20000;
constexpr int CCPMR_QUEUE_MSGS = 128;
constexpr int CCPMR_ANSWER_TICKS = 35;        // system clock ticks for a CRM
constexpr int CCPMR_ERROR_WAIT_TICKS = 100;   // 10 ms calls in status 6 before status 0
constexpr int CCPMR_KEEPALIVE_TICKS = 200;    // 10 ms calls between status checks
constexpr int CCPMR_WATCHDOG_TICKS = 100;     // 10 ms calls without a DTO before a stop
constexpr uint8_t CCPMR_RETRIES = 2;          // failures retried before the error state
constexpr uint32_t CCPMR_CAN_BYTES = 8;
// Instance task message: tag, the received frame and its length.
struct ccpmr_msg_t {
  uint16_t tag;
  uint16_t len;
  uint8_t frame[CCPMR_CAN_BYTES];
};
static_assert(sizeof(ccpmr_msg_t) == 12);
// DAQ task message: the DAQ by instance and index, the frame's length, cycle time and bytes.
struct ccpmr_daq_msg_t {
  uint8_t instance;
  uint8_t daq;
  uint8_t len;
  uint8_t reserved;
  uint32_t ts;
  uint8_t frame[CCPMR_CAN_BYTES];
};
static_assert(sizeof(ccpmr_daq_msg_t) == 16);

// ---- XCP master ---------------------------------------------------------------------------------
constexpr int XCPMR_TASK_PRIORITY = 125;
constexpr int XCPMR_DAQ_TASK_PRIORITY = 112;
constexpr size_t XCPMR_TASK_STACK = 500000;
constexpr int XCPMR_QUEUE_MSGS = 128;
constexpr int XCPMR_ANSWER_TICKS = 110;       // system clock ticks for a response
constexpr int XCPMR_ERROR_WAIT_TICKS = 100;   // 10 ms calls in status 6 before status 0
constexpr int XCPMR_KEEPALIVE_TICKS = 200;    // 10 ms calls between status requests
constexpr int XCPMR_CLOCK_TICKS = 200;        // 10 ms calls between clock reads
constexpr int XCPMR_CLOCK_START = 100;        // the first read comes 1 s after the start
constexpr int XCPMR_WATCHDOG_TICKS = 500;     // 10 ms calls without a DTO before a stop
constexpr uint8_t XCPMR_RETRIES = 2;
constexpr uint32_t XCPMR_PACKET_MAX = 256;    // a packet the tasks take
constexpr uint32_t XCPMR_PIDS = 252;          // absolute PIDs the map holds
constexpr uint32_t XCPMR_CAN_IDS = 33;        // identifiers one CAN instance registers
constexpr uint32_t XCPMR_UDP_BUFFER = 65507;  // one datagram
constexpr uint32_t XCPMR_UDP_HEADER = 4;      // LEN and CTR, little-endian
constexpr int XCPMR_UDP_POLL_MS = 100;        // the receive task's wait per call
constexpr int32_t XCPMR_CLOCK_STEP = 4999;    // offsets beyond this (100 us) are corrected
// Instance task message: tag, length and the packet.
struct xcpmr_msg_t {
  uint16_t tag;
  uint16_t len;
  uint8_t packet[XCPMR_PACKET_MAX];
};
static_assert(sizeof(xcpmr_msg_t) == 260);
// DAQ task message: the DAQ by instance and index, its ODT, the payload's length, cycle time, payload.
struct xcpmr_daq_msg_t {
  uint8_t instance;
  uint8_t odt;
  uint16_t daq;
  uint16_t len;
  uint16_t reserved;
  uint32_t ts;
  uint8_t payload[XCPMR_PACKET_MAX];
};
static_assert(sizeof(xcpmr_daq_msg_t) == 268);
