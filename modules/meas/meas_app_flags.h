// The recording's request and state flags, shared by the state machine, block start/stop and the remote control.
//
// Each request is one byte, 0 or 1, set by whoever asks (remote control, shell, shutdown, the
// block stop) and carried out by the recording raster. All but `powerdown` and `datatimeout`
// are measurement channels of the signal page (their definition is the row of the same name in
// seram_rows_signal.h), so a calibration tool sees the state machine at work.
#pragma once

#include <atomic>
#include <cstdint>

#include "seram_layout.h"

// The signal-page flags, by name (each a uint8_t row):
//   meas_app_startreq, meas_app_stopreq, meas_app_faststopreq, meas_app_blkstopreq,
//   meas_app_reinitreq, meas_app_destroyreq, meas_app_running, meas_app_hstinitreq,
//   meas_globcond_m01, meas_globcond_m03 (start-condition state of measType 0 and 2).

// 1 once the fast stop has closed every file: nothing more is drained or put into data FIFOs.
extern std::atomic<uint8_t> powerdown;

// 1 when a running data block reported a data error since the last 1 s check (status light 0x20000).
extern std::atomic<uint8_t> datatimeout;
