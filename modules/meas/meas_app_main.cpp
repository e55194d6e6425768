// The recording state machine and the drain of the data FIFOs: the requests carried out in the recording raster.
#include "meas_app_main.h"

#include "lapoutfra.h"
#include "meas_app.h"
#include "meas_app_flags.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_drives.h"
#include "meas_fifo_cond.h"
#include "meas_fifo_data.h"
#include "meas_remote.h"
#include "raster.h"
#include "rtos.h"
#include "sblk.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
constexpr int LOG_INFO = 150;
constexpr int LOG19_NOTICE = 158;
constexpr int LOG_WARN = 148;
constexpr uint32_t DESTROY_WAIT_MAX = 100000;  // 10 s in timestamp units
constexpr uint32_t TIME_SYNC_FULL = 2;  // sync states above this are full synchronisation
constexpr int MAX_BLOCKS_PER_LIST = 254;

// One record of any data FIFO: its timestamp and up to FIFO_DATA_CHANNELS channels of 4 bytes.
constexpr size_t RECORD_BYTES = MEAS_TIMESTAMP_BYTES + 4 * FIFO_DATA_CHANNELS;
static_assert(RECORD_BYTES >= MEAS_FIFO_RECORD_BYTES);
uint8_t g_record[RECORD_BYTES];

// Written and read by the recording raster only, except g_ts_valid (any task asks the start condition).
tsyn_timestamp_t g_prev_ts = 0;
tsyn_timestamp_t g_destroy_since = 0;
bool g_destroy_waiting = false;
std::atomic<bool> g_ts_valid{false};
int g_stopstart = MEAS_STOPSTART_IDLE;
bool g_stopstart_trigger = false;
// The position a stopped run recorded into: its file may still be closing under another name, so
// the next start cannot tell from the drive that the name is taken.
LapOutFraState_t g_recorded_pos{};
bool g_recorded = false;

bool is_lap_list(uint32_t list) { return list == RLAP || list == RLAP_SB; }

bool writes_to_drive(int t) {
  const cfg_meas_t* c = cfg_meas_getCfgPartition(t);
  return c != nullptr && c->kind != 1 && c->kind != 5 && c->target[0] != 0;
}

// Step 1: the time base, a reset of it while recording.
void take_timestamp() {
  const tsyn_timestamp_t now = time_getTimestamp();
  fifo_data_set_curr_ts(now);
  fifo_cond_set_curr_ts(now);
  if (g_ts_valid.load() && now < g_prev_ts) {
    syslogx(LOG19_NOTICE, "meas_app_main(): timestamp reset detected: restarting measurement");
    // Nothing records while stopped: a restart would only start what was not asked for.
    if (meas_app_running) {
      g_stopstart_trigger = true;
      fifo_data_time_resync(true);
    }
  }
  const bool sync = time_getSyncState() > TIME_SYNC_FULL;
  if (sync) g_prev_ts = now;
  g_ts_valid.store(sync);
}

// Step 2: stop, wait until every request is done, position back to lap 0 / outing 0, start.
void stop_start_sequence() {
  if (meas_app_get_flags() & MEAS_FLAG_REQUESTS) return;
  switch (g_stopstart) {
    case MEAS_STOPSTART_STOP:
      if (meas_app_get_remotestop_active()) {
        g_stopstart = MEAS_STOPSTART_IDLE;
        LapOutFra_initLapOutCnt(0, 0);
      } else {
        meas_app_stopreq = 1;
        g_stopstart = MEAS_STOPSTART_RESTART;
      }
      break;
    case MEAS_STOPSTART_RESTART:
      LapOutFra_initLapOutCnt(0, 0);
      fifo_data_time_resync(false);
      meas_app_startreq = 1;
      g_stopstart = MEAS_STOPSTART_IDLE;
      break;
    default:
      if (g_stopstart_trigger) {
        g_stopstart_trigger = false;
        g_stopstart = MEAS_STOPSTART_STOP;
      }
      break;
  }
}

