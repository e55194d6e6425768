// Sampling passes of the served lists, the timestamp error, and the synchronisation gate of offline lists.
#include "appman.h"
#include "error_mgr.h"
#include "kfxcom_be.h"
#include "meas_man_internal.h"
#include "sem.h"
#include "syslog.h"
#include "tsyn.h"

std::atomic<bool> meas_man_copy_offline_data{false};
std::atomic<bool> meas_man_offline_data_requested{false};
std::atomic<int> mm_error_grace{0};
std::atomic<uint32_t> data_loss_cnt[MM_CHAINS];
std::atomic<uint32_t> measblock_stopped[MM_CHAINS];

namespace {
// Gate state: 10 ms raster only.
int g_on_sync_delay = MM_GATE_ON_SYNC_DELAY;
int g_on_sync_hold = 0;
bool g_error_set = false;
uint32_t g_calls = 0;
uint32_t g_loss_reported = 0;
uint32_t g_stopped_reported = 0;
uint32_t g_stopped_second_before = 0;
std::atomic<uint32_t> g_loss_last_sum{0};
// Serialises the passes of the shared raster (priority inheritance: both callers are rasters).
SEM_ID g_shared_pass_lock = nullptr;

void sample(meas_man_list_t* rec, int r, uint32_t t) {
  uint8_t* slot = dynkomm_write(rec->fifo);
  if (slot == nullptr) {
    data_loss_cnt[r].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  be_put32(slot, t);
  // The runs were made from the checked list with its handles: the values in list order.
  (void)seramMeasCopyRuns_bigEndian(slot + MM_SLOT_TIMESTAMP, rec->runs, rec->run_count, rec->handles);
  dynkomm_writedone(rec->fifo);
}

void timestamp_error(const meas_man_list_t* rec) {
  const uint16_t code = rec->by_name != 0 ? MM2_CMD_TIMESTAMP_ERROR : MM_CMD_TIMESTAMP_ERROR;
  (void)mm_send(code, rec->req_pid, rec->raster_idx, rec->server_handle, nullptr, 0);
}

// Offline data must not run backwards; differences are taken modulo 2^32 like every timestamp.
bool not_backwards(const meas_man_list_t* rec, uint32_t now) {
  return !rec->has_last_ts || static_cast<int32_t>(now - rec->last_ts) >= 0;
}

// One pass over the chain of r. The chain's links are read seq_cst, as is the pass count: a
// pass counted after the command task saw the count at 0 cannot reach a record unlinked before.
void pass(int r, uint32_t t) {
  uint32_t now = time_getTimestamp();
  meas_man_list_t* rec = meas_man_measlist[r].load();
  if (rec != nullptr) {
    if (t == 0 && (rec->type & MM_TYPE_KEEP_TIMESTAMP) == 0) t = now;
    bool gate = meas_man_copy_offline_data.load(std::memory_order_relaxed);
    uint32_t stopped = 0;
    for (; rec != nullptr; rec = rec->next.load()) {
      bool is_stopped = rec->stopped.load(std::memory_order_relaxed) != 0;
      stopped += is_stopped;
      uint16_t cd = rec->countdown.load(std::memory_order_relaxed);
      if (cd != 1) {
        rec->countdown.store(cd == 0 ? rec->divisor.load(std::memory_order_relaxed) : cd - 1,
                             std::memory_order_relaxed);
        continue;
      }
      if ((rec->type & MM_TYPE_OFFLINE_DATA) == 0) {
        sample(rec, r, t);
      } else if (!gate || is_stopped) {
        continue; // stays due: sampled on the first tick the gate opens
      } else if (not_backwards(rec, now)) {
        rec->last_ts = now;
        rec->has_last_ts = true;
        sample(rec, r, t);
      } else {
        rec->stopped.store(1, std::memory_order_relaxed);
        timestamp_error(rec);
      }
      rec->countdown.store(rec->divisor.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    measblock_stopped[r].store(stopped, std::memory_order_relaxed);
  }
}
} // namespace

bool mm_copy_lock_ini() {
  if (g_shared_pass_lock == nullptr) g_shared_pass_lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return g_shared_pass_lock != nullptr;
}

void meas_man_copy(int r, uint32_t t) {
  if (r < 0 || r >= MM_CHAINS || r == RDAQ) return;
  // Without its lock the shared raster is not sampled at all: two producers on one FIFO
  // would hand out the same slot twice.
  bool shared = r == MM_SHARED_RASTER;
  if (shared && (g_shared_pass_lock == nullptr || semTake(g_shared_pass_lock, WAIT_FOREVER) != OK)) return;
  mm_passes_active[r].fetch_add(1);
  pass(r, t);
  mm_passes_active[r].fetch_sub(1);
  if (shared) (void)semGive(g_shared_pass_lock);
}

void mm_gate_reset() {
  meas_man_copy_offline_data.store(false);
  meas_man_offline_data_requested.store(false);
  mm_error_grace.store(0);
  g_on_sync_delay = MM_GATE_ON_SYNC_DELAY;
  g_on_sync_hold = 0;
  g_error_set = false;
  g_calls = 0;
  g_loss_reported = 0;
  g_stopped_reported = 0;
  g_stopped_second_before = 0;
  g_loss_last_sum.store(0);
  for (auto& c : data_loss_cnt) c.store(0);
  for (auto& c : measblock_stopped) c.store(0);
}

void meas_man_10ms() {
  mm_reclaim_due();
  if (mm_error_grace.load() > 0) mm_error_grace.fetch_sub(1);
  if (time_getSyncState() == TSYN_FULL_SYNC) {
    if (g_error_set) {
      (void)error_mgr_clear(GW_ERR_PATH_SYNC);
      syslogx(GW_LOG_INFO, "meas_man_10ms: clr ERROR_MGR_ERR_TYPE_SYNC_ERROR");
      g_error_set = false;
    }
    if (g_on_sync_delay <= 0) {
      meas_man_copy_offline_data.store(true);
    } else {
      if (g_on_sync_delay == MM_GATE_ON_SYNC_DELAY) syslogx(GW_LOG_INFO, "meas_man_10ms: reached TIMESERVER_STATE_FULL_SYNC");
      g_on_sync_delay--;
    }
    g_on_sync_hold = MM_GATE_HOLD;
  } else {
    if (g_on_sync_hold > 0) g_on_sync_hold--;
    if (g_on_sync_hold == 0) {
      g_on_sync_delay = MM_GATE_ON_SYNC_DELAY;
      meas_man_copy_offline_data.store(false);
      if (mm_error_grace.load() == 0 && !g_error_set && meas_man_offline_data_requested.load()) {
        (void)error_mgr_set(GW_ERR_PATH_SYNC, GW_ERR_TYPE_LOGGING_SYNC, 1);
        syslogx(GW_LOG_INFO, "meas_man_10ms: set ERROR_MGR_ERR_TYPE_SYNC_ERROR");
        g_error_set = true;
      }
    }
  }
  if (++g_calls % MM_STATS_EVERY != 0) return;
  uint32_t loss = 0, stopped = 0;
  for (int r = 0; r < MM_CHAINS; r++) {
    loss += data_loss_cnt[r].load(std::memory_order_relaxed);
    stopped += measblock_stopped[r].load(std::memory_order_relaxed);
  }
  if (loss != g_loss_reported) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_10ms(): data loss update: loss count :%d", static_cast<int>(loss));
    g_loss_reported = loss;
    g_loss_last_sum.store(loss);
  }
  if (stopped != g_stopped_reported && stopped == g_stopped_second_before) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_10ms(): stopped measbocks found:%d", static_cast<int>(stopped));
    g_stopped_reported = stopped;
  }
  g_stopped_second_before = stopped;
}

bool meas_man_copy_offline_data_enabled() { return meas_man_copy_offline_data.load(); }
uint32_t meas_man_get_data_loss_cnt() { return g_loss_last_sum.load(); }
