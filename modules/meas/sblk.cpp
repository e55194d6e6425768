// Status blocks: the pages of the two loggings, the checks that decide when a status block is
// complete or timed out, and its record "StateData V".
#include "sblk.h"

#include <cstring>

#include "appman.h"
#include "cfg_system.h"
#include "filehelp.h"
#include "kfxcom_be.h"
#include "lapoutfra.h"
#include "mblk.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "laptrigger.h"
#include "measurement.h"
#include "raster.h"
#include "sb_lapstack.h"
#include "sb_version.h"
#include "sblk_internal.h"
#include "sem.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

namespace {
constexpr int LOG_INFO = 158;
constexpr int LOG_DEBUG = 159;
constexpr int LOG_ERR = 155;

SbState g;

static_assert(SB_P1_VERSIONS == SB_VERSION_PAGE_OFFSET &&
              SB_P1_VERSIONS + SB_VERSION_SLOTS * SB_VERSION_TEXT + 64 == SB_P1_ECU_NAME);

int page_of(int measType) { return measType == MEAS_TYPE_LOG1 ? 0 : measType == MEAS_TYPE_LOG2 ? 1 : -1; }
int meas_of(int page) { return page == 0 ? MEAS_TYPE_LOG1 : MEAS_TYPE_LOG2; }

// Holds a mutex of the pages while in scope, when it could be had within the wait.
struct SemHeld {
  SemHeld(SEM_ID sem, int wait) : sem_(sem), held(sem != nullptr && semTake(sem, wait) == OK) {}
  ~SemHeld() {
    if (held) (void)semGive(sem_);
  }
  SemHeld(const SemHeld&) = delete;
  SemHeld& operator=(const SemHeld&) = delete;

private:
  SEM_ID sem_;

public:
  const bool held;
};

// The entry mutex, taken only when free: a check never waits.
struct EntryHeld : SemHeld {
  EntryHeld() : SemHeld(g.entry, NO_WAIT) {}
};

bool other_unit(int16_t pid) { return pid != CFG_SYSTEM_NO_PID && pid != static_cast<int16_t>(app_pid); }

void put_text(uint8_t* at, const char* text, size_t size) {
  char tmp[MAS_TEXT_LEN] = {};
  strncpy_tail(tmp, text != nullptr ? text : "", size < sizeof tmp ? size : sizeof tmp);
  std::memcpy(at, tmp, size < sizeof tmp ? size : sizeof tmp);
}

void append(SbPage& p, const void* data, uint32_t n) {
  const uint32_t room = p.pos < SB_AREA ? SB_AREA - p.pos : 0;
  const uint32_t take = n < room ? n : room;  // items are clipped at the end of the area
  std::memcpy(p.area + p.pos, data, take);
  p.pos += take;
  const uint32_t l = be_get16(p.area + SB_OFF_L) + n;
  be_put16(p.area + SB_OFF_L, static_cast<uint16_t>(l));
}

void append_name(SbPage& p, const char* name) {
  uint8_t item[SB_ITEM_NAME] = {};
  std::memcpy(item, name, std::strlen(name));
  append(p, item, sizeof item);
}

void build_page01(SbPage& p) {
  uint8_t* pg = p.page01;
  // The version texts stay as their answers wrote them.
  constexpr uint32_t versionsEnd = SB_P1_VERSIONS + SB_VERSION_SLOTS * SB_VERSION_TEXT;
  std::memset(pg, 0, SB_P1_VERSIONS);
  std::memset(pg + versionsEnd, 0, SB_PAGE01_SIZE - versionsEnd);
  std::memcpy(pg + SB_P1_CREATED, p.desc.creationTime, 6);
  std::memcpy(pg + SB_P1_REQUESTED, p.desc.requestTime, 6);
  char ecu[32] = {};
  std::snprintf(ecu, sizeof ecu, "ZARVO %s", get_external_name());
  std::memcpy(pg + SB_P1_ECU_NAME, ecu, sizeof ecu);
  put_text(pg + SB_P1_FILE, p.desc.fileName, MAS_TEXT_LEN);
  put_text(pg + SB_P1_PROJECT, p.desc.projectFileName, MAS_TEXT_LEN);
  put_text(pg + SB_P1_LOG, p.desc.logFileName, MAS_TEXT_LEN);
  put_text(pg + SB_P1_USER, p.desc.userInfo, MAS_TEXT_LEN);
  std::memcpy(pg + SB_P1_ANNOTATION, ecu_annotation_info, 255);
  const char* epk = seramGetEPKPtr();
  if (epk != nullptr) std::strncpy(reinterpret_cast<char*>(pg + SB_P1_EPK), epk, 31);
}
}  // namespace

