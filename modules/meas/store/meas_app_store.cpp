// The file queue of the application store: which file a block's record goes into, file opens at
// position changes, a block leaving its file, and the file's close through its status block.
#include "meas_app_store.h"

#include <cstdlib>
#include <cstring>

#include "eventlogging.h"
#include "errno_text.h"
#include "kfxcom_be.h"
#include "mblk.h"
#include "meas_app.h"
#include "meas_app_pretrig.h"
#include "meas_app_store_internal.h"
#include "meas_drives.h"
#include "meas_file.h"
#include "meas_frame.h"
#include "measurement.h"
#include "sblk.h"
#include "sem.h"
#include "syslog.h"

using namespace measure::store;

namespace {
// Sorts each block's records into the file of the position (outing, lap, fragment) they belong to.
// A record enters through meas_app_store_block, which lets the block leave a file it has outgrown,
// finds or opens the right one, and gathers records in the block's frame until that frame goes to
// the virtual file. Once the last block has left a file, its status block is requested, oldest
// file first within a measurement. Files stand in the queue in opening order; changes to the
// queue, the block lists and the close states belong under gFileQueueSem.
LIST gFileQueue;  // empty when zeroed: first and last none, count 0
SEM_ID gFileQueueSem = nullptr;
MeasAppStore_Stats g_stats[MEAS_COUNT];

// The queue's lock exists from its first use on, so the store's other parts may close files
// before (or without) the application store's start-up.
SEM_ID queue_sem() {
  // The initialiser runs once, even when several tasks arrive together, and its result is final:
  // after a failed semMCreate later calls return null without trying again. A task holding the
  // mutex may take it again, which the nested QueueHeld scopes in meas_app_store_block, open_file
  // and meas_app_close_file depend on.
  static SEM_ID made = [] {
    gFileQueueSem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    return gFileQueueSem;
  }();
  return made;
}

const char* reason_text(int reason) {
  return reason == MAS_REASON_LAPTRIG ? "SB_LAPTRIG" : reason == MAS_REASON_PERIOD ? "SB_PERIOD" : "SB_UNKNOWN";
}

// One matching bit is enough. MeasAppStore_closeAllFilesFast hands over whole raster lists
// unsorted and relies on meas_app_close_file turning these kinds away here.
bool has_no_file(const Mblk* blk) {
  return (blk->kind & (MBLK_KIND_TELE | MBLK_KIND_COND | MBLK_KIND_FIFOCOND | MBLK_KIND_SB)) != 0;
}

// The timestamp takes no part, so a file still matches its position when its startTs differs from
// the position's timestamp.
bool same_position(const MeasAppStore_FileInfo_s* f, const LapOutFraState_t* pos) {
  return f->outing == pos->outing && f->lap == pos->lap && f->absLap == pos->abslap && f->fragment == pos->fragment;
}

// The neighbours are patched from the block's own links, so those are cleared last. The list's
// head moves only when blk really is the head.
void unlink_block(MeasAppStore_FileInfo_s* f, Mblk* blk) {
  MeasAppStore_BlockData& s = blk->store;
  if (s.prev_in_file != nullptr) s.prev_in_file->store.next_in_file = s.next_in_file;
  else if (f->blocks == blk) f->blocks = s.next_in_file;
  if (s.next_in_file != nullptr) s.next_in_file->store.prev_in_file = s.prev_in_file;
  s.prev_in_file = s.next_in_file = nullptr;
}

// next_to_close → true when every older file of f's measurement already has its status block
// asked for: the status blocks are written in the order they are asked for, so f's may follow.
bool next_to_close(MeasAppStore_FileInfo_s* f) {
  // The walk stops at f, so newer files have no say. With files A, B and C of one measurement, C
  // may follow only when A and B are both at MAS_CLOSE_SB_REQUESTED; other measurements' files are
  // passed over.
  for (MeasAppStore_FileInfo_s* o = mas_queue_first(); o != nullptr && o != f; o = mas_queue_next(o))
    if (o->measType == f->measType && o->closeType != MAS_CLOSE_SB_REQUESTED) return false;
  return true;
}

// Adds at the head and overwrites the block's old links, so the block must have left its previous
// file; meas_app_store_block ensures this by calling open_file only when store.file is null.
void link_block(MeasAppStore_FileInfo_s* f, Mblk* blk) {
  blk->store.prev_in_file = nullptr;
  blk->store.next_in_file = f->blocks;
  if (f->blocks != nullptr) f->blocks->store.prev_in_file = blk;
  f->blocks = blk;
}
}  // namespace

