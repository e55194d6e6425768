// The application store's status-block side: the request for a file's status block, the held
// records of the lap and status-block rasters, the 1 s flush and close time-out, wall-clock
// BCD time and the logger id.
#include <cstdlib>
#include <cstring>

#include "calendar.h"
#include "clock.h"
#include "crc.h"
#include "filehelp.h"
#include "kfx_syscall.h"
#include "kfxcom_be.h"
#include "meas_app_main.h"
#include "mblk.h"
#include "meas_app.h"
#include "meas_app_pretrig.h"
#include "meas_app_store_internal.h"
#include "meas_file.h"
#include "meas_frame.h"
#include "measurement.h"
#include "onewire.h"
#include "raster.h"
#include "sblk.h"
#include "syslog.h"

using namespace measure::store;

namespace {
// Builds status-block requests, writes the single records held for the lap and status-block
// rasters, and tends the file queue periodically. A request carries its own copies of the file's
// texts and times, so a close can work from it once the file info is gone. The periodic check
// writes out aged frames, then makes the blocks of overdue files leave one by one; the last one
// leads through mas_req_sb_and_unlink_file back into mas_statusblock_close. Directories are
// flushed after that check has left its lock scope.
constexpr int LOG_FILE_CALL = KFX_SYSCALL(42, 15);
constexpr size_t HELD_MAX = MEAS_FIFO_RECORD_BYTES;

void build_request(const MeasAppStore_FileInfo_s* f, MeasAppStore_SbRequest* req) {
  *req = {};
  req->vfIdx = f->vfIdx;
  req->udpHandle = 0;
  req->pretrigger = f->measurement != nullptr ? f->measurement->pretrigger : nullptr;
  std::memcpy(req->creationTime, f->creationTime, sizeof req->creationTime);
  if (!get_bcd_time(req->requestTime)) std::memset(req->requestTime, 0, sizeof req->requestTime);
  strncpy_tail(req->fileName, f->fileName, sizeof req->fileName);
  if (f->config != nullptr) {
    strncpy_tail(req->projectFileName, f->config->projectFileName, sizeof req->projectFileName);
    strncpy_tail(req->userInfo, f->config->UserInfo, sizeof req->userInfo);
  }
  char log[MAS_TEXT_LEN] = {};
  // Asked for last: on failure logFileName stays empty from the zeroing above, while the rest of
  // the request is already complete.
  if (kfx_syscall(LOG_FILE_CALL, reinterpret_cast<kfx_word_t>(log), sizeof log) != 0) {
    SYSLOGX_LIMITED(LOG18_ERR, "meas_app_store_statusblock_close: Getting syslog name failed");
    return;
  }
  log[sizeof log - 1] = '\0';
  // Only the part behind the last slash is kept, so /a/b/sys.log becomes sys.log; a name without a
  // slash is taken whole.
  const char* slash = std::strrchr(log, '/');
  strncpy_tail(req->logFileName, slash != nullptr ? slash + 1 : log, sizeof req->logFileName);
}

bool logging_measurement(int measType) { return measType == MEAS_TYPE_LOG1 || measType == MEAS_TYPE_LOG2; }

// held_dyn: writes the held records of the blocks of one raster (RLAP or RLAP_SB).
int held_dyn(int32_t vfIdx, int measType, tsyn_timestamp_t lapTs, uint32_t raster) {
  if (measType < 0 || measType >= MEAS_COUNT) return 0;
  Measurement_t& m = meas[measType];
  const bool lr = raster == RLAP;
  int written = 0;
  for (Mblk* blk = meas_app_measlist[raster]; blk != nullptr; blk = blk->next) {
    uint8_t* buf = blk->sb_buffer;
    // A non-zero buf[1] marks a held record. Blocks skipped here keep theirs, so a call for one
    // measurement leaves the others' records waiting.
    if (blk->measurement != &m || blk->blkinfo == nullptr || buf == nullptr || buf[1] == 0) continue;
    const uint32_t len = blk->blkinfo->record_length;
    const tsyn_timestamp_t ts = be_get32(buf + MEAS_FRAME_HEAD);
    // With lapTs 0 (periodic), records without the lap bit are wanted; otherwise the bit and the
    // exact timestamp. For lapTs 5000, a lap record stamped 5000 is written, one stamped 4000 is
    // discarded, and one stamped 5000 without the bit is logged as missing.
    const bool lap = (blk->lap_state & 0x01) != 0;
    const int bn = blk->blkinfo->block_number;
    // The length is checked first because scratch below is sized for HELD_MAX input bytes.
    if (len > HELD_MAX) {
      syslogx(LOG_ERR, "meas_app_store_frame_%s_dyn(): record of %u bytes too long, m0%d BLK #%d", lr ? "lr" : "sb",
              len, measType + 1, bn);
    } else if ((lapTs == 0 && !lap) || (lapTs != 0 && lap && ts == lapTs)) {
      // Packed in place the output would overrun input not yet read: pack beside, copy behind the head.
      uint8_t scratch[HELD_MAX + HELD_MAX / MEAS_FRAME_LITERAL_MAX + 2];
      // Data that does not compress grows by one header byte per literal run, which is what the
      // division in scratch's size allows for.
      const uint32_t packed = MeasFrame_packBits(buf + MEAS_FRAME_HEAD, scratch, len);
      std::memcpy(buf + MEAS_FRAME_HEAD, scratch, packed);
      // The head's length field can be filled only now that the packed size is known, and must be
      // before the buffer is handed on.
      be_put16(buf + 2, static_cast<uint16_t>(packed));
      if (lr) {
        meas_app_PreTrigPutMeasFrameCopy(m.pretrigger, vfIdx, buf, MEAS_FRAME_HEAD + packed, lapTs, lapTs);
        syslogx(LOG_DEBUG, "Wrote LR Data: m0%d PID: 0x%X, BLK #%d, Ch #%d, TS %d", measType + 1, blk->pid, bn,
                blk->blkinfo->channels, static_cast<int>(lapTs));
      } else {
        meas_app_PreTrigPutMetaDataVfCopy(m.pretrigger, vfIdx, buf, MEAS_FRAME_HEAD + packed, HDR_SB_FRAME);
      }
      written++;
    } else if (lapTs != 0 && ts != lapTs) {
      if (lr)
        syslogx(LOG_DEBUG, "Discard invalid LR data: m0%d PID: 0x%X, BLK #%d, Ch #%d, LT-TS: %d, Data-TS: %d",
                measType + 1, blk->pid, bn, blk->blkinfo->channels, static_cast<int>(lapTs), static_cast<int>(ts));
      else
        syslogx(LOG_DEBUG, "Discard invalid SB Data: m0%d PID: 0x%X, BLK #%d, Ch #%d, LT-TS: %d, Data-TS: %u",
                measType + 1, blk->pid, bn, blk->blkinfo->channels, static_cast<int>(lapTs), ts);
    } else if (lapTs != 0) {
      if (lr)
        syslogx(LOG_DEBUG, "Missing LR Data: m0%d PID: 0x%X, BLK #%d, Ch #%d", measType + 1, blk->pid, bn,
                blk->blkinfo->channels);
      else
        syslogx(LOG_DEBUG, "Missing SB Data: m0%d PID: 0x%X, BLK #%d, Ch #%d, ts:%d", measType + 1, blk->pid, bn,
                blk->blkinfo->channels, static_cast<int>(ts));
    } else {
      syslogx(LOG_DEBUG, lr ? "Missing periodic LR Data: m0%d PID: 0x%X, BLK #%d, Ch #%d"
                            : "Missing periodic SB Data: m0%d PID: 0x%X, BLK #%d, Ch #%d",
              measType + 1, blk->pid, bn, blk->blkinfo->channels);
    }
    // Reached by written and rejected records alike, so a stale one cannot turn up in a later
    // file. Bits 0 and 1 of lap_state go with it; the others stay.
    buf[1] = 0;
    blk->lap_state &= static_cast<uint8_t>(~0x03);
  }
  return written;
}

// The signed difference survives a wrap of the timestamp: for deadline 0xFFFFFFF0 and now
// 0x00000005 it is 21, so the deadline has passed. It holds while the two lie less than half the
// range apart.
bool deadline_passed(tsyn_timestamp_t deadline, tsyn_timestamp_t now) {
  return deadline != CLOSE_TS_OPEN && static_cast<int32_t>(now - deadline) >= 0;
}
}  // namespace