SbState& sb_state() { return g; }

void sb_init_hdr_data(SbPage& p) {
  std::memset(p.area + SB_OFF_L, 0, SB_HDR_LEN);
  be_put16(p.area + SB_OFF_L, SB_HDR_LEN);
  be_put16(p.area + SB_OFF_DEVICE, cfg_system.ecu_id != 0 ? cfg_system.ecu_id : SB_DEVICE_DEFAULT);
  be_put16(p.area + SB_OFF_RESERVED, cfg_system.reserved);
  const uint32_t code = sb_get_project_code();
  be_put16(p.area + SB_OFF_PCODE, static_cast<uint16_t>(code));
  be_put16(p.area + SB_OFF_PCODE + 2, static_cast<uint16_t>(code >> 16));
  p.pos = SB_OFF_L + SB_HDR_LEN;
}

void sb_init(int page) {
  SbPage& p = g.page[page];
  std::memset(p.area, 0xFF, sizeof p.area);
  std::memcpy(p.area, "StateData V", 12);
  be_put16(p.area + 16, 0x0002);
  be_put16(p.area + 18, 0);
  if (other_unit(cfg_system.fuelcons_pid)) g.lapstack_controllers |= 1ull << (cfg_system.fuelcons_pid - 1);
  sb_version_empty();
  p.lap_pending = p.per_pending = ALL_SBLK_CONTROLLERS[meas_of(page)];
  p.lap_received = p.per_received = 0;
  sb_init_hdr_data(p);
  p.initialised = true;
  sb_check_vers_info();
}

uint32_t sb_get_project_code() {
  const uint16_t code = PCODE;
  return code | static_cast<uint32_t>(static_cast<uint16_t>(~code)) << 16;
}

// sb_add_var_data: rebuilds the data part behind the header.
void sb_add_var_data(SbPage& p) {
  sb_init_hdr_data(p);
  if (p.kind == SB_KIND_LAP)
    syslogx(MEAS_LOG18_DEBUG, "sb_add_var_data(%s) Lap SB, sb_ok: 0x%llX, sb_req: 0x%llX, Blks written SB %d/%d, LR %d/%d",
            p.desc.fileName, static_cast<unsigned long long>(p.lap_received),
            static_cast<unsigned long long>(p.lap_pending), p.sb_written, p.sb_expected, p.lr_written, p.lr_expected);
  build_page01(p);
  append_name(p, "PAGE_01");
  be_put16(p.area + SB_OFF_PAGE01_PTR, static_cast<uint16_t>(p.pos - SB_OFF_L));
  append(p, p.page01, SB_PAGE01_SIZE);
  append_name(p, "PAGE_03");
  append_name(p, "LAP_STK");
  be_put16(p.area + SB_OFF_LAPSTK_PTR, static_cast<uint16_t>(p.pos - SB_OFF_L));
  be_put16(p.area + SB_OFF_LAPSTK_PTR2, static_cast<uint16_t>(p.pos - SB_OFF_L));
  uint8_t stack[2 + SB_LAPSTACK_ENTRIES * SB_LAPSTACK_ENTRY_BYTES] = {};
  const uint32_t n = sb_lapstack_get(stack, sizeof stack);
  append(p, stack, n >= 2 ? n : 2);  // a stack that cannot be read counts no entries
  append_name(p, "LAP_END");
}

bool sb_create_file_write(SbPage& p) {
  if (!p.initialised) {
    syslogx(MEAS_LOG18_ERR, "sb_create_file_write(%s): ### sb_init() delayed ???", p.desc.fileName);
    sb_init(static_cast<int>(&p - g.page));
  }
  sb_add_var_data(p);
  if (p.desc.vfIdx >= 0) meas_app_PreTrigPutMetaDataVfCopy(p.desc.pretrigger, p.desc.vfIdx, p.area, p.pos, 2);
  return true;
}

