// The CAN driver's side of the kernel interface: call codes, the bit-timing record and the receive record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfx_syscall.h"

// Calls of the CAN driver (group 42).
constexpr int KFX_CAN_REGISTER = KFX_SYSCALL(42, 8);   // (index, interface, format, id, registration index)
constexpr int KFX_CAN_TRANSMIT = KFX_SYSCALL(42, 9);   // (interface, format, id, DLC code, payload, fdf, brs, 0)
constexpr int KFX_CAN_BIT_TIMING = KFX_SYSCALL(42, 11); // (index, controller, timing record)
constexpr int KFX_CAN_ACTIVATE = KFX_SYSCALL(42, 14);  // (index)

constexpr int KFX_CAN_INTERFACES = 2;
constexpr int KFX_CAN_PAYLOAD_MAX = 64;
constexpr uint32_t KFX_CAN_STD_MASK = 0x7FF;
constexpr uint32_t KFX_CAN_EXT_MASK = 0x1FFFFFFF;

// The bit-timing record handed to the set-bit-timing call. The driver writes the sample point
// and SJW it applied through the two addresses; the words at the end are not used (0).
struct kfx_can_timing_t {
  uint32_t baudrate_kbit;
  float samplepoint;       // requested, percent
  uint8_t sjw;             // requested
  float* applied_samplepoint;
  uint8_t* applied_sjw;
  uint32_t reserved[5];
};

// The record the driver posts into the receive queue for every frame that matches a registration.
struct kfx_can_rx_t {
  uint32_t reg_index;     // the registration index handed to the register call
  uint32_t dlc;           // DLC code 0..15
  uint8_t data[KFX_CAN_PAYLOAD_MAX]; // zero beyond the frame's length
};
static_assert(sizeof(kfx_can_rx_t) == 72 && offsetof(kfx_can_rx_t, dlc) == 4 && offsetof(kfx_can_rx_t, data) == 8);

// Receive queue of application index i: "/msgQ_RX_Can_<i>", 32 records.
constexpr const char* KFX_CAN_RX_QUEUE_PREFIX = "/msgQ_RX_Can";
constexpr int KFX_CAN_RX_QUEUE_MSGS = 32;

// kfx_can_dlc_length → the payload bytes of a DLC code (0..8, 12, 16, 20, 24, 32, 48, 64), 0 above 15.
constexpr uint32_t kfx_can_dlc_length(uint32_t dlc) {
  constexpr uint8_t FD_LENGTHS[7] = {12, 16, 20, 24, 32, 48, 64};
  return dlc <= 8 ? dlc : dlc <= 15 ? FD_LENGTHS[dlc - 9] : 0;
}
static_assert(kfx_can_dlc_length(9) == 12 && kfx_can_dlc_length(15) == 64 && kfx_can_dlc_length(16) == 0);
