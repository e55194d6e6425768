// XCP commands of memory access, calibration pages, the store request and the diagnostic services.
#include "diag_service.h"
#include "syslog.h"
#include "xcp_cal.h"
#include "xcp_cmd_table.h"
#include "xcp_proto.h"

namespace {
constexpr int LOG_ERR = 147;
constexpr uint32_t DOWNLOAD_HEAD = 2;       // code and n
constexpr uint32_t SHORT_DOWNLOAD_HEAD = 8; // code, n, reserved, extension, address
constexpr uint8_t DOWNLOAD_MAX = 253;
constexpr uint8_t UPLOAD_MAX = 254;
static_assert(1 + UPLOAD_MAX <= XCP_MAX_CTO && DOWNLOAD_HEAD + DOWNLOAD_MAX <= XCP_MAX_CTO);
static_assert(SHORT_DOWNLOAD_HEAD + XCP_SHORT_DOWNLOAD_MAX == XCP_MAX_CTO);

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t answer_ok(xcpHandle_t* ctx) {
  const uint8_t a[] = {XCP_PID_RES};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}
// Answers 0xFF and the n bytes the read got, or the read's refusal.
uint8_t answer_read(xcpHandle_t* ctx, uint8_t (&a)[XCP_MAX_CTO], uint32_t n, uint8_t rc) {
  if (rc != XCP_OK) return rc;
  a[0] = XCP_PID_RES;
  (void)xcpTxCTO(ctx, a, 1 + n);
  return XCP_OK;
}

const xcpSegment_t* segment(xcpHandle_t* ctx, uint8_t s) {
  return s < ctx->pag->maxSegment ? &ctx->pag->segment[s] : nullptr;
}
}  // namespace

uint8_t xcpCmdSetRequest(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  if (cmd[1] != XCP_SET_REQUEST_STORE_CAL) return XCP_ERR_OUT_OF_RANGE;
  if (ctx->sessionStatus & XCP_SESSION_STORE_CAL_REQ) return XCP_ERR_CMD_BUSY;
  ctx->sessionConfigId = static_cast<uint16_t>(cmd[2] | cmd[3] << 8);
  uint8_t rc = xcpStoreCalReq(ctx);
  return rc == XCP_OK ? answer_ok(ctx) : rc;
}

uint8_t xcpCmdSetMta(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  uint32_t v = 0;
  if (uint8_t rc = xcpAddressConv(ctx, cmd[3], le32(cmd + 4), &v); rc != XCP_OK) return rc;
  ctx->mta = v;
  ctx->mtaExtension = cmd[3];
  return answer_ok(ctx);
}

uint8_t xcpCmdUpload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const uint32_t n = cmd[1];
  if (n > UPLOAD_MAX) return XCP_ERR_OUT_OF_RANGE;
  uint8_t a[XCP_MAX_CTO];
  return answer_read(ctx, a, n, xcpReadMem(ctx, n, a + 1));
}

uint8_t xcpCmdShortUpload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const uint32_t n = cmd[1];
  uint8_t a[XCP_MAX_CTO];
  return answer_read(ctx, a, n, xcpShortUpload(ctx, cmd[3], le32(cmd + 4), n, a + 1));
}

uint8_t xcpCmdBuildChecksum(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  uint16_t crc = 0;
  if (uint8_t rc = xcpBuildChksum(ctx, le32(cmd + 4), &crc); rc != XCP_OK) return rc;
  uint8_t a[8] = {XCP_PID_RES, XCP_CHECKSUM_CRC_16_CITT, 0, 0};
  put_le32(a + 4, crc);
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdUserCmd(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  if (cmd[1] != DIAG_SUB_COMMAND) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpStateConnected(): diagService() sub_command %#x not supported", cmd[1]);
    return XCP_ERR_CMD_SYNTAX;
  }
  const uint16_t number = static_cast<uint16_t>(cmd[2] | cmd[3] << 8);
  uint32_t upl = 0, dwn = 0;
  uint8_t b1 = 0, b2 = 0;
  if (diagService(number, cmd + 4, &upl, &b1, &b2, &dwn) != 0) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpStateConnected(): diagService() with serviceNumber %#x returned an error", number);
    return XCP_ERR_CMD_SYNTAX;
  }
  xcpSetMTA(ctx, dwn ? dwn : upl);
  const uint8_t a[] = {XCP_PID_RES, b1, b2};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdDownload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t) {
  const uint32_t n = cmd[1];
  if (n > DOWNLOAD_MAX) return XCP_ERR_OUT_OF_RANGE;
  if (n > len - DOWNLOAD_HEAD) return XCP_ERR_CMD_SYNTAX;
  uint8_t rc = xcpWriteMem(ctx, n, cmd + DOWNLOAD_HEAD);
  return rc == XCP_OK ? answer_ok(ctx) : rc;
}

