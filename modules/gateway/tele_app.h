// Telemetry: the blocks of the telemetry measurement as compact frames on the radio line or by UDP, a JSON status, the modem's status.
//
// Each frame carries the fast block(s) in full and one slow block in turn, paced to the link's
// rate. Frames are built from the blocks' telemetry buffers, which the recording's gateway
// callbacks fill; the telemetry only reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meas_cfg.h"
#include "tele_config.h"

struct MeasTeleEntry;

// tele_app_ini: spawns "r_tele" (no socket, no serial line yet); a refusal is logged.
void tele_app_ini();
// tele_app_start → true when telemetry of this configuration (the telemetry measurement's)
// runs; false for none, no telemetry settings, protocol 0, another protocol, or a frame that
// would not fit its one-byte length fields (each but the first two logged).
bool tele_app_start(const MEASConfiguration* cfg);
// tele_app_stop: removes the frame builder; state, rates, times and telemetry_active 0.
void tele_app_stop();
// tele_app_configured → true while a frame builder is installed.
bool tele_app_configured();
// tele_func → ms until the next call: the installed frame builder's delay, 1000 without one.
uint32_t tele_func();

// ---- the frame (pure functions over the block table, for the builder and its tests) ---------
// tele_frame_sizes: fast part F (4 + fast data) and the largest slow data S of a table.
void tele_frame_sizes(const MeasTeleEntry* table, uint32_t* fast, uint32_t* slowMax);
// tele_build_frame → the frame's length (L + 2) written to out (at least TELE_FRAME_MAX bytes):
// head, timestamp, fast data, the slow entry's data (0: none), CRC. offline(pid) tells a unit
// that is offline; its blocks, like those without a valid buffer, give zeros.
size_t tele_build_frame(uint8_t* out, const MeasTeleEntry* table, int slowEntry, uint32_t timestamp,
                        uint16_t projectCode, uint8_t softwareId, bool (*offline)(uint16_t pid));
// tele_next_slow: the slow entry to carry from the stored next entry *next (1..7), or 0 when
// every slow entry is empty; *next moves on as the frame builder keeps it.
int tele_next_slow(const MeasTeleEntry* table, uint8_t* next);
// tele_serial_delay → ms until the next frame on the radio line: air time of the frame and
// three bytes at 11 bits each, pause, 2, at least 40; 1000 when the rate gives no time base.
uint32_t tele_serial_delay(size_t frameBytes, uint32_t baudrate, uint8_t pause);
// tele_udp_period → the UDP frame period in ms: 8 × (T + E × n) / (DataRate × n), at least 10;
// 1000 for DataRate 0.
uint32_t tele_udp_period(const MeasTeleEntry* table, uint32_t dataRate);

// ---- modem status ------------------------------------------------------------------------------
// tele_modem_apply: one modem status message (a flat JSON object) into the tele_modem_* variables.
void tele_modem_apply(const char* text, size_t length);

// ---- test interface ------------------------------------------------------------------------------
// The state the builder runs on, for tests that step it without the task.
uint8_t tele_test_next_slow();
// Which units the frame builder takes for offline (nullptr: the gateway's view again).
void tele_test_offline(bool (*offline)(uint16_t pid));
// The JSON status object the sender would send now (members with a new value only); "" when
// only "{}" would remain. crc and found: the checksum of "cfg:/qmv.ini" and whether it exists.
size_t tele_json_status(char* out, size_t size, bool crcFound, uint32_t crc);
