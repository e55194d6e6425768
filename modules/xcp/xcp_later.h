// What the XCP slave answers for the services that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the slave has while the service is absent.
// The component that lands removes its rows here and adds its handlers to the command table.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- CONNECT's RESOURCE byte ---------------------------------------------------------------------
// Only what the program serves: calibration and paging (bit 0); DAQ (bit 2) comes with dynamic DAQ.
constexpr uint8_t XCP_RESOURCE_AVAILABLE = 0x01;

// ---- commands answered CMD_UNKNOWN until their service lands ---------------------------------------
// A slave answers a command it lacks with CMD_UNKNOWN, and such an answer does not count as a
// tool being present.
struct xcpLaterCmd {
  uint8_t code;
  const char* service;
};
constexpr xcpLaterCmd XCP_LATER_COMMANDS[] = {
    // dynamic DAQ
    {0xE2, "SET_DAQ_PTR"}, {0xE1, "WRITE_DAQ"}, {0xE0, "SET_DAQ_LIST_MODE"}, {0xDE, "START_STOP_DAQ_LIST"},
    {0xDD, "START_STOP_SYNCH"}, {0xDC, "GET_DAQ_CLOCK"}, {0xDA, "GET_DAQ_PROCESSOR_INFO"},
    {0xD9, "GET_DAQ_RESOLUTION_INFO"}, {0xD8, "GET_DAQ_LIST_INFO"}, {0xD7, "GET_DAQ_EVENT_INFO"},
    {0xD6, "FREE_DAQ"}, {0xD5, "ALLOC_DAQ"}, {0xD4, "ALLOC_ODT"}, {0xD3, "ALLOC_ODT_ENTRY"},
};

// ---- remote control of recording ------------------------------------------------------------------
// A store request locks the remote re-initialisation of recording; no remote control exists yet,
// so there is nothing to lock.
inline void meas_app_set_remotectrl_remoteinit_lock() {}

// ---- shared-memory exchange and board data ----------------------------------------------------------
// The data set's car identification: empty until the board data exchange lands, so the car
// identification is the product name, "_" and the serial number.
inline void carid_vkt_info(char* buf, size_t size) {
  if (size) buf[0] = 0;
}

// ---- recording drives ---------------------------------------------------------------------------------
// The maximum file counts of the recording partitions and the USB drive: no drive is checked yet.
inline uint32_t meas_maxFileCnt_part1() { return 0; }
inline uint32_t meas_maxFileCnt_part2() { return 0; }
inline uint32_t meas_maxFileCnt_usb() { return 0; }

// Other missing calls, as slots in the code:
//   dynamic DAQ: the DAQ allocation state in the protocol reset, freeing every DAQ list at
//     DISCONNECT, stopping them all at the shutdown, xcpSendDAQ in the 1, 10 and 100 ms rasters
