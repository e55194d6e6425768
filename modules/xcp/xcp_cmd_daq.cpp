// XCP slave command handlers of dynamic DAQ: request fields in, the DAQ operation, the answer out.
#include "syslog.h"
#include "tsyn.h"
#include "xcp.h"
#include "xcp_cmd_table.h"
#include "xcp_proto.h"

namespace {
constexpr int LOG_ERR = 147;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8 & 0xFF); }

// → XCP_OK once the positive answer is queued, else rc.
uint8_t answer_ok(xcpHandle_t* ctx, uint8_t rc) {
  if (rc != XCP_OK) return rc;
  const uint8_t answer[] = {XCP_PID_RES};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}
}  // namespace

uint8_t xcpCmdSetDaqPtr(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpSetDAQPtr(ctx, u16(cmd + 2), cmd[4], cmd[5]));
}

uint8_t xcpCmdWriteDaq(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const uint8_t rc = xcpWriteDAQ(ctx, cmd[1], cmd[2], cmd[3], u32(cmd + 4));
  if (rc != XCP_OK && cmd[1] != 0xFF) SYSLOGX_LIMITED(LOG_ERR, "XCP WRITE_DAQ: Bit Offset not supported.");
  return answer_ok(ctx, rc);
}

uint8_t xcpCmdSetDaqListMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpSetDAQListMode(ctx, cmd[1], u16(cmd + 2), u16(cmd + 4), cmd[6], cmd[7]));
}

uint8_t xcpCmdStartStopDaqList(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const uint8_t rc = xcpStartStopDAQList(ctx, cmd[1], u16(cmd + 2));
  if (rc != XCP_OK) return rc;
  const uint8_t answer[] = {XCP_PID_RES, 0}; // FIRST_PID 0: the identification field is not a PID
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdStartStopSynch(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpStartStopSynch(ctx, cmd[1]));
}

uint8_t xcpCmdGetDaqClock(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint32_t ts = time_getTimestamp();
  const uint8_t answer[] = {XCP_PID_RES, 0, 0, 0, lo(ts), hi(ts), lo(ts >> 16), hi(ts >> 16)};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdGetDaqProcessorInfo(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t answer[] = {XCP_PID_RES,         XCP_DAQ_PROPERTIES, lo(XCP_MAX_DAQ), hi(XCP_MAX_DAQ),
                            lo(XCP_MAX_EVENT_CHANNEL), hi(XCP_MAX_EVENT_CHANNEL), XCP_MIN_DAQ, XCP_DAQ_KEY_BYTE};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdGetDaqResolutionInfo(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t answer[] = {XCP_PID_RES,        XCP_ODT_ENTRY_GRANULARITY, XCP_ODT_ENTRY_SIZE_MAX,
                            XCP_ODT_ENTRY_GRANULARITY, XCP_ODT_ENTRY_SIZE_MAX,   XCP_TIMESTAMP_MODE,
                            lo(XCP_TIMESTAMP_TICKS), hi(XCP_TIMESTAMP_TICKS)};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdGetDaqListInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  if (u16(cmd + 2) >= XCP_MAX_DAQ) return XCP_ERR_OUT_OF_RANGE;
  const uint8_t answer[] = {XCP_PID_RES, XCP_DAQ_LIST_PROPERTIES, XCP_DAQ_LIST_MAX_ODT, XCP_DAQ_LIST_MAX_ODT_ENTRIES,
                            0, 0};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdGetDaqEventInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const uint16_t ev = u16(cmd + 2);
  if (ev >= XCP_MAX_EVENT_CHANNEL) return XCP_ERR_OUT_OF_RANGE;
  const xcpEventRow& r = XCP_EVENT[ev];
  const uint8_t answer[] = {XCP_PID_RES, r.properties, r.maxDaqList, 0, r.timeCycle, r.timeUnit, r.priority};
  (void)xcpTxCTO(ctx, answer, sizeof answer);
  return XCP_OK;
}

uint8_t xcpCmdFreeDaq(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) { return answer_ok(ctx, xcpFreeDAQ(ctx)); }

uint8_t xcpCmdAllocDaq(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpAllocDAQ(ctx, u16(cmd + 2)));
}

uint8_t xcpCmdAllocOdt(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpAllocODT(ctx, u16(cmd + 2), cmd[4]));
}

uint8_t xcpCmdAllocOdtEntry(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  return answer_ok(ctx, xcpAllocODTEntry(ctx, u16(cmd + 2), cmd[4], cmd[5]));
}
