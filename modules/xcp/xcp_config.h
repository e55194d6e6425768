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
