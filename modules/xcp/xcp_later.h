// What the XCP slave answers for the services that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the slave has while the service is absent.
// The component that lands removes its rows here and adds its handlers to the command table.
#pragma once

#include <cstdint>

// ---- CONNECT's RESOURCE byte ---------------------------------------------------------------------
// Only what the program serves: calibration and paging (bit 0) come with memory access and the
// calibration pages, DAQ (bit 2) with dynamic DAQ. Neither is here yet.
constexpr uint8_t XCP_RESOURCE_AVAILABLE = 0x00;

// ---- commands answered CMD_UNKNOWN until their service lands ---------------------------------------
// A slave answers a command it lacks with CMD_UNKNOWN, and such an answer does not count as a
// tool being present.
struct xcpLaterCmd {
  uint8_t code;
  const char* service;
};
constexpr xcpLaterCmd XCP_LATER_COMMANDS[] = {
    // memory access, calibration pages and the store request
    {0xF9, "SET_REQUEST"}, {0xF6, "SET_MTA"}, {0xF5, "UPLOAD"}, {0xF4, "SHORT_UPLOAD"},
    {0xF3, "BUILD_CHECKSUM"}, {0xF0, "DOWNLOAD"}, {0xED, "SHORT_DOWNLOAD"}, {0xEB, "SET_CAL_PAGE"},
    {0xEA, "GET_CAL_PAGE"}, {0xE9, "GET_PAG_PROCESSOR_INFO"}, {0xE8, "GET_SEGMENT_INFO"},
    {0xE7, "GET_PAGE_INFO"}, {0xE6, "SET_SEGMENT_MODE"}, {0xE5, "GET_SEGMENT_MODE"}, {0xE4, "COPY_CAL_PAGE"},
    // the diagnostic services inside USER_CMD
    {0xF1, "USER_CMD"},
    // dynamic DAQ
    {0xE2, "SET_DAQ_PTR"}, {0xE1, "WRITE_DAQ"}, {0xE0, "SET_DAQ_LIST_MODE"}, {0xDE, "START_STOP_DAQ_LIST"},
    {0xDD, "START_STOP_SYNCH"}, {0xDC, "GET_DAQ_CLOCK"}, {0xDA, "GET_DAQ_PROCESSOR_INFO"},
    {0xD9, "GET_DAQ_RESOLUTION_INFO"}, {0xD8, "GET_DAQ_LIST_INFO"}, {0xD7, "GET_DAQ_EVENT_INFO"},
    {0xD6, "FREE_DAQ"}, {0xD5, "ALLOC_DAQ"}, {0xD4, "ALLOC_ODT"}, {0xD3, "ALLOC_ODT_ENTRY"},
};

// Other missing calls, as slots in the code:
//   memory access and calibration pages: the paging tables and the start-up selection of the
//     reference page for unit and tool (xcpProtocolLayerInit)
//   dynamic DAQ: the DAQ allocation state in the protocol reset, freeing every DAQ list at
//     DISCONNECT, stopping them all at the shutdown, xcpSendDAQ in the 1, 10 and 100 ms rasters
