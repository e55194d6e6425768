// CCP master: measures up to two ECUs over CAN into the CCP value store (address class 29).
#pragma once

#include <cstdint>

#include "ccpmr_traits.h"

// ---- value store, lists and start conditions (the shared store) -------------------------------
void ccpmr_data_ini();
void ccpmr_data_10ms();
void ccpmr_reset_timeout(uint32_t chan);
int ccpmr_checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian);
meas_man_daq_unlink_fn ccpmr_measlist_create(meas_man_list_t* rec, void* daq);
void ccpmr_measlist_destroy(meas_man_list_t* rec);
void ccpmr_meas_ini();
// The element number of each channel in SET_DAQ_PTR: its byte offset in bytes-only mode, else
// its element index (run time).
extern uint8_t CfgMat_CcpMr_OdtElemIdx[CCPMR_CHANNELS];
extern uint8_t UseBytesOnlyDaq[CCPMR_INSTANCES];

// ---- the master ------------------------------------------------------------------------------------
// ccpmr_ini → 0, or -1 at the first failure (later instances stay unstarted). Start-up, once.
int ccpmr_ini();
// ccpmr_10ms: start, stop and status requests, counters, and the channel time-outs (10 ms raster).
void ccpmr_10ms();
// CAN receive callbacks (1 ms raster): CRM and event frames of an instance, DTOs of a DAQ.
int ccpmr_RxHandler(void* context, uint32_t can_id, uint8_t format, uint32_t dlc, const uint8_t* data);
int ccpmr_DaqHandler(void* context, uint32_t can_id, uint8_t format, uint32_t dlc, const uint8_t* data);

// ---- test interface ---------------------------------------------------------------------------------
// Frames received and queue errors of an instance (0 for one without a record).
uint32_t ccpmr_frames(uint32_t instance);
uint32_t ccpmr_queue_errors(uint32_t instance);
// The sequence state of an instance (0 without a record).
uint8_t ccpmr_state(uint32_t instance);