void start_measurement() {
  syslogx(LOG19_NOTICE, "Start new measurement");
  for (int t = 0; t < MEAS_TYPES; t++)
    if ((meas[t].condition_state & MEAS_COND_CREATED) && writes_to_drive(t))
      (void)MeasAppStore_driveCheckDirectoryFlags(cfg_meas_getTargetPartition(t));
  // A start after a stop at the same position would name its file as the stopped run's, which
  // stays as it is: the position moves on to the next fragment, or at least to a free name.
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  const bool same = g_recorded && pos.valid && pos.lap == g_recorded_pos.lap && pos.outing == g_recorded_pos.outing &&
                    pos.abslap == g_recorded_pos.abslap && pos.fragment == g_recorded_pos.fragment;
  if (same) LapOutFra_setFragmentTrig(time_getTimestamp());
  else if (pos.valid) LapOutFra_initLapOutCnt(pos.lap, pos.outing);
  g_recorded = false;
  meas_app_clearsegmentation();
  meas_app_measstart();
  syslogx(LOG19_NOTICE, "New measurement started");
  meas_app_startreq = 0;
  meas_app_running = 1;
}

// Step 10: a fragment due by size or age in the first logging's store (else the second's).
void check_segmentation() {
  Measurement_t& first = meas[MEAS_TYPE_LOG1];
  Measurement_t& second = meas[MEAS_TYPE_LOG2];
  const int due = first.pretrigger != nullptr ? meas_app_PreTrigCheckFragment(first.pretrigger)
                                              : meas_app_PreTrigCheckFragment(second.pretrigger);
  if (due == 0) return;
  meas_app_setForcedFrag(MEAS_TYPE_LOG1);
  meas_app_setForcedFrag(MEAS_TYPE_LOG2);
  meas_app_clearsegmentation();
  LapOutFra_setFragmentTrig(time_getTimestamp());
  if (due == 1)
    syslogx(LOG19_NOTICE, "meas_app: Fragmentation because of size (%d kbytes)", FILEFRAGMENTATION_SIZE * 1024);
  else
    syslogx(LOG19_NOTICE, "meas_app: Fragmentation because of time (%d s)", static_cast<int>(FILEFRAGMENTATION_TIME));
}

// The data locks of every created measurement, held while a raster list is walked.
class ListLocks {
public:
  ListLocks() {
    for (int t = 0; t < MEAS_TYPES; t++) {
      SEM_ID s = meas[t].lockDataSem;
      taken_[t] = s != nullptr && semTake(s, WAIT_FOREVER) == OK ? s : nullptr;
    }
  }
  ~ListLocks() {
    for (int t = MEAS_TYPES - 1; t >= 0; t--)
      if (taken_[t] != nullptr) (void)semGive(taken_[t]);
  }
  ListLocks(const ListLocks&) = delete;
  ListLocks& operator=(const ListLocks&) = delete;

private:
  SEM_ID taken_[MEAS_TYPES]{};
};

// The records of one block; → the last result of fifo_data_get, or 1 when a fast stop ended it.
int drain_block(Mblk* b, uint32_t list) {
  Measurement_t* m = b->measurement;
  // A stopping measurement writes what it still holds for the data delay before its block goes.
  const bool hold = !is_lap_list(list) && !(m->state & MEAS_STATE_STOP_REQ);
  for (;;) {
    tsyn_timestamp_t ts = 0;
    const int rc = fifo_data_get(b->data_fifo, g_record, hold, &ts);
    if (rc <= 0) return rc;
    if (meas_app_faststopreq) return 1;
    b->last_timestamp = ts;
    if (m->first_timestamp == 0) {
      m->first_timestamp = ts;
      syslogx(LOG_INFO, "meas_app_saveblock(): starting measurement m0%d with timestamp: %d", b->measType + 1,
              static_cast<int>(ts));
    }
    if (b->blkinfo->raster == RLAP_SB) {
      sb_store_block_dyn(b, g_record);
    } else {
      meas_app_store_block(b, g_record);
      m->records_stored++;
    }
  }
}

// destroy_may_go → true once what the stop handed to the store is written (status blocks, closes,
// every writer's queue), or after DESTROY_WAIT_MAX: taking the store down stops its writers,
// and what they had not written yet would be lost, the files cut short of their status blocks.
bool destroy_may_go() {
  if (meas_app_PreTrigIsOfflineDataFlushed()) {
    g_destroy_waiting = false;
    return true;
  }
  const tsyn_timestamp_t now = time_getTimestamp();
  if (!g_destroy_waiting) {
    g_destroy_waiting = true;
    g_destroy_since = now;
    syslogx(LOG19_NOTICE, "meas_app_main(): destroy waits until the stopped measurement's files are written");
    return false;
  }
  if (now - g_destroy_since < DESTROY_WAIT_MAX) return false;
  g_destroy_waiting = false;
  syslogx(LOG_WARN, "meas_app_main(): files not written within %u ms, destroying the measurement anyway",
          DESTROY_WAIT_MAX / 10);
  return true;
}

