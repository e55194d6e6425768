// Table sizes, identifiers and log levels of the CAN driver interface and of CAN input, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfx_can.h"

// ---- driver interface ----------------------------------------------------------------
constexpr int CAN_INTERFACES = KFX_CAN_INTERFACES;
constexpr uint32_t CAN_RX_REQ_MAX = 800;
constexpr uint32_t CAN_TX_REQ_MAX = 800;
constexpr uint32_t CAN_ID_FREE = 0xFFFFFFFFu;
constexpr uint8_t CAN_INTF_FREE = 255;
constexpr int CAN_RX_QUEUE_NAME_LEN = 32;

// The CAN id rule of the configuration: bit 31 marks a 29-bit identifier.
constexpr uint32_t CAN_ID_EXTENDED_FLAG = 1u << 31;
constexpr uint32_t CAN_ID_EXT_MASK = KFX_CAN_EXT_MASK;
constexpr uint32_t CAN_ID_STD_MASK = KFX_CAN_STD_MASK;
// Format bytes handed to the driver.
constexpr uint8_t CAN_FORMAT_STD = 0;
constexpr uint8_t CAN_FORMAT_EXT_RX = 1;   // CAN input and the CCP master
constexpr uint8_t CAN_FORMAT_EXT_TX = 255; // CAN output and the XCP master

// Words of the bit-timing record the process does not use.
static_assert(sizeof(kfx_can_timing_t::reserved) / sizeof(uint32_t) == 5);

// ---- CAN input -------------------------------------------------------------------------
constexpr uint32_t CANIN_MAILBOXES = 128;
constexpr uint32_t CANIN_SIGNALS = 1000;
constexpr uint16_t CANIN_MAILBOX_FREE = 0xFFFF;
constexpr uint16_t CANIN_NO_TIMEOUT = 0xFFFF;
constexpr uint32_t CANIN_CLASSIC_PAYLOAD = 8;
constexpr uint32_t CANIN_FD_PAYLOAD = KFX_CAN_PAYLOAD_MAX;
constexpr uint32_t CANIN_ACCU_BYTES = 8;   // the 64-bit accumulator of one signal
constexpr uint32_t CANIN_SIGNAL_BITS_MAX = 64;
static_assert(CANIN_SIGNALS * 4 == 4000, "memory_canin is 1000 32-bit slots");

// Value formats, byte orders and row-counter types of a signal.
enum canin_format_t : uint8_t { CANIN_SIGNED = 0, CANIN_UNSIGNED = 1, CANIN_FLOAT = 2 };
enum canin_rc_t : uint8_t { CANIN_PLAIN = 0, CANIN_ROW_COUNTER = 1, CANIN_MULTIPLEXED = 2 };

// Errors of the error memory (path rows and type rows).
constexpr uint32_t CAN_ERR_PATH_CAN01 = 423;   // CAN02 follows
constexpr uint32_t CAN_ERR_PATH_CANIN = 494;
constexpr uint32_t CAN_ERR_TYPE_NOT_CONFIGURED = 15;
constexpr uint32_t CAN_ERR_TYPE_RXID_EXHAUSTED = 29;

// Log priorities (facility 18).
constexpr int CAN_LOG_ERR = 147;
constexpr int CAN_LOG_INFO = 150;
constexpr int CAN_LOG_DEBUG = 151;

// ---- configuration sources ---------------------------------------------------------------
constexpr int8_t CAN_CFG_XML_VERSION = 5;     // CfgMat_CanVersion from here on: "cfg:/CAN.xml"
constexpr const char* CAN_CFG_DRIVE = "cfg:";
constexpr const char* CAN_CFG_FILE = "cfg:/CAN.xml";
constexpr const char* CAN_CFG_TASK_NAME = "canIOini";
constexpr int CAN_CFG_TASK_PRIORITY = 105;
constexpr size_t CAN_CFG_TASK_STACK = 64 * 1024;
constexpr int CAN_CFG_DRIVE_CHECKS = 20;     // one every half second: 10 s in all
constexpr int CAN_CFG_PID_LIMIT = 64;        // a channel's PID byte
// Data-set layout words of a signal.
constexpr uint16_t CAN_CFG_LENGTH_BITS = 0x3F;   // _data_format bits 0..5
constexpr uint16_t CAN_CFG_SIGNED_BIT = 1u << 6;
constexpr uint16_t CAN_CFG_FLOAT_BIT = 1u << 7;
constexpr uint16_t CAN_CFG_BIG_ENDIAN_BIT = 1u << 8;
constexpr uint16_t CAN_CFG_START_BITS = 0x3F;    // _data_pos bits 0..5
constexpr unsigned CAN_CFG_SHIFT_POS = 6;        // _data_pos bits 6..11: right shift
constexpr uint16_t CAN_CFG_SHIFT_BITS = 0x3F;
