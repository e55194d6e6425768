// XCP command processor: which sender may speak, the two state handlers and the command table.
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "seram_config.h"
#include "seram_layout.h"
#include "syslog.h"
#include "xcp.h"
#include "xcp_cmd_table.h"
#include "xcp_proto.h"

namespace {
// Decides whether a received packet may be executed, runs it and sees to its answer.
// xcpCommandProcessor takes the command mutex, lets admit compare the sender with the session's
// owner, and then branches on the connection state. In a connected session the first byte selects
// a row of the command table, whose handler either queues its own answer and returns XCP_OK, or
// returns an error code that xcpStateConnected turns into an error packet. Owner, peer and
// connection state live in the context and are read under that mutex.
constexpr int LOG_ERR = 147;
constexpr int LOG_WARN = 148;
constexpr int LOG_INFO = 150;
constexpr uint32_t ID_HEAD = 8;                     // GET_ID answer before its text
constexpr uint32_t ID_TEXT_MAX = XCP_MAX_CTO - ID_HEAD;

using CmdRow = xcpCmdRow;

uint8_t cmd_connect(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t from) {
  // XCP_OK without a queued answer means silence: an error code returned here would make
  // xcpStateConnected send an error packet.
  if (xcp_no_reconnect_flag.load()) {
    SYSLOGX_LIMITED(LOG_INFO, "XCP Connect: ignored, no reconnect before the restart");
    return XCP_OK;
  }
  if (cmd[1] != 0) {
    SYSLOGX_LIMITED(LOG_WARN, "XCP Connect: User defined mode not supported");
    return XCP_OK;
  }
  // Must come before the answer is queued: after a take-over the transport's peer is still the old
  // tool until this call.
  xcpConnect(ctx, from);
  const uint8_t answer[] = {XCP_PID_RES,
                            ctx->resource,
                            ctx->commModeBasic,
                            static_cast<uint8_t>(XCP_MAX_CTO),
                            static_cast<uint8_t>(XCP_MAX_DTO & 0xFF),
                            static_cast<uint8_t>(XCP_MAX_DTO >> 8),
                            XCP_PROTOCOL_LAYER_VERSION,
                            XCP_TRANSPORT_LAYER_VERSION};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t cmd_disconnect(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  // Queued before the reset, while the session still has its peer and state.
  const uint8_t answer[] = {XCP_PID_RES};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  (void)xcpProtocolReset(ctx); // already answered; a failure is logged there
  xcpMasterPresentClear(ctx);
  (void)xcpFreeDAQ(ctx);
  syslogx(LOG_INFO, "XCP: DISCONNECTED");
  return XCP_OK;
}

uint8_t cmd_get_status(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t answer[] = {XCP_PID_RES, ctx->sessionStatus, 0, 0, static_cast<uint8_t>(ctx->sessionConfigId & 0xFF),
                            static_cast<uint8_t>(ctx->sessionConfigId >> 8)};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

// SYNCH's answer is the error packet CMD_SYNCH by definition, not a refusal: it is not logged.
uint8_t cmd_synch(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t answer[] = {XCP_PID_ERR, XCP_ERR_CMD_SYNCH};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t cmd_get_comm_mode_info(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t answer[] = {XCP_PID_RES, 0, ctx->commModeOptional, 0, 0, 0, 0, XCP_DRIVER_VERSION};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t cmd_get_id(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const char* text = "";
  uint32_t limit = ID_TEXT_MAX;
  switch (cmd[1]) {
    case 0: text = XCP_ID_SHORT_NAME; break;
    // The identifier is data-page content: never read past its field, whatever was stored there.
    case 1: text = seramGetEPKPtr(); limit = SERAM_EPK_MAX; break;
    case 3: text = XCP_ID_PROGRAM_TEXT; break;
    // Known types without a text are answered with length 0; only types beyond these are refused.
    case 2:
    case 4: break;
    default: return XCP_ERR_OUT_OF_RANGE;
  }
  const uint32_t n = static_cast<uint32_t>(strnlen(text, limit));
  // Bytes 4 and 5 hold the text length, low byte first, and the initialiser zeroes the rest. A
  // 20-byte text gives 0x14, 0x00 and a packet of 28 bytes. The terminating zero is neither
  // counted nor sent.
  uint8_t answer[XCP_MAX_CTO] = {XCP_PID_RES, 1, 0, 0, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  memcpy(answer + ID_HEAD, text, n);
  (void)xcpTxCTO(ctx, answer, ID_HEAD + n);
  return XCP_OK;
}

// Each row holds the code, the shortest accepted packet and the handler. A handler may read cmd[0]
// to cmd[minLen - 1] without checking; anything beyond that depends on len. The first matching row
// wins, so a code belongs here once.
constexpr CmdRow COMMANDS[] = {
    {XCP_CMD_CONNECT, 2, cmd_connect},
    {XCP_CMD_DISCONNECT, 1, cmd_disconnect},
    {XCP_CMD_GET_STATUS, 1, cmd_get_status},
    {XCP_CMD_SYNCH, 1, cmd_synch},
    {XCP_CMD_GET_COMM_MODE_INFO, 1, cmd_get_comm_mode_info},
    {XCP_CMD_GET_ID, 2, cmd_get_id},
    {XCP_CMD_SET_REQUEST, 4, xcpCmdSetRequest},
    {XCP_CMD_SET_MTA, 8, xcpCmdSetMta},
    {XCP_CMD_UPLOAD, 2, xcpCmdUpload},
    {XCP_CMD_SHORT_UPLOAD, 8, xcpCmdShortUpload},
    {XCP_CMD_BUILD_CHECKSUM, 8, xcpCmdBuildChecksum},
    {XCP_CMD_USER_CMD, 4, xcpCmdUserCmd},
    {XCP_CMD_DOWNLOAD, 2, xcpCmdDownload},
    {XCP_CMD_SHORT_DOWNLOAD, 8, xcpCmdShortDownload},
    {XCP_CMD_SET_CAL_PAGE, 4, xcpCmdSetCalPage},
    {XCP_CMD_GET_CAL_PAGE, 3, xcpCmdGetCalPage},
    {XCP_CMD_GET_PAG_PROCESSOR_INFO, 1, xcpCmdGetPagProcessorInfo},
    {XCP_CMD_GET_SEGMENT_INFO, 4, xcpCmdGetSegmentInfo},
    {XCP_CMD_GET_PAGE_INFO, 4, xcpCmdGetPageInfo},
    {XCP_CMD_SET_SEGMENT_MODE, 3, xcpCmdSetSegmentMode},
    {XCP_CMD_GET_SEGMENT_MODE, 3, xcpCmdGetSegmentMode},
    {XCP_CMD_COPY_CAL_PAGE, 5, xcpCmdCopyCalPage},
    {XCP_CMD_SET_DAQ_PTR, 6, xcpCmdSetDaqPtr},
    {XCP_CMD_WRITE_DAQ, 8, xcpCmdWriteDaq},
    {XCP_CMD_SET_DAQ_LIST_MODE, 8, xcpCmdSetDaqListMode},
    {XCP_CMD_START_STOP_DAQ_LIST, 4, xcpCmdStartStopDaqList},
    {XCP_CMD_START_STOP_SYNCH, 2, xcpCmdStartStopSynch},
    {XCP_CMD_GET_DAQ_CLOCK, 1, xcpCmdGetDaqClock},
    {XCP_CMD_GET_DAQ_PROCESSOR_INFO, 1, xcpCmdGetDaqProcessorInfo},
    {XCP_CMD_GET_DAQ_RESOLUTION_INFO, 1, xcpCmdGetDaqResolutionInfo},
    {XCP_CMD_GET_DAQ_LIST_INFO, 4, xcpCmdGetDaqListInfo},
    {XCP_CMD_GET_DAQ_EVENT_INFO, 4, xcpCmdGetDaqEventInfo},
    {XCP_CMD_FREE_DAQ, 1, xcpCmdFreeDaq},
    {XCP_CMD_ALLOC_DAQ, 4, xcpCmdAllocDaq},
    {XCP_CMD_ALLOC_ODT, 5, xcpCmdAllocOdt},
    {XCP_CMD_ALLOC_ODT_ENTRY, 6, xcpCmdAllocOdtEntry},
};

// Keeps the longest identifier within the answer buffer, which the memcpy in cmd_get_id relies on.
static_assert(SERAM_EPK_MAX <= ID_TEXT_MAX);

const CmdRow* find_row(uint8_t code) {
  for (const CmdRow& r : COMMANDS)
    if (r.code == code) return &r;
  return nullptr; // not served
}

// The longest result, four three-digit parts and a five-digit port, takes 21 characters and a
// terminator, so the callers' 32 bytes suffice.
void format_peer(char* out, size_t n, uint64_t packed) {
  xcpPeer_t p = xcpPeerUnpack(packed);
  snprintf(out, n, "%u.%u.%u.%u:%u", p.addr >> 24, (p.addr >> 16) & 0xFF, (p.addr >> 8) & 0xFF, p.addr & 0xFF,
           static_cast<unsigned>(p.port));
}

// Speak covers the owner and, while nobody owns the session, any sender. TakeOver is a CONNECT
// that may replace a silent owner. Refuse drops the packet with a log entry and no answer.
enum class Admit { Speak, TakeOver, Refuse };

// While a tool owns the session only it speaks. Another sender gets in with a valid CONNECT once
// the owner has sent no known command for the master-present time-out.
Admit admit(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from) {
  if (ctx->owner == 0 || ctx->owner == xcpPeerPack(from)) return Admit::Speak;
  const uint64_t silent = tickGet() - ctx->ownerHeardTick;
  // Seconds times ticks per second: a 4 s time-out at 1000 ticks per second gives 4000 ticks.
  // Widening first avoids a 32-bit overflow.
  const uint64_t limit = uint64_t{ctx->masterPresentTimeout} * static_cast<uint64_t>(sysClkRateGet());
  // Repeats the conditions under which cmd_connect would ignore the request, so the old tool's
  // lists are not freed for a CONNECT that then has no effect.
  if (packet[0] == XCP_CMD_CONNECT && len >= 2 && packet[1] == 0 && !xcp_no_reconnect_flag.load() && silent >= limit)
    return Admit::TakeOver;
  char who[32], owner[32];
  format_peer(who, sizeof who, xcpPeerPack(from));
  format_peer(owner, sizeof owner, ctx->owner);
  SYSLOGX_LIMITED(LOG_WARN, "XCP: datagram from %s ignored, the session belongs to %s", who, owner);
  return Admit::Refuse;
}

// Disconnected: only CONNECT is looked at.
void state_disconnected(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from) {
  if (packet[0] != XCP_CMD_CONNECT) return;
  // This path bypasses the command table, so the minimum length of CONNECT is checked here before
  // cmd_connect reads cmd[1].
  if (len < 2) {
    XcpTxMsg m{};
    xcpTxCTOErr(ctx, &m, XCP_CMD_CONNECT, XCP_ERR_CMD_SYNTAX);
    return;
  }
  (void)cmd_connect(ctx, packet, len, from);
}
}  // namespace

void xcpStateConnected(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from) {
  XcpTxMsg m{};
  const CmdRow* row = find_row(packet[0]);
  if (!row) {
    xcpTxCTOErr(ctx, &m, packet[0], XCP_ERR_CMD_UNKNOWN);
    return; // a command the slave lacks says nothing about a tool being present
  }
  // The length test comes first, so a handler never runs on a packet shorter than its row demands.
  uint8_t rc = len < row->minLen ? uint8_t{XCP_ERR_CMD_SYNTAX} : row->fn(ctx, packet, len, from);
  if (rc != XCP_OK) xcpTxCTOErr(ctx, &m, packet[0], rc);
  // Reached after a refusal too: a known command with bad parameters still shows that the tool is
  // alive.
  xcpMasterPresentRestart(ctx);
}

void xcpCommandProcessor(xcpHandle_t* ctx, uint32_t len, const uint8_t* packet, xcpPeer_t from) {
  // Taken before the shutdown flag is read, so the shutdown cannot slip in between the test and
  // the execution.
  xcpCmdHeld held(ctx);
  // An empty packet must stop here, because admit and both state handlers read packet[0]
  // unchecked.
  if (xcp_shutdown_now_flag.load() || len == 0) return;
  Admit a = admit(ctx, len, packet, from);
  if (a == Admit::Refuse) return;
  if (a == Admit::Speak) xcpEthSetPeer(ctx, from); // a take-over moves it only once accepted
  // The lists of the tool that fell silent would send their packets to the new one.
  if (a == Admit::TakeOver) (void)xcpFreeDAQ(ctx);
  switch (ctx->connectionState.load()) {
    case XCP_DISCONNECTED: state_disconnected(ctx, len, packet, from); break;
    case XCP_CONNECTED: xcpStateConnected(ctx, len, packet, from); break;
    // The packet that meets an unknown state only triggers the reset; it is not executed, so the
    // tool has to send CONNECT again.
    default: (void)xcpProtocolReset(ctx); break;
  }
}
