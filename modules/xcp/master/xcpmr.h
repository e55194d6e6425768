// XCP master: measures up to eight ECUs over CAN or UDP into the XCP value store (address class 28).
#pragma once

#include <cstdint>

#include "xcpmr_traits.h"

// ---- value store, lists and start conditions (the shared store) -------------------------------
void xcpmr_data_ini();
void xcpmr_data_10ms();
void xcpmr_reset_timeout(uint32_t chan);
int xcpmr_checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian);
meas_man_daq_unlink_fn xcpmr_measlist_create(meas_man_list_t* rec, void* daq);
void xcpmr_measlist_destroy(meas_man_list_t* rec);
void xcpmr_meas_ini();

// ---- the master ------------------------------------------------------------------------------------
// xcpmr_ini → 0, or -1 when a task of an instance could not be made. Start-up, once; an
// instance whose set-up fails gets status 7 and the others go on.
int xcpmr_ini();
// xcpmr_10ms: start, stop, status and clock requests, the DTO watchdog, the channel time-outs.
void xcpmr_10ms();

// ---- test interface ---------------------------------------------------------------------------------
// Packets of the command channel queued for the instance task, DTOs for the DAQ task.
uint32_t xcpmr_frames(uint32_t instance);
uint32_t xcpmr_dtos(uint32_t instance);
uint8_t xcpmr_state(uint32_t instance);
// Datagrams dropped on UDP: runts, those not from the ECU and command-channel packets delivered twice.
uint32_t xcpmr_udp_dropped(uint32_t instance);