// ---- the queue and its lock --------------------------------------------------------------

QueueHeld::QueueHeld(const char* who) {
  // queue_sem() has to come first because it is what fills gFileQueueSem for the take.
  if (queue_sem() == nullptr || semTake(gFileQueueSem, WAIT_FOREVER) != OK) {
    syslogx(LOG_ERR, "%s: could not take gFileQueueSem", who);
    held_ = false;
  }
}
QueueHeld::~QueueHeld() {
  if (held_) (void)semGive(gFileQueueSem);
}

// The cast holds because node is the first member of the file info. An empty queue gives null,
// which ends the callers' loops at once.
MeasAppStore_FileInfo_s* mas_queue_first() { return reinterpret_cast<MeasAppStore_FileInfo_s*>(lstFirst(&gFileQueue)); }
MeasAppStore_FileInfo_s* mas_queue_next(MeasAppStore_FileInfo_s* f) {
  return reinterpret_cast<MeasAppStore_FileInfo_s*>(lstNext(&f->node));
}

// The first logger id call reads the ROM and keeps the result, so making it here spares later
// callers that read.
int MeasAppStore_init() {
  if (queue_sem() == nullptr) {
    syslogx(LOG18_ERR, "MeasAppStore_init(): failed to create semaphore, errno %s", errno_text(errnoGet()));
    return 1;
  }
  (void)meas_app_getLoggerId();
  return 0;
}

// Files whose status block is already requested still count, since a file leaves the queue only
// through meas_app_file_queue_delete.
int MeasAppStore_filesQueued() {
  QueueHeld q("MeasAppStore_filesQueued");
  int n = 0;
  for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = mas_queue_next(f))
    if (f->measType != MEAS_TYPE_TELE) n++;
  return n;
}

// The walk proves that the file is queued before lstDelete, which does not check membership
// itself. Only the link is removed; freeing the info stays with the virtual file that owns it.
void meas_app_file_queue_delete(MeasAppStore_FileInfo_s* info) {
  QueueHeld q("meas_app_file_queue_delete");
  for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = mas_queue_next(f)) {
    if (f != info) continue;
    lstDelete(&gFileQueue, &f->node);
    syslogx(LOG_DEBUG, "meas_app_file_queue_delete(): deleted file (%s) from gFileQueue", f->fileName);
    return;
  }
  syslogx(LOG_ERR, "meas_app_file_queue_delete(): error deleting file from gFileQueue (%s)",
          info != nullptr ? info->fileName : "");
}

void meas_app_set_next_closeable_file(int measType) {
  QueueHeld q("meas_app_set_next_closeable_file");
  for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = mas_queue_next(f)) {
    if (f->measType != measType) continue;
    // Only the measurement's first queued file is considered, as both outcomes return. A file
    // already marked and still having its virtual file is left alone.
    if (f->closeable && f->vfIdx != -1) return;
    f->closeable = 1;
    syslogx(LOG18_DEBUG, "meas_app_set_next_closeable_file(): set to %s", f->fileName);
    return;
  }
}

MeasAppStore_FileInfo_s* meas_app_get_lof_file(const Mblk* blk, const LapOutFraState_t* pos) {
  if (blk == nullptr || pos == nullptr) return nullptr;
  QueueHeld q("meas_app_get_lof_file");
  for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = mas_queue_next(f))
    if (f->measType == blk->measType && same_position(f, pos)) return f;
  return nullptr;
}

MeasAppStore_Stats MeasAppStore_getStats(int measType) {
  return measType >= 0 && measType < MEAS_COUNT ? g_stats[measType] : MeasAppStore_Stats{};
}

// ---- block store data ----------------------------------------------------------------------

