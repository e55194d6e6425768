// Standard names of XCP command and error codes, for the slave's log lines.
#include "xcp_proto.h"

namespace {
// Turns XCP command and error codes into printable names for log lines. Two constant tables pair a
// code with its name, and one shared search serves both, so the functions hold no state and need
// no set-up. Commands and errors have separate tables because the same number means different
// things in each: 0xFF is CONNECT as a command and OK as an error.
struct Name {
  uint8_t code;
  const char* name;
};

// Holds more codes than the xcpCmd enum, GET_SEED (0xF8) for example, so a command without an enum
// value still gets a name in the log.
constexpr Name CMD_NAMES[] = {
    {0xFF, "CONNECT"}, {0xFE, "DISCONNECT"}, {0xFD, "GET_STATUS"}, {0xFC, "SYNCH"},
    {0xFB, "GET_COMM_MODE_INFO"}, {0xFA, "GET_ID"}, {0xF9, "SET_REQUEST"}, {0xF8, "GET_SEED"},
    {0xF7, "UNLOCK"}, {0xF6, "SET_MTA"}, {0xF5, "UPLOAD"}, {0xF4, "SHORT_UPLOAD"},
    {0xF3, "BUILD_CHECKSUM"}, {0xF2, "TRANSPORT_LAYER_CMD"}, {0xF1, "USER_CMD"}, {0xF0, "DOWNLOAD"},
    {0xEF, "DOWNLOAD_NEXT"}, {0xEE, "DOWNLOAD_MAX"}, {0xED, "SHORT_DOWNLOAD"}, {0xEC, "MODIFY_BITS"},
    {0xEB, "SET_CAL_PAGE"}, {0xEA, "GET_CAL_PAGE"}, {0xE9, "GET_PAG_PROCESSOR_INFO"},
    {0xE8, "GET_SEGMENT_INFO"}, {0xE7, "GET_PAGE_INFO"}, {0xE6, "SET_SEGMENT_MODE"},
    {0xE5, "GET_SEGMENT_MODE"}, {0xE4, "COPY_CAL_PAGE"}, {0xE3, "CLEAR_DAQ_LIST"}, {0xE2, "SET_DAQ_PTR"},
    {0xE1, "WRITE_DAQ"}, {0xE0, "SET_DAQ_LIST_MODE"}, {0xDF, "GET_DAQ_LIST_MODE"},
    {0xDE, "START_STOP_DAQ_LIST"}, {0xDD, "START_STOP_SYNCH"}, {0xDC, "GET_DAQ_CLOCK"}, {0xDB, "READ_DAQ"},
    {0xDA, "GET_DAQ_PROCESSOR_INFO"}, {0xD9, "GET_DAQ_RESOLUTION_INFO"}, {0xD8, "GET_DAQ_LIST_INFO"},
    {0xD7, "GET_DAQ_EVENT_INFO"}, {0xD6, "FREE_DAQ"}, {0xD5, "ALLOC_DAQ"}, {0xD4, "ALLOC_ODT"},
    {0xD3, "ALLOC_ODT_ENTRY"}, {0xD2, "PROGRAM_START"}, {0xD1, "PROGRAM_CLEAR"}, {0xD0, "PROGRAM"},
    {0xCF, "PROGRAM_RESET"}, {0xCE, "GET_PGM_PROCESSOR_INFO"}, {0xCD, "GET_SECTOR_INFO"},
    {0xCC, "PROGRAM_PREPARE"}, {0xCB, "PROGRAM_FORMAT"}, {0xCA, "PROGRAM_NEXT"}, {0xC9, "PROGRAM_MAX"},
    {0xC8, "PROGRAM_VERIFY"}, {0xC7, "WRITE_DAQ_MULTIPLE"},
};

constexpr Name ERR_NAMES[] = {
    {0x00, "CMD_SYNCH"}, {0x10, "CMD_BUSY"}, {0x11, "DAQ_ACTIVE"}, {0x12, "PGM_ACTIVE"},
    {0x20, "CMD_UNKNOWN"}, {0x21, "CMD_SYNTAX"}, {0x22, "OUT_OF_RANGE"}, {0x23, "WRITE_PROTECTED"},
    {0x24, "ACCESS_DENIED"}, {0x25, "ACCESS_LOCKED"}, {0x26, "PAGE_NOT_VALID"}, {0x27, "MODE_NOT_VALID"},
    {0x28, "SEGMENT_NOT_VALID"}, {0x29, "SEQUENCE"}, {0x2A, "DAQ_CONFIG"}, {0x30, "MEMORY_OVERFLOW"},
    {0x31, "GENERIC"}, {0x32, "VERIFY"}, {0xFF, "OK"},
};

// N comes from the table itself, so a new row needs no change here. Code 0xF5 in CMD_NAMES gives
// "UPLOAD"; 0xC0 has no row and falls through.
template <int N>
const char* lookup(const Name (&names)[N], uint8_t code) {
  for (const Name& n : names)
    if (n.code == code) return n.name;
  // Callers print the result with %s, so a miss gives text and not null.
  return "UNKNOWN";
}
}  // namespace

const char* xcpCmdName(uint8_t code) { return lookup(CMD_NAMES, code); }
const char* xcpErrName(uint8_t code) { return lookup(ERR_NAMES, code); }
