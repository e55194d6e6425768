// Stopping served lists, keeping their memory until no sampling pass can hold them, and the stop, speed, kill and state requests.
#include "appman.h"
#include "comint.h"
#include "dynkomm_path.h"
#include "kfxcom_be.h"
#include "meas_man_internal.h"
#include "syslog.h"

std::atomic<uint32_t> mm_passes_active[MM_CHAINS];
std::atomic<bool> mm_virtchan_ready{false};
std::atomic<bool> mm_canio_ready{false};

namespace {
// Stopped records waiting for their raster's passes to end, chained through retired_next
// (command task only), so that any number can wait. A record leaves only when a pass count of
// 0 was seen after its unlinking: every pass that could have reached it began before the
// unlinking and has ended since.
meas_man_list_t* g_retired = nullptr;
// Read by the 10 ms raster: records wait; ticks since a reclaim was queued (0: none is).
std::atomic<bool> g_retired_waiting{false};
std::atomic<int> g_reclaim_queued{0};

void finish(meas_man_list_t* rec) {
  if (rec->by_name != 0 && rec->fifo != nullptr)
    (void)dynkomm_fifo_unlink(rec->req_pid, app_pid, rec->fifo_handle);
  else if (rec->close_path)
    dynkomm_closepath(app_pid, rec->fifo, rec->req_pid);
  mm_release(rec);
}

// The sender must be the unit its channel names, and the list one of its own.
meas_man_list_t* own_list_of_sender(const ci_msg_t& msg, const ci_arrival_t* arrival, const char* fname) {
  if (arrival == nullptr || !ci_source_matches_arrival(msg, *arrival)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "%s: PID 0x%02X does not match its channel, ignored", fname, ci_src(msg));
    return nullptr;
  }
  meas_man_list_t* rec = mm_lookup(ci_reply_handle(msg));
  return rec != nullptr && rec->req_pid == ci_src(msg) ? rec : nullptr;
}
} // namespace

void meas_man_reclaim() {
  g_reclaim_queued.store(0);
  for (meas_man_list_t** link = &g_retired; *link != nullptr;) {
    meas_man_list_t* rec = *link;
    if (mm_passes_active[rec->raster_idx].load() == 0) {
      *link = rec->retired_next;
      finish(rec);
    } else {
      link = &rec->retired_next;
    }
  }
  g_retired_waiting.store(g_retired != nullptr);
}

void mm_reclaim_due() {
  if (!g_retired_waiting.load()) return;
  int queued = g_reclaim_queued.load();
  if (queued > 0 && queued < MM_RECLAIM_REQUEUE_TICKS) {
    g_reclaim_queued.store(queued + 1);
    return;
  }
  // A stop with server handle 0 from the unit itself: the command task reclaims and stops nothing.
  ci_msg_t m;
  ci_msg_init(m, app_pid, app_pid, MM_CMD_BREAK, 0, 0);
  ci_set_length(m, 0);
  g_reclaim_queued.store(1); // before the command task can serve it
  if (comint_put_cmd(&m, 1) != 1) g_reclaim_queued.store(0);
}

int meas_man_stop(meas_man_list_t* rec, int keep_path) {
  if (rec == nullptr) return 1;
  if (rec->tag.load() != MM_TAG_SERVING || rec->raster_idx >= MM_CHAINS) return 0;
  std::atomic<meas_man_list_t*>* link = &meas_man_measlist[rec->raster_idx];
  while (link->load() != nullptr && link->load() != rec) link = &link->load()->next;
  if (link->load() != rec) return 0;
  // A pass at the record still finds its successor: the record's own link is left as it is.
  link->store(rec->next.load());
  rec->tag.store(MM_TAG_CREATED);
  meas_man_daq_unlink(rec);
  // The handle goes at once, so that no further request reaches the record.
  mm_forget(rec);
  rec->close_path = keep_path == 0;
  mm_retire(rec);
  return 1;
}

void mm_retire(meas_man_list_t* rec) {
  if (mm_passes_active[rec->raster_idx].load() == 0) {
    finish(rec);
  } else {
    rec->retired_next = g_retired;
    g_retired = rec;
    g_retired_waiting.store(true);
  }
}

void mm_drop(meas_man_list_t* rec) {
  meas_man_daq_unlink(rec);
  mm_forget(rec);
  rec->close_path = false;
  mm_retire(rec);
}

void meas_man_break(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_reclaim();
  if (ci_reply_handle(*msg) == 0) return;
  meas_man_list_t* rec = own_list_of_sender(*msg, arrival, "meas_man_break");
  if (rec != nullptr && meas_man_stop(rec, 0) == 1) return;
  if (arrival == nullptr || !ci_source_matches_arrival(*msg, *arrival)) return;
  (void)mm_send(MM_CMD_PATH_NOTICE, ci_src(*msg), 0, ci_req_handle(*msg), nullptr, 0);
}

void meas_man_speed(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_list_t* rec = own_list_of_sender(*msg, arrival, "meas_man_speed");
  if (rec == nullptr || ci_length(*msg) < MM_OFF_SPEED_DIVISOR + 2 - CI_HEADER_SIZE) return;
  uint16_t divisor = be_get16(msg->bytes + MM_OFF_SPEED_DIVISOR);
  rec->divisor.store(divisor);
  rec->countdown.store(divisor);
}

void meas_man_kill_my_measurements(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_reclaim();
  uint16_t src = ci_src(*msg);
  if (arrival == nullptr || !ci_source_matches_arrival(*msg, *arrival)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "meas_man_kill_my_measurements: PID 0x%02X does not match its channel, ignored", src);
    return;
  }
  for (auto& chain : meas_man_measlist) {
    meas_man_list_t* rec = chain.load();
    while (rec != nullptr) {
      meas_man_list_t* next = rec->next.load();
      if (rec->req_pid == src) {
        if (rec->by_name != 0) (void)magicNumber_deleteMagic(mm_magics, rec->server_handle);  // held
        (void)meas_man_stop(rec, 0);
      }
      rec = next;
    }
  }
}

void meas_man_get_measurement_state(ci_msg_t* msg, const ci_arrival_t*) {
  if (!meas_man_state_ready()) return;
  uint32_t asking = ci_reply_handle(*msg); // the requester's own PID
  bool found = false;
  for (auto& chain : meas_man_measlist)
    for (meas_man_list_t* rec = chain.load(); rec != nullptr && !found; rec = rec->next.load())
      found = rec->req_pid == asking;
  uint32_t req = ci_req_handle(*msg);
  uint16_t dst = ci_src(*msg);
  ci_msg_init(*msg, app_pid, dst, found ? CI_CMD_RETURN_TRUE : CI_CMD_RETURN_FALSE, 0, req);
  ci_set_length(*msg, 0);
  (void)comint_put_cmd(msg, 1);
}

void meas_man_virtChan_registered() { mm_virtchan_ready.store(true); }
void meas_man_CanIO_initialized() { mm_canio_ready.store(true); }
bool meas_man_state_ready() { return mm_virtchan_ready.load() && mm_canio_ready.load(); }
