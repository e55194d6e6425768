// Sizes, limits and task settings of the XCP slave and its UDP transport, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- wire -------------------------------------------------------------------------------------
constexpr uint32_t XCP_HEADER_SIZE = 4;      // LEN and CTR, little-endian
constexpr uint32_t XCP_MAX_CTO = 255;        // largest command, answer or event packet
constexpr uint32_t XCP_MAX_DTO = 255;        // largest DAQ packet
constexpr uint32_t XCP_RX_BUFFER = XCP_HEADER_SIZE + XCP_MAX_CTO; // one received message
constexpr uint32_t XCP_PACKET_SPACE = 256;   // packet room of a transmit-queue message
constexpr uint32_t XCP_DTO_DATAGRAM_LIMIT = 256; // packed DTO datagrams stay below this
constexpr size_t XCP_DTO_BUFFER_SIZE = 65536;
static_assert(XCP_RX_BUFFER == 259);
static_assert(XCP_MAX_CTO < XCP_PACKET_SPACE && XCP_MAX_DTO < XCP_PACKET_SPACE);
static_assert(XCP_HEADER_SIZE + XCP_MAX_DTO <= XCP_DTO_BUFFER_SIZE);

// ---- transmit queue -----------------------------------------------------------------------------
constexpr int XCP_TX_QUEUE_MSGS = 100;
constexpr uint32_t XCP_TX_MSG_SIZE = 268;

// ---- socket registry ------------------------------------------------------------------------------
constexpr int XCP_SOCKET_MAX = 10;

// ---- tasks ------------------------------------------------------------------------------------------
constexpr int XCP_TASK_PRIORITY = 125;
constexpr size_t XCP_TASK_STACK = 200000;
constexpr int XCP_TASK_CORE = 1;
constexpr int XCP_TASK_NAME_LEN = 24;

// ---- session ------------------------------------------------------------------------------------------
constexpr int XCP_INSTANCES = 1;
constexpr uint32_t XCP_MASTER_PRESENT_TIMEOUT_S = 4;
constexpr uint8_t XCP_COMM_MODE_BASIC = 0x80; // Intel byte order, byte granularity, GET_COMM_MODE_INFO offered
constexpr uint8_t XCP_COMM_MODE_OPTIONAL = 0;
constexpr uint8_t XCP_PROTOCOL_LAYER_VERSION = 1;
constexpr uint8_t XCP_TRANSPORT_LAYER_VERSION = 1;
constexpr uint8_t XCP_DRIVER_VERSION = 0x10;
// GET_ID texts: type 0 is the application's short name, type 3 a fixed text of this program.
constexpr const char* XCP_ID_SHORT_NAME = "VKT";
constexpr const char* XCP_ID_PROGRAM_TEXT = "race-car data logger, XCP on UDP";
// CONNECT's RESOURCE byte: calibration and paging (bit 0) and DAQ (bit 2); no stimulation, no programming.
constexpr uint8_t XCP_RESOURCE_AVAILABLE = 0x05;

// ---- dynamic DAQ --------------------------------------------------------------------------------------
constexpr uint16_t XCP_MAX_EVENT_CHANNEL = 4;
constexpr uint16_t XCP_MAX_DAQ = 4;
constexpr uint8_t XCP_MIN_DAQ = 0;
constexpr uint8_t XCP_DAQ_PROPERTIES = 0x13;     // dynamic configuration, prescaler, timestamps
constexpr uint8_t XCP_DAQ_KEY_BYTE = 0x80;       // relative ODT number, absolute list number as a word
constexpr uint8_t XCP_ODT_ENTRY_GRANULARITY = 1; // DAQ and STIM alike
constexpr uint8_t XCP_ODT_ENTRY_SIZE_MAX = 252;
constexpr uint8_t XCP_TIMESTAMP_MODE = 0x5C;     // 4 bytes, fixed, unit 100 us
constexpr uint16_t XCP_TIMESTAMP_TICKS = 1;
constexpr uint8_t XCP_DAQ_LIST_PROPERTIES = 0x06; // GET_DAQ_LIST_INFO: event and prescaler may be set
constexpr uint8_t XCP_DAQ_LIST_MAX_ODT = 1;       // reported by GET_DAQ_LIST_INFO only
constexpr uint8_t XCP_DAQ_LIST_MAX_ODT_ENTRIES = 255;
constexpr uint8_t XCP_SESSION_DAQ_RUNNING = 0x40; // session status bit 6
// A DTO: ODT number, list number (2 bytes), the timestamp (4 bytes) in ODT 0 only, the values.
constexpr uint32_t XCP_DTO_ID_SIZE = 3;
constexpr uint32_t XCP_DTO_TIMESTAMP_SIZE = 4;
constexpr uint32_t XCP_ODT_BYTES_MAX = 252;       // an ODT's entries, with the timestamp's 4 bytes in ODT 0
constexpr uint16_t XCP_DAQ_ENTRY_RASTER = 3;      // raster a channel measured by DAQ is computed on
static_assert(XCP_DTO_ID_SIZE + XCP_ODT_BYTES_MAX <= XCP_MAX_DTO);
static_assert(XCP_ODT_ENTRY_SIZE_MAX <= XCP_ODT_BYTES_MAX);

// One row of the event channel table.
struct xcpEventRow {
  uint8_t properties;
  uint8_t maxDaqList;
  uint8_t timeCycle;
  uint8_t timeUnit;
  uint8_t priority;
};
// Event 0 is sent by the 100 ms raster, 1 by the 10 ms, 2 by the 1 ms; 3 by none.
constexpr xcpEventRow XCP_EVENT[XCP_MAX_EVENT_CHANNEL] = {
    {0x04, 1, 1, 8, 12}, {0x04, 1, 1, 7, 13}, {0x04, 1, 1, 6, 14}, {0x04, 1, 0, 0, 15}};