uint8_t xcpCmdShortDownload(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t len, xcpPeer_t) {
  const uint32_t n = cmd[1];
  if (n <= XCP_SHORT_DOWNLOAD_MAX && n > len - SHORT_DOWNLOAD_HEAD) return XCP_ERR_CMD_SYNTAX;
  uint8_t rc = xcpShortDownload(ctx, cmd[3], le32(cmd + 4), n, cmd + SHORT_DOWNLOAD_HEAD);
  return rc == XCP_OK ? answer_ok(ctx) : rc;
}

uint8_t xcpCmdSetCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  uint8_t rc = xcpSetCalPage(ctx, cmd[2], cmd[3], cmd[1]);
  return rc == XCP_OK ? answer_ok(ctx) : rc;
}

uint8_t xcpCmdGetCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  uint8_t page = 0;
  if (uint8_t rc = xcpGetCalPage(ctx, cmd[2], cmd[1], &page); rc != XCP_OK) return rc;
  const uint8_t a[] = {XCP_PID_RES, 0, 0, page};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdGetPagProcessorInfo(xcpHandle_t* ctx, const uint8_t*, uint32_t, xcpPeer_t) {
  const uint8_t a[] = {XCP_PID_RES, ctx->pag->maxSegment, ctx->pag->properties};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdGetSegmentInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const xcpSegment_t* s = segment(ctx, cmd[2]);
  if (!s) return XCP_ERR_SEGMENT_NOT_VALID;
  if (cmd[1] == 0) {
    uint8_t a[8] = {XCP_PID_RES, 0, 0, 0};
    put_le32(a + 4, cmd[3] == 0 ? xcpConLocalToGlobal(s->address) : s->length);
    (void)xcpTxCTO(ctx, a, sizeof a);
    return XCP_OK;
  }
  if (cmd[1] == 1) {
    const uint8_t a[] = {XCP_PID_RES, s->maxPages, s->addressExtension, s->maxMapping, s->compressionMethod,
                         s->encryptionMethod};
    (void)xcpTxCTO(ctx, a, sizeof a);
    return XCP_OK;
  }
  return XCP_ERR_OUT_OF_RANGE;
}

uint8_t xcpCmdGetPageInfo(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const xcpSegment_t* s = segment(ctx, cmd[2]);
  if (!s) return XCP_ERR_SEGMENT_NOT_VALID;
  if (cmd[3] >= s->maxPages) return XCP_ERR_PAGE_NOT_VALID;
  const xcpPage_t& p = s->page[cmd[3]];
  const uint8_t a[] = {XCP_PID_RES, p.properties, p.initSegment, 0};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdSetSegmentMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  if (!segment(ctx, cmd[2])) return XCP_ERR_SEGMENT_NOT_VALID;
  ctx->pag->segment[cmd[2]].mode = cmd[1];
  return answer_ok(ctx);
}

uint8_t xcpCmdGetSegmentMode(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  const xcpSegment_t* s = segment(ctx, cmd[2]);
  if (!s) return XCP_ERR_SEGMENT_NOT_VALID;
  const uint8_t a[] = {XCP_PID_RES, 0, s->mode};
  (void)xcpTxCTO(ctx, a, sizeof a);
  return XCP_OK;
}

uint8_t xcpCmdCopyCalPage(xcpHandle_t* ctx, const uint8_t* cmd, uint32_t, xcpPeer_t) {
  if (cmd[3] == 0 && cmd[4] == XCP_PAGE_REF) return XCP_ERR_WRITE_PROTECTED;
  uint8_t rc = xcpCopyCalPage(ctx, cmd[1], cmd[2], cmd[3], cmd[4]);
  return rc == XCP_OK ? answer_ok(ctx) : rc;
}
