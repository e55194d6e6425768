// The XCP slave: its instance context, start-up, session state, transmit path and shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtos_types.h"
#include "timer.h"
#include "xcp_daq.h"
#include "xcp_eth.h"
#include "xcp_pag.h"

enum xcpConnState : uint32_t { XCP_DISCONNECTED = 0, XCP_CONNECTED = 2 };

// The instance context.
struct xcpHandle_t {
  int instance = 0;
  XcpEthTransport* transport = nullptr;
  MSG_Q_ID txQueue = nullptr;
  xcpCmdProcessor_t cmdProcessor = nullptr;
  std::atomic<uint32_t> connectionState{XCP_DISCONNECTED}; // any other value resets at the next packet
  uint8_t resource = 0;
  uint8_t commModeBasic = 0;
  uint8_t commModeOptional = 0;
  uint8_t sessionStatus = 0;
  uint16_t sessionConfigId = 0;
  uint32_t masterPresentTimeout = 0; // seconds
  timer_id_t masterPresentTimer = nullptr;
  bool masterPresentTimerError = false;
  std::atomic<uint8_t> masterPresent{0};
  SEM_ID daqMutex = nullptr;
  xcpDaq_t daq;
  // One packet or the shutdown at a time, so nothing is answered after the shutdown's event.
  SEM_ID cmdMutex = nullptr;
  // The tool that owns the session (packed peer, 0 none) and the tick of its last known command.
  uint64_t owner = 0;
  uint64_t ownerHeardTick = 0;
  // The memory transfer address: a virtual address of the calibration memory, or one of the
  // diagnostic buffers' pseudo-addresses (set only after USER_CMD).
  uint32_t mta = 0;
  uint8_t mtaExtension = 0;
  xcpPag_t* pag = nullptr;
};

// Held over one packet or the shutdown: commands run one at a time and never beside the shutdown.
class xcpCmdHeld {
public:
  explicit xcpCmdHeld(xcpHandle_t* ctx);
  ~xcpCmdHeld();
  xcpCmdHeld(const xcpCmdHeld&) = delete;
  xcpCmdHeld& operator=(const xcpCmdHeld&) = delete;

private:
  xcpHandle_t* ctx_;
  bool ok_;
};

extern xcpHandle_t xcpHandle;
// Instances started; the rasters already run when the slave starts, so an instance counts only
// once it is complete.
extern std::atomic<int> xcp_cp_num;
extern std::atomic<uint8_t> xcp_no_reconnect_flag; // CONNECT is ignored while set
extern std::atomic<uint8_t> xcp_shutdown_now_flag; // every packet is ignored while set
extern uint8_t xcp_pid;
extern std::atomic<uint8_t> xcp_activate_xcp_comms_reset; // the master-present time-out also disconnects

// xcpInitialize: the last mandatory start-up step. → 0, or 1 (logged by the caller).
[[nodiscard]] int xcpInitialize();
// xcpProtocolLayerInit: DAQ mutex, constant fields, protocol reset, the transmit queue. → 0 or 1.
[[nodiscard]] int xcpProtocolLayerInit(xcpHandle_t* ctx, int instance);
// xcpCommandProcessor: executes one received packet (the transport's callback).
void xcpCommandProcessor(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from);
// xcpStateConnected: one packet of a connected session, answered from the command table.
void xcpStateConnected(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from);
// xcpTxFrame → 1 when the message was queued, 0 when the queue refused it (logged).
int xcpTxFrame(xcpHandle_t* ctx, const XcpTxMsg* msg);
// xcpTxCTO → 1 when the n packet bytes were queued as one answer, event or error, else 0.
int xcpTxCTO(xcpHandle_t* ctx, const uint8_t* packet, uint32_t n);
// xcpTxCTOErr: queues the error packet 0xFE, err and logs the refusal of cmd.
void xcpTxCTOErr(xcpHandle_t* ctx, XcpTxMsg* msg, uint8_t cmd, uint8_t err);
// xcpProtocolReset → XCP_OK, or XCP_ERR_GENERIC when the DAQ mutex failed (logged). Disconnects
// and releases the session's owner.
uint8_t xcpProtocolReset(xcpHandle_t* ctx);
// xcpConnect: connected state, the sender latched as owner and peer, transport counters back to 1,
// master-present cleared.
void xcpConnect(xcpHandle_t* ctx, xcpPeer_t from);
// Master-present supervision: a restart arms the 4 s one-shot timer and sets the flag; a clear
// cancels the timer and clears the flag.
void xcpMasterPresentRestart(xcpHandle_t* ctx);
void xcpMasterPresentClear(xcpHandle_t* ctx);
// xcp_100ms: the flush request of every instance's transport (100 ms raster).
void xcp_100ms();
// xcp_shutdown_now: no packet is executed from now on; a connected tool gets EV_SESSION_TERMINATED.
void xcp_shutdown_now();
// xcpMasterPresent → 1 while a tool has sent a known command within the last 4 s, else 0.
uint8_t xcpMasterPresent();
