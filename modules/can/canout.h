// CAN output: messages built from measured channels, constants, multiplexers, counters and checksums, sent by raster or event.
//
// CanOut_init turns the configuration tables (canout_conf.h) into run-time records once; from
// then on each raster builds its messages and sends them, at once or, on an interface with a
// rate limit, from the 1 ms raster within a budget per millisecond in priority order.
#pragma once

#include <cstdint>

#include "seram_meas.h"

// CanOut_init → 0 running, 1 refused (the reason logged, naming the signal); CAN output stays
// stopped after a refusal.
[[nodiscard]] int CanOut_init();
// CanOut_send_message: builds and sends the messages of raster k (0..9), every tick of that raster.
int CanOut_send_message(int k);
// CanOut_event_message: the event channels' edges, every 10 ms tick.
void CanOut_event_message();
// CanOut_stop: from now on nothing is built or sent.
void CanOut_stop();
// CanOut_add_measurement → the index of the measured value of this address, width and raster
// (a negative raster counts as the 10 ms one), appended when new; -1 when the table is full.
int CanOut_add_measurement(int raster, meas_addr_t address, uint16_t data_type);
// Checksums of a payload: the CRC tables, then the checksum byte of a type over the bytes whose
// bit is set in mask (bit n: byte n) among the first length bytes.
void canOut_calcChksum_ini();
uint8_t canOut_calcChksum(uint8_t type, uint64_t mask, uint32_t length, const uint8_t* payload);