int MeasAppStore_initData(MeasAppStore_BlockData* data, uint32_t max_records, uint32_t max_bytes, uint32_t record_len,
                          uint32_t sub_samples, uint32_t c4, uint32_t c2, uint32_t c1) {
  if (data == nullptr) return 1;
  *data = {};
  // A block without a file carries CLOSE_TS_OPEN here, the same value meas_app_close_file puts
  // back when the block leaves.
  data->file_start = CLOSE_TS_OPEN;
  data->frame = MeasFrame_alloc(max_records, max_bytes, record_len, sub_samples);
  if (data->frame == nullptr) {
    syslogx(LOG_ERR, "MeasAppStore_initData():Error: MeasFrame_alloc()");
    return 1;
  }
  // The index translation is needed only for blocks with more than one sub-sample per record;
  // others keep the plain frame.
  if (sub_samples > 1 && MeasFrame_HSL_calc_IndexTranslation(data->frame, c4, c2, c1) != 0) {
    syslogx(LOG_ERR, "MeasAppStore_initData():Error: MeasFrame_HSL_calc_IndexTranslation()");
    (void)MeasFrame_free(data->frame);
    // Cleared so that a later MeasAppStore_deinitData sees no frame instead of freeing it a second
    // time.
    data->frame = nullptr;
    return 1;
  }
  return 0;
}

void MeasAppStore_deinitData(MeasAppStore_BlockData* data) {
  if (data == nullptr || data->frame == nullptr) {
    syslogx(LOG_ERR, "MeasAppStore_deinitData():Error: no valid Frame_ptr");
    return;
  }
  if (MeasFrame_free(data->frame) != 0) {
    syslogx(LOG_ERR, "MeasAppStore_deinitData():Error: MeasFrame_free()");
    return;
  }
  data->frame = nullptr;
}

// ---- frames -------------------------------------------------------------------------------

void mas_store_frame(Mblk* blk) {
  if (blk == nullptr) {
    syslogx(LOG_ERR, "meas_app_store_frame(): Error: pMblk NULL");
    return;
  }
  MeasAppStore_FileInfo_s* f = blk->store.file;
  if (f == nullptr) {
    syslogx(LOG_ERR, "meas_app_store_frame(): Error: aFileInfoPtr NULL");
    return;
  }
  if (blk->blkinfo == nullptr) {
    syslogx(LOG_ERR, "meas_app_store_frame(): Error: pMblk->blkinfo NULL");
    return;
  }
  tsyn_timestamp_t first = 0, last = 0;
  // Recoding comes before MeasFrame_get and also yields the first and last timestamps that
  // accompany the frame to the pretrigger.
  if (MeasFrame_recode_for_V5_V6(blk->store.frame, blk->blkinfo->record_length, &first, &last) != 0) {
    syslogx(LOG_ERR, "meas_app_store_frame(): Error: MeasFrame_recode_V5_V6()");
    return;
  }
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint16_t total = 0, packed = 0;
  if (MeasFrame_get(blk->store.frame, blk->blkinfo->block_number, &bytes, &length, &total, &packed) != 0) {
    syslogx(LOG_ERR, "meas_app_store_frame():Error: MeasFrame_get()");
    return;
  }
  // A frame with nothing in it is no error: a block can leave its file right after its frame was
  // stored. free accepts null, so both cases share this exit.
  if (bytes == nullptr || length == 0) {
    std::free(bytes);
    return;
  }
  // Counted before the check for a virtual file, so the statistics also include frames that are
  // then dropped.
  if (f->measType != MEAS_TYPE_TELE && f->measType < MEAS_COUNT) {
    g_stats[f->measType].uncompressed += total;
    g_stats[f->measType].packed += packed;
  }
  Pretrigger* pt = f->measurement != nullptr ? f->measurement->pretrigger : nullptr;
  // Without a virtual file or pretrigger nobody takes the bytes over, so they are freed here. Past
  // the put below this function no longer touches them.
  if (f->vfIdx < 0 || pt == nullptr) {
    std::free(bytes);
    return;
  }
  meas_app_PreTrigPutMeasFrame(pt, f->vfIdx, bytes, length, first, last);
  f->fileSize += length;
}

// ---- opening ------------------------------------------------------------------------------

