// XCP slave memory access: tool addresses, the MTA, reads, writes, checksums and the paging tables.
#include "xcp_cal.h"

#include <cstring>

#include "diag_service.h"
#include "seram.h"
#include "syslog.h"
#include "xcp_proto.h"

namespace {
// Carries out the slave's memory and page operations on the state kept in the instance context. A
// tool address is checked and translated by xcpAddressConv; reads and writes then work at
// ctx->mta, which moves on only after an accepted access, so consecutive transfers continue where
// the last one ended. The paging tables are file-level objects that xcpPagInit must fill before an
// address is converted or a page selected, because those paths follow ctx->pag without a null
// check.
constexpr int LOG_ERR = 147;
constexpr uint32_t VIRT_MASK = 0x00FFFFFF;
constexpr int PID_SHIFT = 24;

xcpSegment_t* segment0(xcpHandle_t* ctx) { return &ctx->pag->segment[0]; }

// The MTA after n bytes; only called once an access of n bytes there was accepted.
void advance(xcpHandle_t* ctx, uint32_t n) { ctx->mta += n; }
}  // namespace

xcpPage_t XCP_PAGE0[XCP_MAX_PAGES];
xcpSegment_t XCP_SEGMENT0;
xcpPag_t XCP_PAG0;

void xcpPagInit(xcpHandle_t* ctx) {
  // The tables are shared: each context passed in gets a pointer to the same objects, so a page
  // selected through one is seen by the others.
  XCP_PAGE0[XCP_PAGE_REF] = {XCP_PAGE_REF_PROPERTIES, 0, seramGetVirtualRefpageAddr(), seramGetRefpageSize()};
  XCP_PAGE0[XCP_PAGE_WORK] = {XCP_PAGE_WORK_PROPERTIES, 0, seramGetVirtualWorkpageAddr(), seramGetWorkpageSize()};
  XCP_SEGMENT0 = {};
  XCP_SEGMENT0.maxPages = XCP_MAX_PAGES;
  // The segment is described by the reference page's range, so tools address parameters there
  // whichever page is active.
  XCP_SEGMENT0.address = seramGetVirtualRefpageAddr();
  XCP_SEGMENT0.length = seramGetRefpageSize();
  XCP_SEGMENT0.page = XCP_PAGE0;
  XCP_PAG0 = {XCP_MAX_SEGMENT, XCP_PAG_PROPERTIES, &XCP_SEGMENT0};
  ctx->pag = &XCP_PAG0;
}

uint8_t xcpAddressConv(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t* out) {
  if (ext != 0) {
    SYSLOGX_LIMITED(LOG_ERR,
                    "xcpValidateMTA_Address(): Address-Extension not supported: address_extension: 0x%x, "
                    "virtual address (with PID): 0x%x",
                    ext, addr);
    return XCP_ERR_OUT_OF_RANGE;
  }
  const uint8_t pid = static_cast<uint8_t>(addr >> PID_SHIFT);
  if (pid != xcp_pid && pid != XCP_PID_ANY) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpValidateMTA_Address(): PID not valid: 0x%x, virtual address (with PID): 0x%x", pid,
                    addr);
    return XCP_ERR_OUT_OF_RANGE;
  }
  // Dropping the PID byte leaves a 24-bit address: 0x0A123456 carries PID 10 and becomes 0x123456.
  uint32_t v = addr & VIRT_MASK;
  const xcpSegment_t* s = segment0(ctx);
  // The 64-bit sum keeps the segment's end from wrapping. With a segment at 0x1000 of length 0x100
  // and the ECU page at 0x2000, 0x1010 becomes 0x2010, while 0x1100 is just past the end and stays
  // as it is.
  if (v >= s->address && uint64_t{v} < uint64_t{s->address} + s->length)
    v = v - s->address + s->page[s->ecuPage].address;
  *out = v;
  return XCP_OK;
}

void xcpSetMTA(xcpHandle_t* ctx, uint32_t addr) {
  ctx->mta = addr;
  ctx->mtaExtension = 0;
}

uint8_t xcpReadMem(xcpHandle_t* ctx, uint32_t n, uint8_t* dst) {
  // The diagnostic buffers are asked first because their pseudo-addresses are not calibration
  // memory; whatever they do not claim goes to seram, which can refuse it.
  if (diagService_addrInUplBuf(ctx->mta, n)) {
    memcpy(dst, diagService_uplPtr(ctx->mta), n);
  } else if (seramReadMemory(dst, ctx->mta, n) != 1) {
    SYSLOGX_LIMITED(LOG_ERR,
                    "xcpReadMem(): address locked error returned by seramReadMemory(): 'to' address: 0x%x, "
                    "'from' address: 0x%x, size: 0x%x",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst)), ctx->mta, n);
    return XCP_ERR_ACCESS_LOCKED;
  }
  advance(ctx, n);
  return XCP_OK;
}

uint8_t xcpWriteMem(xcpHandle_t* ctx, uint32_t n, const uint8_t* src) {
  if (diagService_addrInDwnBuf(ctx->mta, n)) {
    memcpy(diagService_dwnPtr(ctx->mta), src, n);
  } else if (seramDownload(ctx->mta, src, n) != 1) {
    return XCP_ERR_ACCESS_DENIED;
  }
  advance(ctx, n);
  return XCP_OK;
}

