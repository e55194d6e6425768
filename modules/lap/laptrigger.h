// Lap events, counter updates, refreshes, counter queries and lap-function control between the units (commands 0x1200..0x120B).
#pragma once

#include <cstdint>

#include "ci_msg.h"

constexpr uint16_t LAPTRIGGER_CMD_SIGNAL = 0x1200, LAPTRIGGER_CMD_GET_INFO = 0x1201,
                   LAPTRIGGER_CMD_GET_INFO_REPLY = 0x1202, LAPTRIGGER_CMD_MEAS = 0x1203,
                   LAPTRIGGER_CMD_CHECK_OUTCTR = 0x1204, LAPTRIGGER_CMD_CTRL = 0x1205;
constexpr int32_t LAPTRIGGER_KIND_EVENT = -1, LAPTRIGGER_KIND_REFRESH = -2, LAPTRIGGER_KIND_UPDATE = -3;
constexpr uint16_t LAPTRIGGER_EVENT_SIZE = 16;
constexpr uint32_t LAPTRIGGER_REFRESH_TICKS = 59000;  // 5.9 s of the time base (100 us)

// Lap function control requests, also the offset of their command from 0x1205.
enum lapfunc_ctrl_t : uint8_t {
  LAPFUNC_CTRL_RESET_LAP = 0,
  LAPFUNC_CTRL_RESET_OUT,
  LAPFUNC_CTRL_RESET_LAPDIST,
  LAPFUNC_CTRL_RESET_BEST_LAPTIME,
  LAPFUNC_CTRL_INCR_OUTING,
  LAPFUNC_CTRL_INCR_LAP,
  LAPFUNC_CTRL_RESET_SEGMENTS,
  LAPFUNC_CTRL_NUM
};

// The payload of 0x1200 and 0x1202 (big-endian on the wire).
struct laptrigger_event_t {
  int32_t kind;
  uint32_t timestamp;
  uint32_t laptime;  // 1/100 s
  uint16_t lap;
  uint16_t outing;
};

// ---- sending side -------------------------------------------------------------------------
void laptrigger_init(uint16_t lap, uint16_t outing, float laptime);
void laptrigger_event(uint16_t lap, uint16_t outing, float laptime);
void laptrigger_update(uint16_t lap, uint16_t outing, float laptime);
void laptrigger_meas_req();
void laptrigger_get_info_req(int word);
uint32_t laptrigger_getLapTimeStamp();
void laptrigger_resetlap();
void laptrigger_resetout();
void laptrigger_resetlapdist();
void laptrigger_reset_best_laptime();
void laptrigger_incr_outing();
void laptrigger_incr_lap();
void laptrigger_reset_segments();
void laptrigger_check_outctr();

// ---- receiving side (command handlers) ------------------------------------------------------
// laptrigger_register: hands the twelve handlers to the command interface. → 1, or 0 (logged).
int laptrigger_register();
void laptrigger_signal_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void laptrigger_get_info_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void laptrigger_get_info_reply_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
void laptrigger_meas(ci_msg_t* msg, const ci_arrival_t* arrival);
void laptrigger_check_outctr_cmd(ci_msg_t* msg, const ci_arrival_t* arrival);
// lapfunc_ctrl_Get: 1 in *flag, once, for each control request of this code not yet handed out.
void lapfunc_ctrl_Get(lapfunc_ctrl_t code, uint8_t* flag);

// ---- test interface ---------------------------------------------------------------------------
// The receiver's lap, outing and lap time, and the master state's validity.
void laptrigger_receiver_state(uint16_t* lap, uint16_t* outing, uint32_t* laptime);
bool laptrigger_master_valid();
// Forgets every state (start of a test).
void laptrigger_reset_state();