// Called before a stop: remembers the position when the run stored a record.
void note_recorded_position() {
  if (meas[MEAS_TYPE_LOG1].first_timestamp == 0 && meas[MEAS_TYPE_LOG2].first_timestamp == 0) return;
  LapOutFra_getState(&g_recorded_pos);
  g_recorded = true;
}
}  // namespace

uint32_t meas_app_get_flags() { return rctrl_flags(); }

bool meas_app_startreq_condition() {
  return meas_app_startreq != 0 && LapOutFra_isValid() != 0 && g_ts_valid.load();
}

void meas_app_setForcedFrag(int measType) {
  if (measType >= 0 && measType < MEAS_TYPES) meas[measType].forced_fragment = 1;
}

void meas_app_clearsegmentation() {
  meas_app_PreTrigTriggerFragment(meas[MEAS_TYPE_LOG1].pretrigger);
  meas_app_PreTrigTriggerFragment(meas[MEAS_TYPE_LOG2].pretrigger);
}

void meas_app_stopstart_reset() {
  g_stopstart = MEAS_STOPSTART_IDLE;
  g_stopstart_trigger = false;
  g_recorded = false;
}

int meas_app_stopstart_state() { return g_stopstart; }

void meas_app_main() {
  take_timestamp();
  stop_start_sequence();
  if (meas_app_stopreq) {
    syslogx(LOG19_NOTICE, "Stopping measurement");
    note_recorded_position();
    meas_app_measstop(1);
    syslogx(LOG19_NOTICE, "Measurement stopped, meas_app_get_flags %03X", meas_app_get_flags());
    meas_app_stopreq = 0;
    meas_app_running = 0;
  }
  if (meas_app_destroyreq && !meas_app_stopreq && !meas_app_blkstopreq && destroy_may_go()) {
    note_recorded_position();
    meas_app_measstop(0);
    meas_app_measdestroy();
  }
  if (meas_app_reinitreq && meas_app_DisksReady() == 0) {
    syslogx(LOG19_NOTICE, "Init new measurement");
    meas_app_measinit();
    syslogx(LOG19_NOTICE, "New measurement initialized");
    meas_app_reinitreq = 0;
    meas_app_hstinitreq = 1;
  }
  if (meas_app_hstinitreq) {
    meas_app_hstinitreq = 0;
    meas_app_startreq = 1;
  }
  if (meas_app_startreq_condition()) start_measurement();
  meas_app_refresh_channels();
  meas_cnt_update();
  check_segmentation();
}

void meas_app_saveblock(uint32_t list) {
  if (meas_app_faststopreq) {
    (void)meas_app_fastmeasstop();
    return;
  }
  if (!LapOutFra_isValid() || powerdown || list >= MEAS_RASTERS) return;
  // A start answer links blocks in under its measurement's lock: the list holds still meanwhile.
  ListLocks locks;
  int n = 0;
  for (Mblk* b = meas_app_measlist[list]; b != nullptr;) {
    Mblk* next = b->next;  // a stopped block leaves the list
    if (++n > MAX_BLOCKS_PER_LIST) break;
    if (b->data_fifo == MBLK_NO_DATA_FIFO) {
      b = next;
      continue;
    }
    const int rc = drain_block(b, list);
    if (rc == 1) return;  // fast stop: the next call closes every file
    Measurement_t* m = b->measurement;
    if (rc == MF_ERR_WAIT && b->gating_cond != 0) {
      meas_app_store_block_close_check_only(b);
    } else if (m->state & MEAS_STATE_STOP_REQ) {
      const bool lapHeld = (b->kind & MBLK_KIND_SB) && (b->lap_state & 0x02);
      if (!lapHeld) (void)meas_app_blockstop(b);
    }
    b = next;
  }
}

int meas_app_get_meas_state_sb() { return meas[MEAS_TYPE_LOG1].condition_state & MEAS_COND_CREATED; }

uint32_t meas_app_get_sbblkcnt(int measType) {
  return measType >= 0 && measType < MEAS_TYPES ? meas[measType].sb_blocks : 0;
}

uint32_t meas_app_get_lrblkcnt(int measType) {
  return measType >= 0 && measType < MEAS_TYPES ? meas[measType].lap_blocks : 0;
}
