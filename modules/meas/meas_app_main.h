// The recording state machine: requests carried out once per recording tick, the drain of the data FIFOs into
// the files, the start conditions, the file time-outs and the recording's statistics channels.
//
// Requests (start, stop, re-initialisation, destroy, fast stop) are single bytes set by the remote
// control, the shell and the shutdown; `meas_app_main` moves the measurements through
// initialisation, start, stop and destruction. A start waits for a valid recording position and a
// tick after full time synchronisation.
#pragma once

#include <cstdint>

#include "tsyn.h"

// MeasAppFlags bits (bits 8..10 are the remote control's).
constexpr uint32_t MEAS_FLAG_STOP_REQ = 0x01;
constexpr uint32_t MEAS_FLAG_REINIT_REQ = 0x02;
constexpr uint32_t MEAS_FLAG_DESTROY_REQ = 0x04;
constexpr uint32_t MEAS_FLAG_START_REQ = 0x08;
constexpr uint32_t MEAS_FLAG_BLKSTOP_REQ = 0x10;
constexpr uint32_t MEAS_FLAG_FASTSTOP_REQ = 0x20;
constexpr uint32_t MEAS_FLAG_HSTINIT_REQ = 0x40;
constexpr uint32_t MEAS_FLAG_RUNNING = 0x80;
constexpr uint32_t MEAS_FLAG_REQUESTS = 0x7F;

// Stop-start sequence after a timestamp reset.
constexpr int MEAS_STOPSTART_IDLE = 0;
constexpr int MEAS_STOPSTART_STOP = 3;
constexpr int MEAS_STOPSTART_RESTART = 4;

// meas_app_main: once per recording tick.
void meas_app_main();
// meas_app_saveblock: drains the data FIFOs of one raster list into the files.
void meas_app_saveblock(uint32_t rasterList);
// meas_app_startreq_condition → true with a start request, a valid recording position and full
// time synchronisation in the previous tick.
bool meas_app_startreq_condition();
// meas_app_get_flags → the MeasAppFlags word (any task).
uint32_t meas_app_get_flags();
// meas_app_clearsegmentation: the next frame of both loggings starts a new fragment.
void meas_app_clearsegmentation();
// meas_app_setForcedFrag: the next file of measType 0..2 starts a new fragment.
void meas_app_setForcedFrag(int measType);
// meas_app_stopstart_reset: no timestamp reset pending (start-up of the recording).
void meas_app_stopstart_reset();
// meas_app_stopstart_state → MEAS_STOPSTART_*.
int meas_app_stopstart_state();

// ---- start conditions and file time-outs ------------------------------------------------------
// meas_app_check_measconditions: every 10 ms.
void meas_app_check_measconditions();
// meas_app_timeout_close: lap-raster list 11 or 12, every 100 ms.
void meas_app_timeout_close(uint32_t rasterList);
// meas_app_conditions_reset: no start condition known yet (start-up of the recording).
void meas_app_conditions_reset();

// ---- status block queries --------------------------------------------------------------------
// meas_app_get_meas_state_sb → condition-state bit 0 of measType 0.
int meas_app_get_meas_state_sb();
// Running status-block-raster and lap-raster blocks of measType.
uint32_t meas_app_get_sbblkcnt(int measType);
uint32_t meas_app_get_lrblkcnt(int measType);
inline int meas_app_saveblock_lap(int value) { return value; }

// ---- statistics, every second and every tick ---------------------------------------------------
// meas_cnt_update: every tick, the counter sums and (each second) the write rates.
void meas_cnt_update();
// meas_app_refresh_channels: every tick, the request counters and buffer levels.
void meas_app_refresh_channels();
// Every second: compression and rate channels; status-light bit 0x20000 after a data error; a USB
// stick inserted.
void meas_app_calc_recording_rates();
void meas_app_check_datatimeout();
void meas_app_checkFragmentTrigOnUSBEvent();
// meas_app_usb_reset: the next USB check is again the first after start.
void meas_app_usb_reset();

// The write counters of a drive writer: writer type 0 (internal drive) or 4 (USB) of measType 0
// or 2; anything else has none (both null). The writer's task adds, the recording raster reads.
constexpr int MEAS_CNT_WRITER_INTERN = 0;
constexpr int MEAS_CNT_WRITER_USB = 4;
struct meas_cnt_ref_t {
  uint32_t* writes;
  uint32_t* bytes;
};
meas_cnt_ref_t meas_cnt_reference(int measType, int writerType);