void mas_statusblock_close(MeasAppStore_FileInfo_s* f, int reason) {
  if (!logging_measurement(f->measType)) {
    syslogx(LOG18_WARN, "meas_app_store_statusblock_close(m0%d): invalid measurement", f->measType + 1);
    return;
  }
  MeasAppStore_SbRequest req;
  build_request(f, &req);
  // Only for result 3 is the virtual file closed here. That close can free f, so the name is
  // logged first and the call uses the request's own values.
  if (sb_create(&req, reason, f->measType) == 3) {
    syslogx(LOG_DEBUG, "meas_app_store_statusblock_close() close file: '%s', 0x%X", f->fileName,
            static_cast<unsigned>(f->vfIdx));
    meas_app_PreTrigCloseFile(req.pretrigger, req.vfIdx);
  }
}

// Unlike mas_statusblock_close, this goes through sb_create_write and neither closes the file nor
// changes its close state.
void meas_app_store_statusblock(MeasAppStore_FileInfo_s* info, int type) {
  if (info == nullptr) return;
  if (!logging_measurement(info->measType)) {
    syslogx(LOG18_WARN, "meas_app_store_statusblock(m0%d): invalid measurement", info->measType + 1);
    return;
  }
  MeasAppStore_SbRequest req;
  build_request(info, &req);
  (void)sb_create_write(&req, type, info->measType);
}