uint8_t xcpShortUpload(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t n, uint8_t* dst) {
  uint32_t v = 0;
  if (uint8_t rc = xcpAddressConv(ctx, ext, addr, &v); rc != XCP_OK) return rc;
  if (n > XCP_SHORT_UPLOAD_MAX) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpShortUpload(): size out of range of CTO: size: 0x%x, MAX_CTO: 0x%x", n,
                    XCP_MAX_CTO);
    return XCP_ERR_OUT_OF_RANGE;
  }
  // xcpReadMem works only at the MTA, so the MTA is moved first and put back on refusal. With the
  // MTA at 0x500, reading 4 bytes at 0x1000 leaves 0x1004 on success and 0x500 on failure.
  const uint32_t keep = ctx->mta;
  ctx->mta = v;
  uint8_t rc = xcpReadMem(ctx, n, dst);
  if (rc != XCP_OK) ctx->mta = keep;
  return rc;
}

uint8_t xcpShortDownload(xcpHandle_t* ctx, uint8_t ext, uint32_t addr, uint32_t n, const uint8_t* src) {
  uint32_t v = 0;
  if (uint8_t rc = xcpAddressConv(ctx, ext, addr, &v); rc != XCP_OK) return rc;
  if (n > XCP_SHORT_DOWNLOAD_MAX) return XCP_ERR_OUT_OF_RANGE;
  const uint32_t keep = ctx->mta;
  ctx->mta = v;
  uint8_t rc = xcpWriteMem(ctx, n, src);
  if (rc != XCP_OK) ctx->mta = keep;
  return rc;
}

uint8_t xcpBuildChksum(xcpHandle_t* ctx, uint32_t size, uint16_t* crc) {
  // The whole range is checked before the checksum reads it, and a refusal leaves both *crc and
  // the MTA untouched.
  if (seramVirtualAddrRangeIsReadAccessAllowed(ctx->mta, size) != 1) return XCP_ERR_OUT_OF_RANGE;
  *crc = seramBuildChksum(ctx->mta, size);
  advance(ctx, size);
  return XCP_OK;
}

uint8_t xcpGetCalPage(xcpHandle_t* ctx, uint8_t segment, uint8_t mode, uint8_t* page) {
  if (segment >= ctx->pag->maxSegment) return XCP_ERR_SEGMENT_NOT_VALID;
  const xcpSegment_t& s = ctx->pag->segment[segment];
  switch (mode) {
    case XCP_CAL_PAGE_MODE_ECU: *page = s.ecuPage; return XCP_OK;
    case XCP_CAL_PAGE_MODE_XCP: *page = s.xcpPage; return XCP_OK;
    default: return XCP_ERR_MODE_NOT_VALID;
  }
}

uint8_t xcpSetCalPage(xcpHandle_t* ctx, uint8_t segment, uint8_t page, uint8_t mode) {
  if (segment >= ctx->pag->maxSegment) return XCP_ERR_SEGMENT_NOT_VALID;
  xcpSegment_t& s = ctx->pag->segment[segment];
  if (page >= s.maxPages) return XCP_ERR_PAGE_NOT_VALID;
  // Mode is tested bit by bit, so one request can switch both pages. The ECU part comes first: if
  // it fails, the function returns before either selection has changed.
  if (mode & XCP_CAL_PAGE_MODE_ECU) {
    const uint32_t a = s.page[page].address;
    if (seramVirtualAddrIsRefpage(a))
      seramSetRefpageActive();
    else if (seramVirtualAddrIsWorkpage(a))
      seramSetWorkpageActive();
    else
      return XCP_ERR_PAGE_NOT_VALID;
    // Recorded only after the memory has been switched, since xcpAddressConv translates by this
    // index. An MTA set earlier keeps its already translated address.
    s.ecuPage = page;
  }
  if (mode & XCP_CAL_PAGE_MODE_XCP) s.xcpPage = page;
  return XCP_OK;
}

uint8_t xcpCopyCalPage(xcpHandle_t* ctx, uint8_t srcSeg, uint8_t srcPage, uint8_t dstSeg, uint8_t dstPage) {
  if (srcSeg >= ctx->pag->maxSegment || dstSeg >= ctx->pag->maxSegment) return XCP_ERR_SEGMENT_NOT_VALID;
  const xcpSegment_t& ss = ctx->pag->segment[srcSeg];
  const xcpSegment_t& ds = ctx->pag->segment[dstSeg];
  if (srcPage >= ss.maxPages || dstPage >= ds.maxPages) return XCP_ERR_PAGE_NOT_VALID;
  const xcpPage_t& from = ss.page[srcPage];
  const xcpPage_t& to = ds.page[dstPage];
  if (seramCopyPage(to.address, from.address, from.size) != 1) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpCopyCalPage(): seramCopyPage returned FALSE: address from 0x%x, address to: 0x%x size: 0x%x",
                    from.address, to.address, from.size);
    return XCP_ERR_ACCESS_DENIED;
  }
  return XCP_OK;
}

// Any PID byte already present is replaced: with PID 0x0B, 0x0A123456 becomes 0x0B123456. Widening
// before the shift keeps it in unsigned 32-bit arithmetic.
uint32_t xcpConLocalToGlobal(uint32_t addr) { return uint32_t{xcp_pid} << PID_SHIFT | (addr & VIRT_MASK); }
