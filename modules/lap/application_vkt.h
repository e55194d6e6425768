// The lap and fuel model, partition 1: lap trigger conditioning (1 ms), laps, segments,
// deltas, counters, lap distance and countdown (10 ms), fuel (100 ms).
//
// Inputs and outputs are the named variables below; the lap function and fuel consumption
// modules write the inputs and read the outputs from the virtual-channel task. Each is one
// aligned word or byte with one writer, read without a lock.
#pragma once

#include <cstdint>

#include "conv_pages.h"
#include "lap_config.h"

// ---- inputs of the lap function module ----------------------------------------------------
extern float TRACK_LEN, CND_SPEED_MIN, CND_DIST_MIN, CND_DIST_MAX;
extern float MAIN_TRIG_TIME_MIN, IM_TRIG_TIME_MIN; // ms
extern float MAIN_RETRIG_LOCK, IM_RETRIG_LOCK;     // s
extern uint8_t TRIG_CFG, SIG_ACT_LVL, SEGTIME_MODE, EM_LAP, CNTDOWNTIME_MODE;
extern float LAPSEG[LAP_SEGMENTS], LAPSEGPRED[LAP_SEGMENTS];
extern float LAPTIMEPRED, LAPTIBEST_PL, LAPTIBEST_SET;
extern float CNTDOWNTIME_SET, CNTDOWNTIME_INIT, LAP_CTR_INIT, OUT_CTR_INIT, DISTLAP_INIT, LAP_CTR_SET, OUT_CTR_SET;
extern uint8_t MACRO_LAP_SET, MACRO_OUT_SET, MACRO_LAPDIST_SET, MACRO_LAPTRG_SET, MACRO_LAPTIBEST_SET,
    MACRO_SEGTIME_SET;
// ---- inputs of the fuel consumption module ------------------------------------------------
extern float ADAPTION_FACTOR, CORRECTION_FACTOR, TANK_CAPACITY, TARGET_LAP_CONS, FUELCONS_INIT, FUELTOTAL_INIT;
extern uint8_t FC_SIG_ACT_LVL, LAP_REMAINING_MODE, FUEL_RESET_MODE, FUEL_INPUT_MODE, MACRO_FUELTOTAL_SET,
    MACRO_FUELCONS_SET, fuelcons_laptrigger;

// ---- outputs ---------------------------------------------------------------------------------
extern float laptime, laptimeold, laptime_sb, lapcurr_sb, lapdiff, lapdiffb, lapdiffpred;
extern float* laptimebest; // the best lap time's owner may re-point it; the model writes through it
extern float lapcurr, lapctr_lapfunc, outing, distlap, ddistlap, dist;
extern float lapseg_curr[LAP_SEGMENTS], lapseg_last[LAP_SEGMENTS], lapseg_best[LAP_SEGMENTS];
extern uint8_t lapsegctr;
extern float laptimeseg, lapseg_dlast, lapseg_dbest, lapseg_dpred, lapcurrpred;
extern float lapintrpl_dlast, lapintrpl_dbest, lapintrpl_dpred, lapcurrpred_intrpl, cntdowntime;
extern uint32_t laptimestamp;
extern uint8_t b_lapin, b_laptrgm, b_laptrgi, b_laptrg, b_laptrgb, b_laptrgim, b_gpslaptrg, b_speedlapmn,
    b_llapmn, b_lapset, b_laptimevalid, b_bestlap, b_lapseg, b_lapval_changed, e_lap;
extern float* fuelcons;  // consumed fuel, written through (the fuel module may re-point it)
extern float* fueltotal; // fuel total, likewise
extern float fuellap, fuellapold, fuelrem, laprem;

// ---- the partition's functions -------------------------------------------------------------
void application_vkt_initialize(int first_time);
void application_vkt_step0();
void application_vkt_step1();
void application_vkt_step2();
void application_vkt_terminate();
// Dispatch by step number 0, 1, 2 (other numbers: nothing).
void application_vkt_step(int step);
// events[0..2] → which steps are due at this base step (the 1 ms step is always due).
void application_vkt_SetEventsForThisBaseStep(bool* events);
void event_init_func_P1();
// The lap timestamp of step 2 from a 100 µs time base timestamp: ts / 10 in fixed point,
// (13421773 × ts) >> 27 on the 64-bit product, low 32 bits.
uint32_t application_vkt_lapTimestamp(uint32_t ts);
extern const conv_page_desc_t ConvInitTab_P1;
