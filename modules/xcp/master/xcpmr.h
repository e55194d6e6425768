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
