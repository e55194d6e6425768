// Dynamic DAQ of the XCP slave: allocation in XCP's order, entries checked against what a copy
// may read, event lists with prescalers, and the send step of the rasters.
//
// The receive task is the only writer (commands, the shutdown and the master-present time-out
// run one at a time under the command mutex), so it reads the lists without the DAQ mutex and
// takes it only to change them; the rasters read them under it.
#include "xcp_daq.h"

#include <cstring>
#include <new>

#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "seram_config.h"
#include "syslog.h"
#include "tsyn.h"
#include "xcp.h"
#include "xcp_cal.h"
#include "xcp_proto.h"

namespace {
constexpr int LOG_ERR = 147;

bool daq_take(xcpHandle_t* ctx, const char* fn) {
  if (semTake(ctx->daqMutex, WAIT_FOREVER) == OK) return true;
  SYSLOGX_LIMITED(LOG_ERR, "%s: could not take daq semaphore (%s)", fn, errno_text(errnoGet()));
  return false;
}

// → rc, or GENERIC when the mutex could not be given back.
uint8_t daq_give(xcpHandle_t* ctx, const char* fn, uint8_t rc) {
  if (semGive(ctx->daqMutex) == OK) return rc;
  SYSLOGX_LIMITED(LOG_ERR, "%s: could not give daq semaphore (%s)", fn, errno_text(errnoGet()));
  return XCP_ERR_GENERIC;
}

// DAQ_RUNNING says whether a list runs (DAQ mutex held).
void update_running(xcpHandle_t* ctx) {
  bool running = false;
  for (uint16_t i = 0; i < ctx->daq.listCount; i++) running |= ctx->daq.lists[i].state == XCP_DAQ_RUNNING;
  if (running)
    ctx->sessionStatus |= XCP_SESSION_DAQ_RUNNING;
  else
    ctx->sessionStatus &= static_cast<uint8_t>(~XCP_SESSION_DAQ_RUNNING);
}

// Releases the measurements of entries no raster reads any more, then the entries.
void free_entries(xcpOdtEntry_t* entries, uint8_t n) {
  for (uint8_t i = 0; i < n; i++)
    if (entries[i].size) (void)seramMeasFreeMeas(&entries[i].handle);
  delete[] entries;
}
void free_odts(xcpOdt_t* odts, uint8_t n) {
  for (uint8_t i = 0; i < n; i++) free_entries(odts[i].entries, odts[i].entryCount);
  delete[] odts;
}
void free_lists(xcpDaqList_t* lists, uint16_t n) {
  for (uint16_t i = 0; i < n; i++) free_odts(lists[i].odts, lists[i].odtCount);
  delete[] lists;
}

// → true when an entry of size bytes at this tool address reads only the value it names: a
// calibration-memory entry lies whole inside the area, any other is one value's width.
bool entry_fits(uint32_t addr, uint8_t size) {
  const uint32_t a = addr & SERAM_MEAS_ADDR_MASK;
  const uint32_t cls = a >> SERAM_MEAS_CLASS_SHIFT & SERAM_MEAS_CLASS_MASK;
  if (size == 0) return false;
  if (a & SERAM_MEAS_CONV_BIT) return size == 1 || size == 2 || size == 4 || size == 8;
  if (cls == SERAM_MEAS_CLASS_XCPMR || cls == SERAM_MEAS_CLASS_CCPMR || cls == SERAM_MEAS_CLASS_VC)
    return size == 1 || size == 2 || size == 4;
  return a + uint32_t{size} <= SERAM_AREA_SIZE;
}

// The entry's value into dst: memory entries of any width at once (the usual widths as one
// load and store each), the others by their copy.
inline void copy_entry(uint8_t* dst, const xcpOdtEntry_t& e) {
  if (!e.plain) {
    seramMeasCopy(dst, e.size, &e.handle);
    return;
  }
  const void* src = reinterpret_cast<const void*>(e.handle.source);
  switch (e.size) {
    case 1: memcpy(dst, src, 1); break;
    case 2: memcpy(dst, src, 2); break;
    case 4: memcpy(dst, src, 4); break;
    case 8: memcpy(dst, src, 8); break;
    default: memcpy(dst, src, e.size); break;
  }
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

uint8_t xcpAllocDAQ(xcpHandle_t* ctx, uint16_t n) {
  xcpDaq_t& d = ctx->daq;
  if (d.allocState != XCP_ALLOC_NONE) return XCP_ERR_SEQUENCE;
  if (n > XCP_MAX_DAQ) return XCP_ERR_OUT_OF_RANGE;
  auto* lists = new (std::nothrow) xcpDaqList_t[n];
  if (n && !lists) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpAllocDAQ: could not alloc DAQ (%s)", "out of memory");
    return XCP_ERR_MEMORY_OVERFLOW;
  }
  for (uint16_t i = 0; i < n; i++) lists[i].number = i;
  if (!daq_take(ctx, "xcpAllocDAQ")) {
    delete[] lists;
    return XCP_ERR_GENERIC;
  }
  // Lists a protocol reset left behind go now, so nothing is kept that no tool can reach.
  xcpDaqList_t* old = d.lists;
  const uint16_t oldCount = d.listCount;
  for (int16_t& e : d.eventList) e = XCP_EVENT_NO_LIST;
  d.lists = lists;
  d.listCount = n;
  d.allocState = XCP_ALLOC_DAQ;
  update_running(ctx);
  const uint8_t rc = daq_give(ctx, "xcpAllocDAQ", XCP_OK);
  free_lists(old, oldCount);
  return rc;
}

uint8_t xcpAllocODT(xcpHandle_t* ctx, uint16_t list, uint8_t n) {
  xcpDaq_t& d = ctx->daq;
  if (d.allocState == XCP_ALLOC_NONE) return XCP_ERR_SEQUENCE;
  if (list >= d.listCount) return XCP_ERR_OUT_OF_RANGE;
  auto* odts = new (std::nothrow) xcpOdt_t[n];
  if (n && !odts) SYSLOGX_LIMITED(LOG_ERR, "xcpAllocODT: could not alloc ODT_List (%s)", "out of memory");
  for (uint8_t i = 0; odts && i < n; i++) odts[i].number = i;
  if (!daq_take(ctx, "xcpAllocODT")) {
    delete[] odts;
    return XCP_ERR_GENERIC;
  }
  xcpDaqList_t& l = d.lists[list];
  xcpOdt_t* old = l.odts;
  const uint8_t oldCount = l.odtCount;
  l.odts = odts;
  l.odtCount = odts ? n : 0;
  d.allocState = XCP_ALLOC_ODT;
  uint8_t rc = daq_give(ctx, "xcpAllocODT", XCP_OK);
  free_odts(old, oldCount);
  if (n && !odts) rc = XCP_ERR_MEMORY_OVERFLOW;
  return rc;
}

uint8_t xcpAllocODTEntry(xcpHandle_t* ctx, uint16_t list, uint8_t odt, uint8_t n) {
  xcpDaq_t& d = ctx->daq;
  if (d.allocState != XCP_ALLOC_ODT && d.allocState != XCP_ALLOC_ENTRY) return XCP_ERR_SEQUENCE;
  if (list >= d.listCount || odt >= d.lists[list].odtCount) return XCP_ERR_OUT_OF_RANGE;
  auto* entries = new (std::nothrow) xcpOdtEntry_t[n];
  if (n && !entries)
    SYSLOGX_LIMITED(LOG_ERR, "xcpAllocODTEntry: could not alloc ODT entries (%s)", "out of memory");
  for (uint8_t i = 0; entries && i < n; i++) entries[i].number = i;
  if (!daq_take(ctx, "xcpAllocODTEntry")) {
    delete[] entries;
    return XCP_ERR_GENERIC;
  }
  xcpOdt_t& o = d.lists[list].odts[odt];
  xcpOdtEntry_t* old = o.entries;
  const uint8_t oldCount = o.entryCount;
  o.entries = entries;
  o.entryCount = entries ? n : 0;
  o.bytesUsed = 0;
  d.allocState = XCP_ALLOC_ENTRY;
  uint8_t rc = daq_give(ctx, "xcpAllocODTEntry", XCP_OK);
  free_entries(old, oldCount);
  if (n && !entries) rc = XCP_ERR_MEMORY_OVERFLOW;
  return rc;
}

uint8_t xcpSetDAQPtr(xcpHandle_t* ctx, uint16_t list, uint8_t odt, uint8_t entry) {
  xcpDaq_t& d = ctx->daq;
  if (list >= d.listCount || odt >= d.lists[list].odtCount || entry >= d.lists[list].odts[odt].entryCount)
    return XCP_ERR_OUT_OF_RANGE;
  if (!daq_take(ctx, "xcpSetDAQPtr")) return XCP_ERR_GENERIC;
  d.ptrList = list;
  d.ptrOdt = odt;
  d.ptrEntry = entry;
  return daq_give(ctx, "xcpSetDAQPtr", XCP_OK);
}

uint8_t xcpWriteDAQ(xcpHandle_t* ctx, uint8_t bitOffset, uint8_t size, uint8_t ext, uint32_t addr) {
  xcpDaq_t& d = ctx->daq;
  uint32_t unused = 0;
  uint8_t rc = xcpAddressConv(ctx, ext, addr, &unused);
  if (rc != XCP_OK) return rc;
  if (bitOffset != 0xFF) return XCP_ERR_OUT_OF_RANGE;
  if (d.ptrList >= d.listCount || d.ptrOdt >= d.lists[d.ptrList].odtCount ||
      d.ptrEntry >= d.lists[d.ptrList].odts[d.ptrOdt].entryCount)
    return XCP_ERR_OUT_OF_RANGE;
  if (!entry_fits(addr, size)) {
    SYSLOGX_LIMITED(LOG_ERR, "xcpWriteDAQ: entry of %u bytes at 0x%x reads past its value", size, addr);
    return XCP_ERR_OUT_OF_RANGE;
  }
  xcpOdt_t& o = d.lists[d.ptrList].odts[d.ptrOdt];
  xcpOdtEntry_t& e = o.entries[d.ptrEntry];
  const uint32_t used = o.bytesUsed - e.size + size + (d.ptrOdt == 0 ? XCP_DTO_TIMESTAMP_SIZE : 0);
  if (used > XCP_ODT_BYTES_MAX) return XCP_ERR_MEMORY_OVERFLOW;

  seram_meas_handle_t h{};
  seramMeasSetupMeas(addr, XCP_DAQ_ENTRY_RASTER, &h);
  xcpOdtEntry_t before = e;
  if (!daq_take(ctx, "xcpWriteDAQ")) {
    (void)seramMeasFreeMeas(&h);
    return XCP_ERR_GENERIC;
  }
  o.bytesUsed = static_cast<uint16_t>(o.bytesUsed - e.size + size);
  e.number = d.ptrEntry;
  e.address = addr;
  e.extension = ext;
  e.size = size;
  e.bitOffset = bitOffset;
  e.handle = h;
  e.plain = seramMeasIsPlain(&h) ? 1 : 0;
  d.ptrEntry++;
  rc = daq_give(ctx, "xcpWriteDAQ", XCP_OK);
  // A rewritten entry's old measurement ends once no raster can read it.
  if (before.size) (void)seramMeasFreeMeas(&before.handle);
  return rc;
}

uint8_t xcpSetDAQListMode(xcpHandle_t* ctx, uint8_t mode, uint16_t list, uint16_t event, uint8_t prescaler,
                          uint8_t priority) {
  xcpDaq_t& d = ctx->daq;
  if (event >= XCP_MAX_EVENT_CHANNEL || list >= d.listCount) return XCP_ERR_OUT_OF_RANGE;
  if (!daq_take(ctx, "xcpSetDAQListMode")) return XCP_ERR_GENERIC;
  // One event per list: it leaves the event it had.
  for (int16_t& e : d.eventList)
    if (e == static_cast<int16_t>(list)) e = XCP_EVENT_NO_LIST;
  d.eventList[event] = static_cast<int16_t>(list);
  xcpDaqList_t& l = d.lists[list];
  l.mode = mode;
  l.prescaler = prescaler;
  l.prescalerCounter = 0;
  l.priority = priority;
  l.state = XCP_DAQ_STOPPED;
  update_running(ctx);
  return daq_give(ctx, "xcpSetDAQListMode", XCP_OK);
}

uint8_t xcpStartStopDAQList(xcpHandle_t* ctx, uint8_t mode, uint16_t list) {
  xcpDaq_t& d = ctx->daq;
  if (mode > XCP_DAQ_SELECTED) return XCP_ERR_MODE_NOT_VALID;
  if (list >= d.listCount) return XCP_ERR_OUT_OF_RANGE;
  if (!daq_take(ctx, "xcpStartStopDAQList")) return XCP_ERR_GENERIC;
  d.lists[list].state = mode;
  d.lists[list].prescalerCounter = 0;
  update_running(ctx);
  return daq_give(ctx, "xcpStartStopDAQList", XCP_OK);
}

uint8_t xcpStartStopSynch(xcpHandle_t* ctx, uint8_t mode) {
  xcpDaq_t& d = ctx->daq;
  if (mode > 2) return XCP_ERR_OUT_OF_RANGE;
  if (!daq_take(ctx, "xcpStartStopSynch")) return XCP_ERR_GENERIC;
  for (uint16_t i = 0; i < d.listCount; i++) {
    xcpDaqList_t& l = d.lists[i];
    if (mode == 0) {
      l.state = XCP_DAQ_STOPPED;
    } else if (l.state == XCP_DAQ_SELECTED) {
      l.state = mode == 1 ? XCP_DAQ_RUNNING : XCP_DAQ_STOPPED;
      l.prescalerCounter = 0;
    }
  }
  update_running(ctx);
  const uint8_t rc = daq_give(ctx, "xcpStartStopSynch", XCP_OK);
  // What the stopped lists sent goes out ahead of the answer.
  if (mode != 1 && ctx->transport) xcpEthDtoFlush(ctx);
  return rc;
}

uint8_t xcpFreeDAQ(xcpHandle_t* ctx) {
  xcpDaq_t& d = ctx->daq;
  if (!daq_take(ctx, "xcpFreeDAQ")) return XCP_ERR_GENERIC;
  for (int16_t& e : d.eventList) {
    if (e != XCP_EVENT_NO_LIST && e < static_cast<int16_t>(d.listCount)) d.lists[e].state = XCP_DAQ_STOPPED;
    e = XCP_EVENT_NO_LIST;
  }
  xcpDaqList_t* old = d.lists;
  const uint16_t oldCount = d.listCount;
  d.lists = nullptr;
  d.listCount = 0;
  d.allocState = XCP_ALLOC_NONE;
  d.ptrList = 0;
  d.ptrOdt = 0;
  d.ptrEntry = 0;
  update_running(ctx);
  const uint8_t rc = daq_give(ctx, "xcpFreeDAQ", XCP_OK);
  free_lists(old, oldCount);
  return rc;
}

void xcpDaqSendStep(xcpHandle_t* ctx, uint16_t event) {
  if (event >= XCP_MAX_EVENT_CHANNEL) return;
  if (!daq_take(ctx, "xcpSendDAQ")) return;
  xcpDaq_t& d = ctx->daq;
  const int16_t li = d.eventList[event];
  if (li != XCP_EVENT_NO_LIST && li < static_cast<int16_t>(d.listCount) && d.lists[li].state == XCP_DAQ_RUNNING) {
    xcpDaqList_t& l = d.lists[li];
    const bool due = l.prescalerCounter == 0;
    const uint8_t every = l.prescaler ? l.prescaler : 1;
    l.prescalerCounter = static_cast<uint8_t>(l.prescalerCounter + 1 >= every ? 0 : l.prescalerCounter + 1);
    if (due) {
      const uint32_t ts = time_getTimestamp();
      XcpTxMsg m{};
      m.kind = XCP_TX_DTO;
      for (uint8_t k = 0; k < l.odtCount && l.odts[k].entryCount; k++) {
        const xcpOdt_t& o = l.odts[k];
        uint8_t* p = m.packet;
        p[0] = o.number;
        put_u16(p + 1, l.number);
        p += XCP_DTO_ID_SIZE;
        if (k == 0) {
          put_u32(p, ts);
          p += XCP_DTO_TIMESTAMP_SIZE;
        }
        for (uint8_t i = 0; i < o.entryCount; i++) {
          copy_entry(p, o.entries[i]);
          p += o.entries[i].size;
        }
        m.length = static_cast<uint32_t>(p - m.packet);
        if (msgQSend(ctx->txQueue, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) == OK) {
          d.dtosQueued.fetch_add(1, std::memory_order_relaxed);
        } else {
          d.dtosLost.fetch_add(1, std::memory_order_relaxed);
          SYSLOGX_LIMITED(LOG_ERR, "xcpSendDAQ: transmit queue full, DTO of list %u ODT %u lost (%s)",
                          static_cast<unsigned>(l.number), static_cast<unsigned>(o.number), errno_text(errnoGet()));
        }
      }
    }
  }
  (void)daq_give(ctx, "xcpSendDAQ", XCP_OK);
}

void xcpSendDAQ(uint16_t event) {
  for (int i = 0; i < xcp_cp_num.load() && i < XCP_INSTANCES; i++) xcpDaqSendStep(&xcpHandle, event);
}