namespace {
// open_file → true when the block has a file for a record stamped r at the position.
bool open_file(Mblk* blk, const LapOutFraState_t* pos, tsyn_timestamp_t r) {
  Measurement_t* m = blk->measurement;
  const int measType = blk->measType;
  const tsyn_timestamp_t change = pos->timestamp;
  // Time up to which the event log is flushed at the end. An unknown position change (0 or all
  // ones) falls back to the measurement's first timestamp.
  const tsyn_timestamp_t d = change == 0 || change == CLOSE_TS_OPEN ? m->first_timestamp : change;
  MeasAppStore_FileInfo_s* found = nullptr;
  MeasAppStore_FileInfo_s* candidate = nullptr;
  {
    QueueHeld q("meas_app_open_file");
    bool madeCloseable = false;
    for (MeasAppStore_FileInfo_s* f = mas_queue_first(); f != nullptr; f = mas_queue_next(f)) {
      if (f->measType != measType) continue;
      // The queue runs from oldest to newest, so the first file met of this measurement is its
      // oldest and may be closed.
      if (!madeCloseable) {
        f->closeable = 1;
        madeCloseable = true;
      }
      // A late record may belong before the current position. Say the position began at 5000 and
      // its file is queued behind one started at 1000: a record stamped 4990 goes to the older
      // file, one stamped 5010 to the newer.
      if (same_position(f, pos)) {
        found = f->startTs > r && candidate != nullptr ? candidate : f;
        break;
      }
      if (f->startTs <= r) candidate = f;
    }
    // No file exists for the position yet, but the record is not newer than the change, so it
    // still belongs to the latest file started at or before it. A new file is made only for
    // records past the change, or when there is no candidate.
    if (found == nullptr && candidate != nullptr && change >= r) found = candidate;
    // A file whose status block is requested takes no more data: its close follows at once.
    if (found != nullptr && (found->vfIdx == -1 || found->closeType == MAS_CLOSE_SB_REQUESTED)) {
      syslogx(LOG_DEBUG,
              "meas_app_open_file(): Cancel writing block #%d to file %s, mode.kill 0x%X, file was closed already!!",
              blk->blkinfo != nullptr ? blk->blkinfo->block_number : 0, found->fileName, m->state);
      // The caller stops on false before MeasFrame_put, so this record is not stored.
      return false;
    }
    if (found == nullptr) {
      auto* f = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
      if (f == nullptr) return false;
      if (!get_bcd_time(f->creationTime)) std::memset(f->creationTime, 0, sizeof f->creationTime);
      if (LapOutFra_genFilenameAbsLap(f->fileName, sizeof f->fileName, measType, pos->outing, pos->lap,
                                      pos->fragment, pos->abslap) < 0)
        f->fileName[0] = '\0';
      f->measurement = m;
      f->config = m->configuration;
      f->channels = m->channel_description;
      f->channelsLength = m->channel_description_size > 0 ? static_cast<uint32_t>(m->channel_description_size) : 0;
      f->measType = static_cast<uint8_t>(measType);
      f->outing = pos->outing;
      f->lap = pos->lap;
      f->absLap = pos->abslap;
      f->fragment = pos->fragment;
      f->closeType = MAS_CLOSE_UNDECIDED;
      // Zero sorts before every record, so a file opened without a known position change can still
      // serve as candidate for later searches.
      f->startTs = change == CLOSE_TS_OPEN ? 0 : change;
      f->closeTs = f->closeDeadline = CLOSE_TS_OPEN;
      f->vfIdx = -1;
      // With no older file of the measurement in the queue, the new one is itself the oldest.
      f->closeable = madeCloseable ? 0 : 1;
      // Success is read from vfIdx, which was preset to -1. Until the virtual file exists the info
      // belongs to this function, hence the free on failure.
      meas_app_PreTrigOpenFile(m->pretrigger, f);
      if (f->vfIdx < 0) {
        syslogx(LOG18_WARN, "meas_app_open_file(): failed to open virtual file %s", f->fileName);
        std::free(f);
        return false;
      }
      // Queued only once its virtual file exists, and at the tail, which keeps the oldest-first
      // order that next_to_close and the closeable mark build on.
      lstAdd(&gFileQueue, &f->node);
      if (candidate != nullptr) {
        // The predecessor ends where the new file starts, unless a leaving block has already set
        // its end. The grace of 30000 units (3 s) gives its remaining blocks time to leave on
        // their own before MeasAppStore_checkForFlushIdx makes them.
        if (candidate->closeTs == CLOSE_TS_OPEN) {
          candidate->closeTs = f->startTs;
          candidate->closeDeadline = time_getTimestamp() + MAS_CLOSE_GRACE;
          syslogx(LOG18_WARN, "meas_app_open_file(): close_timestamp set late %s", candidate->fileName);
        } else if (candidate->closeTs != f->startTs) {
          syslogx(LOG18_WARN, "meas_app_open_file(): close_timestamp > init_timestamp [%u > %u] [%s, %s]",
                  candidate->closeTs, f->startTs, candidate->fileName, f->fileName);
        }
      }
      found = f;
    }
    link_block(found, blk);
    blk->store.file = found;
    // Kept in the block so that the close check can compare it with the current position's
    // timestamp without searching the queue.
    blk->store.file_start = found->startTs;
    if (change != found->startTs)
      syslogx(LOG_DEBUG, "meas_app_open_file(): file %s, lof and file init timestamp differ %u / %u", found->fileName,
              change, found->startTs);
  }
  (void)eventLoggerFlushUntil(m->event_logger, d);
  return true;
}
}  // namespace

