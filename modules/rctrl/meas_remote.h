// Remote control of recording: requests from the desktop programs, the shell and the shutdown, and the watch of the desktop's host.
//
// A desktop program's connection events arrive as 5-byte messages on "/MeasAppRCTRL_RX" (command,
// IPv4 address first octet first); answers go out on "/MeasAppRCTRL_TX" (0 done, 255 error).
#pragma once

#include <cstdint>

// Commands and replies.
constexpr uint8_t RCTRL_FLASH = 0xD1;
constexpr uint8_t RCTRL_LED_CLEAR = 0xD2;
constexpr uint8_t RCTRL_LED_SET = 0xD3;
constexpr uint8_t RCTRL_CONFIG_CONNECTED = 0xE0;
constexpr uint8_t RCTRL_ANALYSIS_CONNECTED = 0xE1;
constexpr uint8_t RCTRL_TRANSFER_CONNECTED = 0xE2;
constexpr uint8_t RCTRL_CONFIG_DISCONNECTED = 0xED;
constexpr uint8_t RCTRL_ANALYSIS_DISCONNECTED = 0xEE;
constexpr uint8_t RCTRL_TRANSFER_DISCONNECTED = 0xEF;
constexpr uint8_t RCTRL_REPLY_DONE = 0;
constexpr uint8_t RCTRL_REPLY_ERROR = 255;
constexpr int RCTRL_MSG_BYTES = 5;
constexpr const char* RCTRL_RX_QUEUE = "/MeasAppRCTRL_RX";
constexpr const char* RCTRL_TX_QUEUE = "/MeasAppRCTRL_TX";
constexpr int RCTRL_ATTEMPTS = 100;        // one tick apart
constexpr int RCTRL_LOST_PINGS = 3;        // recording is given back after more failures than this
constexpr int RCTRL_PING_TIMEOUT_MS = 1000;
constexpr int RCTRL_WATCH_PAUSE_MS = 500;
constexpr int RCTRL_TASK_PRIORITY = 131;
constexpr int RCTRL_TASK_STACK = 8192;

// Events to the watch task.
constexpr uint32_t RCTRL_EV_WATCH_STOP = 1;
constexpr uint32_t RCTRL_EV_WATCH_DESTROY = 2;
constexpr uint32_t RCTRL_EV_STARTED = 4;
constexpr uint32_t RCTRL_EV_INITIALISED = 8;

// Status-light bits.
constexpr uint32_t RCTRL_LED_FLASH = 0x3000000;
constexpr uint32_t RCTRL_LED_D2 = 0x2000000;
constexpr uint32_t RCTRL_LED_D3 = 0x4000000;

// MeasAppFlags bits kept here.
constexpr uint32_t MEAS_FLAG_REMOTESTART_LOCK = 0x100;
constexpr uint32_t MEAS_FLAG_REMOTESTOP_ACTIVE = 0x200;
constexpr uint32_t MEAS_FLAG_REMOTEREAD = 0x400;

// Request functions → 1 accepted (or logging inactive), 0 refused. host: IPv4, first octet in
// the most significant byte; 0 from the shell.
int meas_app_remotestart();
int meas_app_remotestop(uint32_t host);
int meas_app_remotedestroy(uint32_t host);
int meas_app_remoteinit();
int meas_app_remoteTransfer();
void meas_app_remotefaststop();
// Busy tests.
bool meas_app_remotedestroy_busy();
bool meas_app_remotestop_busy();
bool meas_app_remoteTransferBusy();
uint8_t meas_app_get_remotectrl_remotestart_lock();
uint8_t meas_app_get_remotestop_active();
void meas_app_set_remotectrl_remoteinit_lock();
// rctrl_flags → the MeasAppFlags word: the request bits and the bits kept here.
uint32_t rctrl_flags();

// meas_app_remote_ini: clears the watch and the locks and spawns "r_rCtrlLost" and "r_rCtrlLisQ".
void meas_app_remote_ini();
// remotectrl_handle → the reply to one message (-1: the command gets no reply); the listener's
// step, for one message.
int remotectrl_handle(const uint8_t msg[RCTRL_MSG_BYTES]);
