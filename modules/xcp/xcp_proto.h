// Codes of the XCP protocol layer: packet identifiers, command codes, error codes and their names.
#pragma once

#include <cstdint>

// Packet identifiers of what the slave sends.
constexpr uint8_t XCP_PID_RES = 0xFF;
constexpr uint8_t XCP_PID_ERR = 0xFE;
constexpr uint8_t XCP_PID_EV = 0xFD;
constexpr uint8_t XCP_EV_SESSION_TERMINATED = 0x07;

// Command codes.
enum xcpCmd : uint8_t {
  XCP_CMD_CONNECT = 0xFF,
  XCP_CMD_DISCONNECT = 0xFE,
  XCP_CMD_GET_STATUS = 0xFD,
  XCP_CMD_SYNCH = 0xFC,
  XCP_CMD_GET_COMM_MODE_INFO = 0xFB,
  XCP_CMD_GET_ID = 0xFA,
  XCP_CMD_SET_REQUEST = 0xF9,
  XCP_CMD_SET_MTA = 0xF6,
  XCP_CMD_UPLOAD = 0xF5,
  XCP_CMD_SHORT_UPLOAD = 0xF4,
  XCP_CMD_BUILD_CHECKSUM = 0xF3,
  XCP_CMD_USER_CMD = 0xF1,
  XCP_CMD_DOWNLOAD = 0xF0,
  XCP_CMD_SHORT_DOWNLOAD = 0xED,
  XCP_CMD_SET_CAL_PAGE = 0xEB,
  XCP_CMD_GET_CAL_PAGE = 0xEA,
  XCP_CMD_GET_PAG_PROCESSOR_INFO = 0xE9,
  XCP_CMD_GET_SEGMENT_INFO = 0xE8,
  XCP_CMD_GET_PAGE_INFO = 0xE7,
  XCP_CMD_SET_SEGMENT_MODE = 0xE6,
  XCP_CMD_GET_SEGMENT_MODE = 0xE5,
  XCP_CMD_COPY_CAL_PAGE = 0xE4,
  XCP_CMD_SET_DAQ_PTR = 0xE2,
  XCP_CMD_WRITE_DAQ = 0xE1,
  XCP_CMD_SET_DAQ_LIST_MODE = 0xE0,
  XCP_CMD_START_STOP_DAQ_LIST = 0xDE,
  XCP_CMD_START_STOP_SYNCH = 0xDD,
  XCP_CMD_GET_DAQ_CLOCK = 0xDC,
  XCP_CMD_GET_DAQ_PROCESSOR_INFO = 0xDA,
  XCP_CMD_GET_DAQ_RESOLUTION_INFO = 0xD9,
  XCP_CMD_GET_DAQ_LIST_INFO = 0xD8,
  XCP_CMD_GET_DAQ_EVENT_INFO = 0xD7,
  XCP_CMD_FREE_DAQ = 0xD6,
  XCP_CMD_ALLOC_DAQ = 0xD5,
  XCP_CMD_ALLOC_ODT = 0xD4,
  XCP_CMD_ALLOC_ODT_ENTRY = 0xD3,
};

// Error codes; XCP_OK (no error) is what operations of the slave give on success.
enum xcpErr : uint8_t {
  XCP_ERR_CMD_SYNCH = 0x00,
  XCP_ERR_CMD_BUSY = 0x10,
  XCP_ERR_CMD_UNKNOWN = 0x20,
  XCP_ERR_CMD_SYNTAX = 0x21,
  XCP_ERR_OUT_OF_RANGE = 0x22,
  XCP_ERR_WRITE_PROTECTED = 0x23,
  XCP_ERR_ACCESS_DENIED = 0x24,
  XCP_ERR_ACCESS_LOCKED = 0x25,
  XCP_ERR_PAGE_NOT_VALID = 0x26,
  XCP_ERR_MODE_NOT_VALID = 0x27,
  XCP_ERR_SEGMENT_NOT_VALID = 0x28,
  XCP_ERR_SEQUENCE = 0x29,
  XCP_ERR_MEMORY_OVERFLOW = 0x30,
  XCP_ERR_GENERIC = 0x31,
  XCP_OK = 0xFF,
};

// xcpCmdName → the standard name of a command code, "UNKNOWN" for a code the standard lacks.
const char* xcpCmdName(uint8_t code);
// xcpErrName → the standard name of an error code ("OK" for XCP_OK), "UNKNOWN" otherwise.
const char* xcpErrName(uint8_t code);