// ---- storing ------------------------------------------------------------------------------

void meas_app_store_block_close_check_only(Mblk* blk) {
  if (blk == nullptr || blk->store.file == nullptr) return;
  const tsyn_timestamp_t t = LapOutFra_getTimeStamp();
  const tsyn_timestamp_t r = blk->last_timestamp;
  // The position has not changed since this file's start, so the block stays.
  if (t == blk->store.file_start) return;
  // After a change at 5000, a record stamped 4990 still belongs to the old file and 5010 makes the
  // block leave. If the position has since moved on to 9000, the file's own closeTs of 5000 still
  // sends 5010 out.
  if (t >= r && blk->store.file->closeTs >= r) return;
  meas_app_close_file(blk, MAS_REASON_LAPTRIG);
}

void meas_app_store_block(Mblk* blk, const uint8_t* record) {
  if (blk == nullptr || record == nullptr || blk->blkinfo == nullptr || blk->measurement == nullptr) return;
  // Held across check, open and put, so that no other task closes the file between choosing it and
  // storing the record.
  QueueHeld q("meas_app_store_block");
  // Runs before the test for a file: if the block leaves here, store.file is null and this same
  // record opens or joins the next file.
  meas_app_store_block_close_check_only(blk);
  if (blk->store.file == nullptr) {
    LapOutFraState_t pos{};
    LapOutFra_getState(&pos);
    if (!pos.valid || !open_file(blk, &pos, blk->last_timestamp)) return;
  }
  const int rc = MeasFrame_put(blk->store.frame, record, blk->blkinfo->record_length);
  if (rc == 1) syslogx(LOG_ERR, "meas_app_store_block(): Error: MeasFrame_put()");
  else if (rc == 2) mas_store_frame(blk);
}

// ---- closing ------------------------------------------------------------------------------

void meas_app_close_file(Mblk* blk, int reason) {
  if (blk == nullptr || has_no_file(blk)) return;
  QueueHeld q("meas_app_close_file");
  MeasAppStore_FileInfo_s* f = blk->store.file;
  if (f == nullptr) {
    syslogx(LOG_DEBUG, "meas_app_close_file(): InfoPtr 0x%X, FileInfo_ptr 0x%X, #%d, '%s'",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(blk)), 0u,
            blk->blkinfo != nullptr ? blk->blkinfo->block_number : 0, reason_text(reason));
    return;
  }
  Measurement_t* m = blk->measurement;
  // The first block to leave decides the type for the whole file. A forced fragment is used up by
  // it, so the flag does not carry over to the next file.
  if (f->closeType == MAS_CLOSE_UNDECIDED) {
    if (m != nullptr && m->forced_fragment == 1) {
      f->closeType = MAS_CLOSE_FRAGMENT;
      m->forced_fragment = 0;
    } else {
      f->closeType = MAS_CLOSE_OTHER;
    }
  }
  // Likewise set once, by the first leaving block or earlier by open_file; the deadline then
  // bounds the wait for the other blocks.
  if (f->closeTs == CLOSE_TS_OPEN) {
    f->closeTs = LapOutFra_getTimeStamp();
    f->closeDeadline = time_getTimestamp() + MAS_CLOSE_GRACE;
  }
  // Must come before the block is unlinked, because mas_store_frame finds its target through
  // blk->store.file.
  mas_store_frame(blk);
  unlink_block(f, blk);
  blk->store.file = nullptr;
  blk->store.file_start = CLOSE_TS_OPEN;
  // The request may end in the file info being freed, so f must not be used after it.
  if (f->blocks == nullptr) mas_req_sb_and_unlink_file(f, reason);
}