bool sb_create_file(SbPage& p) {
  const bool ok = sb_create_file_write(p);
  meas_app_PreTrigCloseFile(p.desc.pretrigger, p.desc.vfIdx);
  p.desc.vfIdx = -1;
  return ok;
}

namespace {
// The lock of the queued requests: a leaf, nothing else is taken while it is held.
struct QueueHeld : SemHeld {
  QueueHeld() : SemHeld(g.queue_lock, WAIT_FOREVER) {}
};

// queue_request → false when the page's queue is full (or its lock cannot be had).
bool queue_request(SbPage& p, const MeasAppStore_SbRequest* req, int kind) {
  QueueHeld q;
  if (!q.held || p.queued_count >= SB_QUEUED_MAX) return false;
  p.queued[p.queued_count++] = {*req, kind};
  return true;
}

bool take_queued(SbPage& p, SbQueued* out) {
  QueueHeld q;
  if (!q.held || p.queued_count == 0) return false;
  *out = p.queued[0];
  for (int i = 1; i < p.queued_count; i++) p.queued[i - 1] = p.queued[i];
  p.queued_count--;
  return true;
}

bool has_queued(const SbPage& p) {
  QueueHeld q;
  return p.queued_count > 0;
}

void begin(SbPage& p, const MeasAppStore_SbRequest* req, int kind, int mt, bool closing);

// start_queued: an idle page takes its oldest queued request (under the entry mutex).
void start_queued(int page) {
  SbPage& p = g.page[page];
  SbQueued next;
  if ((p.dyn & (SB_DYN_PER | SB_DYN_LAP)) != 0 || !take_queued(p, &next)) return;
  syslogx(MEAS_LOG18_DEBUG, "sb_create(%s): queued status block started", next.desc.fileName);
  begin(p, &next.desc, next.kind, meas_of(page), true);
}
}  // namespace

bool sb_in_progress() {
  for (const SbPage& p : g.page)
    if ((p.dyn & (SB_DYN_PER | SB_DYN_LAP)) || has_queued(p)) return true;
  return false;
}

