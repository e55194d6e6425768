// The process's side of the platform CAN driver: controller set-up, receive and transmit registrations, the 1 ms receive poll.
#pragma once

#include <atomic>
#include <cstdint>

#include "can_config.h"

// The receive queue's record, written by the driver (72 bytes, little-endian).
using CanRxMsg = kfx_can_rx_t;

// A receive callback: (user context, CAN id, format byte, DLC code, payload valid during the call);
// its result is ignored.
using CanRxFunc = int (*)(void* context, uint32_t can_id, uint8_t format, uint32_t dlc, const uint8_t* data);

struct CanRxReq {
  CanRxFunc callback;
  uint32_t can_id;   // masked identifier, CAN_ID_FREE in a free entry
  uint8_t format;    // 0 standard, nonzero extended
  void* context;
  uint8_t intf;      // 0 or 1, CAN_INTF_FREE in a free entry
};

struct CanTxMsgInfo {
  uint32_t intf;
  uint8_t format;
  uint32_t can_id;   // masked identifier, CAN_ID_FREE in a free entry
  uint8_t fdf;
  uint8_t brs;
};

// The tables. An entry is complete before the count that makes it visible is published
// (release); readers load the count with acquire.
extern CanRxReq rxReqMem[CAN_RX_REQ_MAX];
extern std::atomic<uint32_t> canRxReqCnt;
extern CanTxMsgInfo txMsgInfo[CAN_TX_REQ_MAX];
extern std::atomic<uint32_t> canTxReqCnt;

// RtpManUsrCan_Init → 1, or 0 when the receive queue cannot be opened (logged; nothing is received).
int RtpManUsrCan_Init();
// can_CtrlInit → 1 when both controllers took their bit timing, else 0; CAN is activated either way.
int can_CtrlInit();
// can_setBaudrate → 1, or 0 when the driver refused the timing (logged).
int can_setBaudrate(uint32_t controller, kfx_can_timing_t* timing);
// canInitialize → 1, or 0 when the driver refused to activate CAN (logged).
int canInitialize();
// canRegisterRxFunc → 0 registered, 1 refused (logged): interface 2 or more, a full table, the driver's refusal.
[[nodiscard]] int canRegisterRxFunc(uint32_t intf, uint8_t format, uint32_t can_id, CanRxFunc callback, void* context);
// canRegisterTxFunc → the transmit handle 0..799, or -1 (logged): interface 2 or more, a full table.
[[nodiscard]] int canRegisterTxFunc(uint32_t intf, uint8_t format, uint32_t can_id, uint8_t fdf, uint8_t brs);
// canTxMsg: sends one frame by transmit handle; failures are logged, never repeated.
void canTxMsg(uint32_t handle, uint32_t dlc, const uint8_t* data);
// canPoll_1ms: drains the receive queue and calls the callbacks, in queue order (1 ms raster).
void canPoll_1ms();
// RtpManUsrCan_ReportNodeStatus: the bus state the platform reports (interfaces above 1 are ignored).
void RtpManUsrCan_ReportNodeStatus(uint32_t intf, uint8_t state);
// canDLC2length → payload bytes of a DLC code: 0..8, 12, 16, 20, 24, 32, 48, 64; 0 above 15.
uint32_t canDLC2length(uint32_t dlc);

// The CAN id rule of the configuration: bit 31 set is a 29-bit identifier (low 29 bits),
// clear an 11-bit one (low 11 bits).
constexpr bool can_id_extended(uint32_t configured) { return (configured & CAN_ID_EXTENDED_FLAG) != 0; }
constexpr uint32_t can_id_masked(uint32_t configured) {
  return can_id_extended(configured) ? configured & CAN_ID_EXT_MASK : configured & CAN_ID_STD_MASK;
}
