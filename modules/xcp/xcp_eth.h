// XCP on UDP: the transmit-queue message, the transport record and its receive and send tasks.
#pragma once

#include <atomic>
#include <cstdint>

#include "xcp_config.h"

struct xcpHandle_t;

// A sender or destination on the wire (host-order IPv4 address and port).
struct xcpPeer_t {
  uint32_t addr = 0;
  uint16_t port = 0;
  bool operator==(const xcpPeer_t&) const = default;
};
// Packed form for atomics: 0 is "none", so a packed peer carries a presence bit.
constexpr uint64_t XCP_PEER_PRESENT = 1ull << 48;
constexpr uint64_t xcpPeerPack(xcpPeer_t p) { return XCP_PEER_PRESENT | (uint64_t{p.addr} << 16) | p.port; }
constexpr xcpPeer_t xcpPeerUnpack(uint64_t v) {
  return {static_cast<uint32_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
}

enum XcpTxKind : uint32_t { XCP_TX_CTO = 0, XCP_TX_DTO = 1, XCP_TX_FLUSH = 2, XCP_TX_RESET = 3 };

// One message of the slave's transmit queue.
struct XcpTxMsg {
  uint32_t kind;                     // XcpTxKind
  uint32_t length;                   // packet bytes (CTO and DTO)
  uint8_t header[XCP_HEADER_SIZE];   // LEN and CTR, filled by the send task
  uint8_t packet[XCP_PACKET_SPACE];
};
static_assert(sizeof(XcpTxMsg) == XCP_TX_MSG_SIZE);

// One per slave instance. The send task alone touches the counters and the DTO buffer; the peer,
// the flush request and the socket cross tasks.
struct XcpEthTransport {
  std::atomic<int> sock{-1};
  uint16_t port = 0;                     // the XCP port asked for (0: any)
  std::atomic<uint64_t> peer{0};         // where answers and DAQ datagrams go (packed, 0 none)
  uint16_t ctoCtr = 0;
  uint16_t dtoCtr = 0;
  std::atomic<uint16_t> rxCtr{0};        // CTR of the last message received (kept, not checked)
  std::atomic<uint16_t> flushRequest{0};
  uint32_t dtoFill = 0;
  uint8_t dtoBuffer[XCP_DTO_BUFFER_SIZE] = {};
};

// The instance's command processor, called by the receive task per accepted message with its
// LEN, its packet and its sender.
using xcpCmdProcessor_t = void (*)(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from);

// xcpEthInit: the transport record, then the receive task "r_xcpEth<n>" on core 1, which makes
// the socket on the unit's address and this port and starts the send task. → 0, or 1 (logged).
[[nodiscard]] int xcpEthInit(xcpHandle_t* ctx, uint16_t port);
// Queue a flush or a reset message for the send task (without waiting; a full queue is logged).
void xcpEthDtoFlush(xcpHandle_t* ctx);
void xcpEthReset(xcpHandle_t* ctx);
// xcpEth_100ms: sets the flush request (the next DTO sends what waits first).
void xcpEth_100ms(xcpHandle_t* ctx);
// xcpEthSetPeer: answers and DAQ datagrams go to this sender from now on.
void xcpEthSetPeer(xcpHandle_t* ctx, xcpPeer_t peer);
// xcpEthBoundPort → the port the socket is bound to, 0 while there is none.
uint16_t xcpEthBoundPort(const xcpHandle_t* ctx);