namespace {
void renew_masks(SbPage& p, int page) {
  const uint64_t all = ALL_SBLK_CONTROLLERS[meas_of(page)];
  if (p.kind == SB_KIND_PER) {
    p.per_pending = all;
  } else {
    p.lap_received = 0;
    p.lap_pending = all;
  }
}

void finish(SbPage& p) {
  p.dyn &= static_cast<uint16_t>(~(SB_DYN_PER | SB_DYN_LAP));
  start_queued(static_cast<int>(&p - g.page));
  if (!sb_in_progress()) {
    g.fast = false;
    g.prescaler = 5;
  }
}

// check: one pass over a page with a status block in progress → 0 done or idle, 2 waits.
int check(int page) {
  EntryHeld e;
  if (!e.held || g.entered) return 2;
  SbPage& p = g.page[page];
  sb_check_vers_info();
  start_queued(page);
  if ((p.dyn & (SB_DYN_PER | SB_DYN_LAP)) == 0) return 0;
  const int mt = meas_of(page);
  const bool lapKind = p.kind == SB_KIND_LAP;
  const char* kindText = lapKind ? "laptrig" : "per";
  const tsyn_timestamp_t now = time_getTimestamp();
  const uint32_t diff = now - p.start;
  uint16_t lap = 0;
  uint32_t lapTime = 0;
  const uint32_t waiting = SB_STATIC_VERSIONS_PENDING | SB_STATIC_LAPSTACK_PENDING;
  if (diff >= SB_TIMEOUT && sb_static_lapstack_timeout(&lap, &lapTime)) {
    sb_lapstack_add_entry(lap, lapTime, 0.0f);
  } else if (diff >= SB_TIMEOUT) {
    const uint32_t st = sb_static_status();
    if (st & waiting) {
      if (p.closing) {
        if (lapKind)
          syslogx(MEAS_LOG18_WARN, "sb_create_check(%s): %s timeout no statusblock generated(laptrig)!, start %d diff %d",
                  p.desc.fileName, (st & SB_STATIC_VERSIONS_PENDING) ? "version" : "lapstack",
                  static_cast<int>(p.start), static_cast<int>(diff));
        meas_app_PreTrigCloseFile(p.desc.pretrigger, p.desc.vfIdx);
        p.desc.vfIdx = -1;
        syslogx(MEAS_LOG18_WARN,
                "sb_static_status: %s,  0x%X, sb_dyn_status: 0x%X, sb_ok: 0x%llX, sb_req: 0x%llX, Blks written SB "
                "%d/%d, LR %d/%d",
                p.desc.fileName, st, p.dyn, static_cast<unsigned long long>(p.lap_received),
                static_cast<unsigned long long>(p.lap_pending), p.sb_written, p.sb_expected, p.lr_written,
                p.lr_expected);
      } else {
        syslogx(MEAS_LOG18_WARN, "sb_create_check_write(): timeout no statusblock generated(%s)!", kindText);
        syslogx(MEAS_LOG18_WARN,
                "sb_create_check_write(%s) sb_status: 0x%X, sb_ok: 0x%llX, sb_req: 0x%llX, Blks written SB %d/%d, LR "
                "%d/%d",
                p.desc.fileName, p.dyn, static_cast<unsigned long long>(p.lap_received),
                static_cast<unsigned long long>(p.lap_pending), p.sb_written, p.sb_expected, p.lr_written,
                p.lr_expected);
      }
    } else {
      if (p.closing) {
        syslogx(MEAS_LOG18_WARN, "sb_create_check(%s): data timeout, static part of statusblock generated(%s)!",
                p.desc.fileName, kindText);
        (void)sb_create_file(p);
      } else {
        syslogx(MEAS_LOG18_WARN,
                "sb_create_check_write(): data timeout, static part of statusblock generated(%s)!, start %d, diff %d",
                kindText, static_cast<int>(p.start), static_cast<int>(diff));
        (void)sb_create_file_write(p);
      }
      renew_masks(p, page);
    }
    finish(p);
    return 0;
  }
  const tsyn_timestamp_t t = lapKind ? sb_static_get().lap_timestamp : 0;
  p.sb_written += static_cast<uint32_t>(meas_app_store_frame_sb_dyn(p.desc.vfIdx, mt, t));
  p.lr_written += static_cast<uint32_t>(meas_app_store_frame_lr_dyn(p.desc.vfIdx, mt, t));
  if (lapKind) {
    const bool complete = p.sb_written >= p.sb_expected && p.lr_written >= p.lr_expected;
    if (complete) p.dyn &= static_cast<uint16_t>(~SB_DYN_INCOMPLETE);
    else p.dyn |= SB_DYN_INCOMPLETE;
    if (!complete || (sb_static_status() & waiting)) {
      g.fast = true;  // look again within 5 ms rather than at the next 1 s wake-up
      return 2;
    }
  }
  sb_static_status_set(SB_STATIC_WRITTEN);
  const bool ok = p.closing ? sb_create_file(p) : sb_create_file_write(p);
  if (ok) {
    renew_masks(p, page);
    syslogx(MEAS_LOG18_DEBUG, "sb_create_check(%s):%d - done, status %X, %X type: '%s'", p.desc.fileName, page,
            sb_static_status(), p.dyn, lapKind ? "LAP" : "PER");
    finish(p);
  }
  return 0;
}

// begin: takes a request into an idle page.
void begin(SbPage& p, const MeasAppStore_SbRequest* req, int kind, int mt, bool closing) {
  g.entered = true;
  p.kind = kind;
  p.closing = closing;
  p.start = time_getTimestamp();
  p.desc = *req;
  if (!closing) sb_init_hdr_data(p);
  if (kind == SB_KIND_PER) {
    syslogx(MEAS_LOG18_DEBUG, "sb_create(%s): Curr-TS %u", p.desc.fileName, p.start);
    p.sb_expected = meas[mt].sb_blocks;
    p.lr_expected = 0;
    p.dyn = SB_DYN_PER;
  } else {
    const tsyn_timestamp_t lapTs = sb_static_get().lap_timestamp;
    if (closing) syslogx(MEAS_LOG18_DEBUG, "sb_create(%s): LT-TS %u", p.desc.fileName, lapTs);
    else syslogx(MEAS_LOG18_DEBUG, "sb_create_write(%s): sb_create: LT-TS %u", p.desc.fileName, lapTs);
    p.sb_expected = meas[mt].sb_blocks;
    p.lr_expected = meas[mt].lap_blocks;
    p.dyn = SB_DYN_LAP;
  }
  p.sb_written = p.lr_written = 0;
  g.entered = false;
}
}  // namespace