void mas_req_sb_and_unlink_file(MeasAppStore_FileInfo_s* f, int reason) {
  if (f == nullptr) {
    syslogx(LOG_ERR, "meas_app_req_sb_and_unlink_file(): Error NULL file handle");
    return;
  }
  if (f->closeType == MAS_CLOSE_SB_REQUESTED) {
    syslogx(LOG_ERR, "meas_app_req_sb_and_unlink_file(): Error - requesting close file SB second time");
    return;
  }
  if (!f->closeable && !next_to_close(f)) {
    syslogx(LOG_ERR, "meas_app_req_sb_and_unlink_file(): Error - cannot close yet, not oldest (%s)", f->fileName);
    // The reason is stored plus one so that 0 can mean none: a lap trigger (0) becomes 1, a
    // periodic close (1) becomes 2.
    f->deferred = static_cast<uint8_t>(1 + reason);  // asked for again once the older ones are
    return;
  }
  f->closeable = 1;
  f->deferred = 0;
  // The next file of the measurement, whose blocks left while this one still had some: its turn
  // follows. Found before this one's close, which may take it out of the queue.
  MeasAppStore_FileInfo_s* next = mas_queue_next(f);
  while (next != nullptr && next->measType != f->measType) next = mas_queue_next(next);
  // The next file is taken along only if it has no blocks left and was refused before; otherwise
  // its own last block will ask.
  if (next != nullptr && (next->blocks != nullptr || next->deferred == 0)) next = nullptr;
  Measurement_t* m = f->measurement;
  Pretrigger* pt = m != nullptr ? m->pretrigger : nullptr;
  // Reads closeType before it is overwritten below. Only a lap-triggered close that is no fragment
  // gets the end timestamp, stored big-endian, as meta data.
  if (reason == MAS_REASON_LAPTRIG && f->closeType == MAS_CLOSE_OTHER) {
    uint8_t ts[4];
    be_put32(ts, f->closeTs);
    meas_app_PreTrigPutMetaDataVfCopy(pt, f->vfIdx, ts, sizeof ts, HDR_END_TS);
  }
  (void)eventLoggerFlushUntil(m != nullptr ? m->event_logger : nullptr, f->closeTs);
  if (f->closeType == MAS_CLOSE_FRAGMENT) reason = MAS_REASON_PERIOD;
  syslogx(LOG_INFO, "meas_app_close_file(): collecting statusblock for %s, type %s", f->fileName, reason_text(reason));
  // Set before the status block is asked for, so that a second request is refused and
  // next_to_close lets the following file pass.
  f->closeType = MAS_CLOSE_SB_REQUESTED;
  mas_statusblock_close(f, reason);
  // Uses next alone, as f may be gone by now. The chain ends because each step moves towards the
  // queue's tail.
  if (next != nullptr) mas_req_sb_and_unlink_file(next, next->deferred - 1);
}

void MeasAppStore_closeAllFilesFast() {
  // Every block leaves its file before the directories are flushed, so the flush follows the
  // frames written on leaving.
  for (int r = static_cast<int>(MEAS_RASTERS) - 1; r >= 0; r--)
    for (Mblk* b = meas_app_measlist[r]; b != nullptr; b = b->next) meas_app_close_file(b, MAS_REASON_PERIOD);
  meas_app_fsflush(MEAS_TYPE_LOG1);
  meas_app_fsflush(MEAS_TYPE_LOG2);
}

void meas_app_fsflush(int measIdx) {
  if (measIdx >= 0 && measIdx < MEAS_COUNT) meas_app_PreTrigFlushDir(meas[measIdx].pretrigger);
}

void meas_app_fsflush_drive(const char* drive) {
  if (drive == nullptr) return;
  for (int m = 0; m < MEAS_COUNT; m++) {
    const char* target = cfg_meas_getTargetPartition(m);
    const char* copy = cfg_meas_getCopyPartition(m);
    // Several measurements may share a drive, as target or as copy, so the loop goes on after a
    // match.
    if ((target != nullptr && std::strncmp(target, drive, FILE_NAME_MAX) == 0) ||
        (copy != nullptr && std::strncmp(copy, drive, FILE_NAME_MAX) == 0))
      meas_app_fsflush(m);
  }
}