int meas_app_store_frame_lr_dyn(int32_t vfIdx, int measType, tsyn_timestamp_t lapTs) {
  return held_dyn(vfIdx, measType, lapTs, RLAP);
}
int meas_app_store_frame_sb_dyn(int32_t vfIdx, int measType, tsyn_timestamp_t lapTs) {
  return held_dyn(vfIdx, measType, lapTs, RLAP_SB);
}

// 0x7 sets bits 0 to 2, selecting the measurement types 0, 1 and 2.
void MeasAppStore_checkForFlush() { MeasAppStore_checkForFlushIdx(0x7); }

void MeasAppStore_checkForFlushIdx(uint32_t measBits) {
  bool noted[MEAS_COUNT] = {};
  {
    QueueHeld q("MeasAppStore_checkForFlushIdx");
    bool seen[MEAS_COUNT] = {};
    const tsyn_timestamp_t now = time_getTimestamp();
    // While a request bit is set, only the time-out closes are held back; aged frames are still
    // written.
    const bool requests = (meas_app_get_flags() & MAS_FLAGS_REQUESTS) != 0;
    MeasAppStore_FileInfo_s* next = nullptr;
    for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = next) {
      next = mas_queue_next(f);  // a close below may take f out of the queue (and free it)
      const int m = f->measType;
      if (m >= MEAS_COUNT || (measBits & (1u << m)) == 0) continue;
      for (Mblk* b = f->blocks; b != nullptr; b = b->store.next_in_file) {
        // Bounds how long a slow block's records wait in memory, since its frame may take long to
        // fill.
        if (MeasFrame_getAgeTS(b->store.frame) >= MAS_FRAME_MAX_AGE) {
          mas_store_frame(b);
          noted[m] = true;
        }
      }
      // The first file seen of a measurement is its oldest, so a mark that was not set is made up
      // for here.
      if (!seen[m]) {
        seen[m] = true;
        if (!f->closeable) {
          syslogx(LOG18_DEBUG, "MeasAppStore_checkForFlushIdx(%d): closeable file not set %s", m, f->fileName);
          f->closeable = 1;
        }
      }
      if (!f->closeable || !deadline_passed(f->closeDeadline, now) || requests) continue;
      if (f->blocks != nullptr) {
        unsigned n = 0;
        for (Mblk* b = f->blocks; b != nullptr; b = b->store.next_in_file) n++;
        syslogx(LOG18_DEBUG, "MeasAppStore_checkForFlush(): request timeout close on file %s, %u blocks",
                f->fileName, n);
        while (f->blocks != nullptr) {
          Mblk* b = f->blocks;
          // Read before the close, because afterwards neither the block's link nor f can be relied
          // on: leaving clears the link, and the last leave may free f.
          const bool last = b->store.next_in_file == nullptr;
          meas_app_close_file(b, MAS_REASON_LAPTRIG);
          if (last) break;  // the last block's leave requested the status block: f may be gone
        }
      } else if (f->closeType != MAS_CLOSE_SB_REQUESTED) {
        syslogx(LOG18_WARN, "MeasAppStore_checkForFlushIdx(%d): close unused dangling file %s", m, f->fileName);
        // Without blocks no leave will ever trigger the request, so it is made directly, provided
        // none is pending.
        mas_req_sb_and_unlink_file(f, MAS_REASON_PERIOD);
      }
    }
  }
  // One flush per measurement covers all its frames written in this pass, however many files they
  // went to.
  for (int m = 0; m < MEAS_COUNT; m++)
    if (noted[m]) meas_app_fsflush(m);
}

bool get_bcd_time(uint8_t bcd[6]) {
  timespec now{};
  date_kfx_t d{};
  // The null test comes first, so bcd is written only when the clock was read and converted.
  if (bcd == nullptr || plat_clock_gettime(CLOCK_REALTIME, &now) != 0 || conv_time_to_date(&now, &d) != 1) return false;
  const unsigned v[6] = {d.YEAR % 100u, d.MONTH, d.DAY, d.HOUR, d.MINUTE, d.SECOND};
  // Tens go to the high nibble and units to the low one: 47 becomes 0x47. The year is cut to two
  // digits beforehand so that it fits.
  for (int i = 0; i < 6; i++) bcd[i] = static_cast<uint8_t>((v[i] / 10) << 4 | (v[i] % 10));
  return true;
}

// The read and the CRC run in the first call only, so the id stays the same for the whole run
// whatever that read gave.
uint32_t meas_app_getLoggerId() {
  // A failed read gives the CRC of eight zero bytes, as the ROM id reads then.
  static const uint32_t id = [] {
    uint8_t rom[OW_ROM_ID_LEN] = {};
    (void)ow_readRomID(rom);
    return crc32_bsd(rom, sizeof rom);
  }();
  return id;
}