int sb_create(const MeasAppStore_SbRequest* req, int kind, int measType) {
  const int page = page_of(measType);
  if (req == nullptr || page < 0) return 3;
  SbPage& p = g.page[page];
  if ((p.dyn & SB_DYN_LAP) || ((p.dyn & SB_DYN_PER) && p.closing)) {
    // The closing status block in progress goes on; this file's own follows it, so that the
    // file is not left open with its status block never written.
    const bool queued = queue_request(p, req, kind);
    (void)check(page);
    if (!queued) {
      syslogx(MEAS_LOG18_WARN, "sb_create(): %d status blocks waiting already, no SB for '%s', status %X",
              SB_QUEUED_MAX, req->fileName, p.dyn);
      return 3;
    }
    syslogx(MEAS_LOG18_DEBUG, "sb_create(%s): waits for the status block of '%s'", req->fileName, p.desc.fileName);
    g.fast = true;  // the task looks every 5 ms until the queue is through
    return 2;
  }
  if (p.dyn & SB_DYN_PER) {
    syslogx(MEAS_LOG18_WARN, "sb_create(): busy / not finished yet, no LAP SB for '%s', status %X", req->fileName, p.dyn);
    return 3;
  }
  begin(p, req, kind, measType, true);
  return check(page);
}

int sb_create_write(const MeasAppStore_SbRequest* req, int kind, int measType) {
  const int page = page_of(measType);
  if (req == nullptr || page < 0) return -1;
  SbPage& p = g.page[page];
  if (p.dyn & SB_DYN_PER) return p.closing ? -1 : check(page);
  if (p.dyn & SB_DYN_LAP) {
    syslogx(MEAS_LOG18_WARN, "sb_create_write(): busy / not finished yet, no PER SB for '%s', status %X ret %d",
            req->fileName, p.dyn, -1);
    return -1;
  }
  begin(p, req, kind, measType, false);
  return check(page);
}

void sblk_run_check() {
  for (int page = 0; page < SB_PAGES; page++) (void)check(page);
  // A lap trigger sets the fast flag for the lap status block that its file's close begins. One
  // that closes no file (an update of the lap in progress) begins none, and no block's end would
  // clear the flag: the periodic refresh would never go out again, a unit that did not answer
  // would never be asked again, and the task would look every 5 ms for nothing. So the fast mode
  // ends as a block's end ends it once none has begun within the time a closing file may take
  // to ask for its status block (its close grace) and that block's own time-out. A lap trigger
  // that arrives meanwhile renews the stamp, and the flag is set again for it.
  const tsyn_timestamp_t since = g.fast_since.load();
  if (g.fast && !g.switched_off && !sb_in_progress() && time_getTimestamp() - since >= SB_LAP_BEGIN_WINDOW) {
    g.fast = false;
    if (g.fast_since.load() != since) g.fast = true;
    else g.prescaler = 5;
  }
  if (!g.fast && g.prescaler > 5) {
    if (!g.switched_off && meas[MEAS_TYPE_LOG1].configuration != nullptr) {
      g.page[0].per_pending = ALL_SBLK_CONTROLLERS[MEAS_TYPE_LOG1];
      g.page[1].per_pending = ALL_SBLK_CONTROLLERS[MEAS_TYPE_LOG2];
      laptrigger_meas_req();
    }
    g.prescaler = 0;
  }
  if (g.fast) g.prescaler = 0;
  g.prescaler++;
}

// ---- records of status-block blocks ---------------------------------------------------------

uint8_t* sb_per_buffer_request(uint32_t length) {
  auto* b = static_cast<uint8_t*>(std::calloc(1, length > 0 ? length : 1));
  if (b == nullptr) syslogx(LOG_ERR, "sb_per_buffer_request malloc %u failed %u", length, 0u);
  return b;
}

void sb_per_buffer_release(uint8_t* buffer) { std::free(buffer); }

