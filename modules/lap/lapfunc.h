// The lap function module type (0x08): configuration, inputs and persistent lap state handed to the lap model, its outputs as subchannels.
#pragma once

#include <cstdint>

#include "awm_net.h"
#include "awm_tab.h"
#include "lap_config.h"

extern const awm_entry_t entry_0x08_lapfunc;

// Persistent element 3: the countdown's wall-clock window and the best lap time.
struct lapfunc_nv_t {
  int32_t cnt_start_s, cnt_start_ns, cnt_end_s, cnt_end_ns;
  float best;  // s; the model reads and writes it in place
};
static_assert(sizeof(lapfunc_nv_t) == 20);
// Persistent element 5, one per segment: the time at the segment's end in the best and the last valid lap.
struct lapfunc_seg_nv_t {
  float best, last;
};
static_assert(sizeof(lapfunc_seg_nv_t) == 8);

// Getters of the lap model (its tasks).
uint8_t awm_0x08_lapfunc_getTrigger();
uint8_t awm_0x08_lapfunc_getGpsTrigger();
uint16_t awm_0x08_lapfunc_getGpsSegmentTrigger();
float awm_0x08_lapfunc_getSpeed();
uint8_t awm_0x08_lapfunc_getOutIncrReq();
// lapfunc_StoreGpsSegmentTrigger: the GPS module saw segment index end; the model gets index + 1 once.
void lapfunc_StoreGpsSegmentTrigger(uint16_t index);

// Control requests, consumed by the next 10 ms cycle.
void lapfunc_resetLap();
void lapfunc_resetOut();
void lapfunc_resetLapDist();
void lapfunc_resetBestLapTime();
void lapfunc_resetSegments();
void lapfunc_incrLap();
void lapfunc_incrOuting();
void lapfuncUpdate_LapOut(uint16_t lap, uint16_t outing);
// awm_0x08_lapfunc_configured → true once the event initialisation ran (state 2).
bool awm_0x08_lapfunc_configured();
// awm_0x08_lapfunc_checkOutCtr: another unit asks whether a new outing begins.
void awm_0x08_lapfunc_checkOutCtr();
// awm_0x08_lapfunc_ini_lof: the model's event initialisation, once the recording position exists.
void awm_0x08_lapfunc_ini_lof();

// Values for other modules → 1 with *out set, 0 without an instance.
int lapfuncGet_Lap(float* out);
int lapfuncGet_Outing(float* out);
int lapfuncGet_LapDist(float* out);
int lapfuncGet_LapTime(float* out);
int lapfuncGet_LapTimeOld(float* out);

// lapfunc_nvram_update → 0 when the element's record is as its shadow or was written, 1 when the
// write failed (the shadow kept), -1 without data (logged).
int lapfunc_nvram_update(int32_t id, uint32_t idx, const void* data, void* shadow, uint32_t len);

// ---- test interface -------------------------------------------------------------
// The module's state (0 none, 1 initialised, 2 running) and receive slot k (0 trigger, 1 speed,
// 2..5 GPS latitude, longitude, heading, speed, 6 outing trigger; nullptr without instance).
int awm_0x08_test_state();
vc_input_t* awm_0x08_test_slot(uint32_t k);
// awm_0x08_test_reset: forgets the one-shot messages, as at process start.
void awm_0x08_test_reset();
