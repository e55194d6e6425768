// CAN input: received frames decoded into the signal slots of memory_canin, with per-signal time-outs.
#pragma once

#include <atomic>
#include <cstdint>

#include "can_config.h"

// One receive message (mailbox).
struct CanInMailBoxConf_t {
  uint8_t intf;     // 0 or 1; 255: not used
  uint32_t can_id;  // by the CAN id rule (bit 31: 29-bit identifier)
  uint8_t fdf;      // nonzero: a CAN FD message (its signals may reach payload byte 63)
};

// One signal; its index is the signal number and its slot in memory_canin.
struct CanInSignalConf_t {
  uint16_t mailbox;     // 0..127; CANIN_MAILBOX_FREE: not used
  uint16_t start_bit;   // little-endian: position of the LSB; big-endian: of the MSB in the MSB-first bit string
  uint8_t length;       // bits
  uint8_t format;       // canin_format_t
  uint8_t byte_order;   // 0 little-endian (Intel), nonzero big-endian (Motorola)
  uint8_t rc_type;      // canin_rc_t
  uint32_t row_value;   // multiplexed signal: the row-counter value it is present at
  uint16_t timeout_ms;  // CANIN_NO_TIMEOUT: not supervised
  uint32_t substitute;  // written at initialisation and when the time-out expires
};

extern CanInMailBoxConf_t CanInMailBoxConf[CANIN_MAILBOXES];
extern CanInSignalConf_t CanInSignalConf[CANIN_SIGNALS];

// CanIn_initConfig: every mailbox unused (interface 255, CAN id -1), every signal unused
// (mailbox 0xFFFF) and unsupervised.
void CanIn_initConfig();
// CanIn_init → 0 when CAN input runs or the configuration is empty; 1 on a configuration error
// (logged with the signal number; nothing is registered), lack of memory or a failed registration.
[[nodiscard]] int CanIn_init();
// CanInRx_msg: the receive callback of every message (context: its message record).
int CanInRx_msg(void* context, uint32_t can_id, uint8_t format, uint32_t dlc, const uint8_t* data);
// CanIn_supervisor_1ms: time-out supervision (1 ms raster); nothing before CanIn_init succeeded.
void CanIn_supervisor_1ms();

// Set once CAN input runs (release), read by the supervisor (acquire).
extern std::atomic<bool> canin_initialized;