void sb_store_block_dyn(Mblk* blk, const uint8_t* record) {
  if (blk == nullptr || record == nullptr || blk->blkinfo == nullptr || blk->sb_buffer == nullptr) return;
  const int page = page_of(blk->measType);
  if (page < 0 || blk->pid < 1 || blk->pid > 64) return;
  SbPage& p = g.page[page];
  const uint64_t b = 1ull << (blk->pid - 1);
  const bool sbRaster = blk->blkinfo->raster == RLAP_SB;
  const bool lapData = be_get32(record) != 0;
  const char* name = blk->blkinfo->name;
  if (lapData) {
    if (OUTINGCTR_MODE != 0) {
      if (sbRaster) {
        p.per_received |= b;
        p.per_pending &= ~b;
      }
      syslogx(LOG_DEBUG, "sb_store_block_dyn(): Got laptriggered data in testbenchmode: %s PID: 0x%X, BLK #%d, Ch #%d",
              name, blk->pid, blk->blkinfo->block_number, blk->blkinfo->channels);
      return;
    }
    if (sbRaster) {
      p.lap_received |= b;
      p.lap_pending &= ~b;
    }
  } else {
    if (sbRaster) {
      p.per_received |= b;
      p.per_pending &= ~b;
    }
    if (blk->lap_state & 0x01) {
      syslogx(LOG_DEBUG, "sb_store_block_dyn(): prevent overwrite of locked data: %s PID: 0x%X, BLK #%d, Ch #%d, TS %d",
              name, blk->pid, blk->blkinfo->block_number, blk->blkinfo->channels,
              static_cast<int>(be_get32(blk->sb_buffer + 4)));
      return;
    }
  }
  uint8_t* buf = blk->sb_buffer;
  buf[0] = static_cast<uint8_t>(blk->blkinfo->block_number);
  buf[1] = 1;
  std::memcpy(buf + 4, record, blk->blkinfo->record_length);
  if (!lapData) be_put32(buf + 4, time_getTimestamp());
  blk->lap_state = static_cast<uint8_t>((blk->lap_state & ~0x01) | (lapData ? 0x01 : 0));
  if (lapData) return;
  Measurement_t* m = blk->measurement;
  if (m == nullptr || !meas_app_PreTrigMeasRunning(m->pretrigger) || !LapOutFra_isValid()) return;
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  MeasAppStore_FileInfo_s* f = meas_app_get_lof_file(blk, &pos);
  if (f != nullptr && f->vfIdx >= 0) meas_app_store_statusblock(f, SB_KIND_PER);
}

// ---- lap events, shutdown, test-bench rule ----------------------------------------------------

void sblk_task_laptrigger(uint16_t lap, uint16_t outing, tsyn_timestamp_t lapTs, uint32_t lapTime) {
  // The lap-stack masks start afresh; only a fuel master on another unit is waited for.
  sb_static_set_laptrigger(outing, lap, lapTime, lapTs,
                           other_unit(cfg_system.fuelcons_pid) ? g.lapstack_controllers : 0);
  g.fast_since.store(time_getTimestamp());
  g.fast = true;
  if (g.wake != nullptr) (void)semGive(g.wake);
}

void sblk_task_trigger_slow() {
  if (!g.fast && g.wake != nullptr) (void)semGive(g.wake);
}

void sblk_task_trigger_fast() {
  if (g.fast && g.wake != nullptr) (void)semGive(g.wake);
}

bool sblk_fast_mode() { return g.fast; }

bool sblk_switched_off() { return g.switched_off; }

void sb_pages_put_versions() {
  // Taken with waiting: the command task must not drop an answer, and the checks hold it briefly.
  const bool held = g.entry != nullptr && semTake(g.entry, WAIT_FOREVER) == OK;
  const tSB_static s = sb_static_get();
  for (SbPage& p : g.page)
    std::memcpy(p.page01 + SB_P1_VERSIONS, s.text, sizeof s.text);
  if (held) (void)semGive(g.entry);
}

void sblk_power_down() {
  g.fast = true;
  g.switched_off = true;
  sb_lapstack_power_down();
}

void kqs_system_sd_data_changed(int filesDeleted) {
  if (filesDeleted <= 0 || OUTINGCTR_MODE != 1) return;
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  const uint16_t outing = static_cast<uint16_t>(pos.outing + 1);
  LapOutFra_setLapOutCnt(pos.lap, outing, time_getTimestamp());
  syslogx(LOG_INFO, "Testbenchmode: CF-Data changed, incrementing outingctr to %d", outing);
}
