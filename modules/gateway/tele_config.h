// Sizes, ports, task settings and log priorities of the telemetry.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t TELE_HEAD_BYTES = 6;         // project code, software id, L, F, slow id
constexpr size_t TELE_TIMESTAMP_BYTES = 4;
constexpr size_t TELE_CRC_BYTES = 2;
constexpr uint32_t TELE_LENGTH_MAX = 255;     // the one-byte L and F fields
constexpr size_t TELE_FRAME_MAX = TELE_LENGTH_MAX + TELE_CRC_BYTES;
constexpr int TELE_SLOW_FIRST = 1;            // entries 1..7 carry slow blocks
constexpr int TELE_SLOW_LAST = 7;

constexpr uint16_t TELE_JSON_STATUS_PORT = 10001;
constexpr uint16_t TELE_JSON_MODEM_PORT = 10002;
constexpr size_t TELE_JSON_RX_BYTES = 1400;   // one datagram read; the text keeps 1399
constexpr size_t TELE_JSON_TEXT = 101;        // keys and values: 100 characters and the NUL
constexpr size_t TELE_JSON_TX_BYTES = 512;

constexpr const char* TELE_TASK_NAME = "r_tele";
constexpr const char* TELE_TASK_JSON_TX = "r_teleTxJSON";
constexpr const char* TELE_TASK_JSON_RX = "r_teleRxJSON";
constexpr int TELE_TASK_PRIORITY = 105;
constexpr size_t TELE_TASK_STACK = 65536;

constexpr uint32_t TELE_DELAY_IDLE_MS = 1000;       // no builder, modem not ready, other modes
constexpr uint32_t TELE_DELAY_HELD_MS = 10;         // held by the start condition
constexpr uint32_t TELE_DELAY_SERIAL_MIN_MS = 40;
constexpr uint32_t TELE_UDP_PERIOD_MIN_MS = 10;

// telemetry_state values.
constexpr uint8_t TELE_ST_STOPPED = 0;
constexpr uint8_t TELE_ST_SERIAL = 1;
constexpr uint8_t TELE_ST_MODEM_NOT_READY = 2;
constexpr uint8_t TELE_ST_MODEM = 3;
constexpr uint8_t TELE_ST_UDP_NO_SOCKET = 4;
constexpr uint8_t TELE_ST_UDP = 5;
constexpr uint8_t TELE_ST_HELD = 6;

// System log priorities.
constexpr int TELE_LOG_ERR = 147;
constexpr int TELE_LOG_INFO = 150;
constexpr int TELE_LOG_DEBUG = 151;
constexpr int TELE_LOG19_ERR = 155;
constexpr int TELE_LOG19_NOTICE = 158;

static_assert(TELE_FRAME_MAX == 257);
static_assert(TELE_JSON_RX_BYTES - 1 == 1399);
