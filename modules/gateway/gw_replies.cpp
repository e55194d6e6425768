// Answers of the measurement servers to the gateway: create replies, timestamp errors and state answers.
#include <cstring>

#include "appman.h"
#include "comint.h"
#include "dynkomm.h"
#include "gw_internal.h"
#include "kfxcom_be.h"
#include "syslog.h"

namespace {
bool width_code(int32_t w) { return w == -8 || w == -4 || w == -2 || w == -1; }

uint16_t address_count(const gw_mlist_t* ml) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < ml->list_len / 4; i++)
    if (ml->list[i] != 0 && !width_code(ml->list[i])) n++;
  return n;
}

// The receiving FIFO a reply names must be one this unit reads for the list's unit, with room
// for the list's slot.
bool fifo_fits(uint32_t handle, const gw_mlist_t* ml) {
  dynkomm_fifo_t* f = nullptr;
  return handle != 0 && dynkomm_get_fifo(handle, &f) == 1 && f->owner_pid == ml->pid && f->peer_pid == app_pid &&
         f->slot_size >= ml->slot_size;
}

bool from_its_sender(const ci_msg_t& msg, const ci_arrival_t* arrival, const char* fname) {
  if (arrival != nullptr && ci_source_matches_arrival(msg, *arrival)) return true;
  SYSLOGX_LIMITED(GW_LOG19_WARN, "%s: PID 0x%02X does not match its channel, ignored", fname, ci_src(msg));
  return false;
}

void keep_latencies(gw_mlist_t* ml, const ci_msg_t& msg) {
  uint16_t len = ci_length(msg);
  uint16_t given = len > 4 ? static_cast<uint16_t>((len - 4) / 2) : 0;
  uint16_t n = address_count(ml);
  ml->first_latency = len > 4 ? be_get16(msg.bytes + MM_OFF_REPLY_LATENCY) : 0;
  // One big-endian value per address whatever the reply gave, so that every consumer reads the
  // same extent; missing ones read 0.
  std::memset(ml->latencies_be, 0, 2u * n);
  std::memcpy(ml->latencies_be, msg.bytes + MM_OFF_REPLY_LATENCY, 2u * (given < n ? given : n));
  ml->latency_count = given > 0 ? n : 0;
}

// A list the unit serves although no request waits for it (the request timed out, or its list
// was killed and freed) would be sampled for good into a FIFO nobody reads: it is stopped.
void stop_orphan(const ci_msg_t& reply) {
  uint16_t pid = ci_src(reply);
  uint32_t server = ci_req_handle(reply);
  if (server == 0 || pid >= PID_COUNT) return;
  for (const gw_mlist_t* ml = pid_states[pid].lists; ml != nullptr; ml = ml->pid_next)
    if (ml->server_handle == server) return; // a repeated reply of a list that runs
  syslogx(GW_LOG19_INFO, "gw_meascreate_reply: PID 0x%X serves 0x%08x with no request waiting: stopped", pid, server);
  ci_msg_t m;
  ci_msg_init(m, app_pid, pid, MM_CMD_BREAK, 0, server);
  ci_set_length(m, 0);
  (void)comint_put_cmd(&m, 1);
}

void gw_meascreate_reply(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!gw_lock("gw_meascreate_reply(): Error acquiring semaphore %s")) return;
  gw_mlist_t* ml = nullptr;
  bool orphan = false;
  // Only the unit that serves the list answers for it, and only with a whole reply; the request
  // is claimed at once, so that its time-out cannot report it as well.
  if (ci_length(*msg) >= 4 && from_its_sender(*msg, arrival, "gw_meascreate_reply") &&
      gw_request_lock("gw_meascreate_reply(): Error acquiring semaphore %s")) {
    gw_request_t* rq = gw_handle_request(ci_reply_handle(*msg));
    if (rq != nullptr && rq->in_use && !rq->answered && rq->service == GW_SERVICE_CREATE && rq->mlist != nullptr &&
        rq->mlist->pid == ci_src(*msg)) {
      rq->answered = true;
      ml = rq->mlist;
    } else {
      orphan = true;
    }
    gw_request_unlock();
  }
  if (orphan) stop_orphan(*msg);
  if (ml != nullptr) {
    uint32_t fifo = be_get32(msg->bytes + MM_OFF_REPLY_FIFO);
    if (fifo_fits(fifo, ml)) {
      ml->fifo_handle = fifo;
      ml->server_handle = ci_req_handle(*msg);
      if (!ml->in_raster_chain) {
        ml->raster_next = raster_measlists[ml->raster_idx];
        raster_measlists[ml->raster_idx] = ml;
        ml->in_raster_chain = true;
      }
      ml->state = GW_ML_MEAS;
      pid_states[ml->pid].running++;
      keep_latencies(ml, *msg);
      (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_OK, gw_latencies(ml));
    } else {
      ml->state = GW_ML_P_ETRY;
      ml->retries++;
      (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_REFUSED, nullptr);
    }
  }
  if (!gw_unlock()) SYSLOGX_LIMITED(GW_LOG_ERR, "gw_meascreate_reply: failed to give semaphore %s", "gw_mhandle_sem");
}

void timestamp_err(ci_msg_t* msg, const ci_arrival_t* arrival, bool by_name, const char* fname) {
  uint32_t raster = ci_req_handle(*msg);
  uint32_t server = ci_reply_handle(*msg);
  if (raster >= RASTER_IDX_ROWS || server == 0 || !from_its_sender(*msg, arrival, fname)) return;
  if (!gw_lock(by_name ? "gw_meas2_timestamp_err(): Error acquiring semaphore %s"
                       : "gw_meas_timestamp_err(): Error acquiring semaphore %s"))
    return;
  for (gw_mlist_t* ml = raster_measlists[raster]; ml != nullptr; ml = ml->raster_next) {
    if (ml->pid != ci_src(*msg) || ml->server_handle != server || (ml->by_name != 0) != by_name) continue;
    if (ml->state == GW_ML_MEAS || ml->state == GW_ML_MEAS_PN)
      ml->restart = 1;
    else
      SYSLOGX_LIMITED(GW_LOG_ERR, "%s(): got timestamp error while in state %d, ignored", fname,
                      static_cast<int>(ml->state));
    break;
  }
  (void)gw_unlock();
}

void gw_meas_timestamp_err(ci_msg_t* msg, const ci_arrival_t* arrival) {
  timestamp_err(msg, arrival, false, "gw_meas_timestamp_err");
}
void gw_meas2_timestamp_err(ci_msg_t* msg, const ci_arrival_t* arrival) {
  timestamp_err(msg, arrival, true, "gw_meas2_timestamp_err");
}

// The answer to the state request's second form: only the unit itself can say what it measures.
void meas_man_get_measurement_state2_reply(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!from_its_sender(*msg, arrival, "meas_man_get_measurement_state2_reply") ||
      ci_length(*msg) < GW_STATE2_PAYLOAD)
    return;
  gw_meas_state_reply(ci_src(*msg), be_get32(msg->bytes + GW_OFF_STATE2_RESULT));
}

// The reply flag an old-form state request names: the tag plus the PID.
bool set_reply_flag(uint32_t handle, uint16_t value) {
  uint32_t pid = handle & GW_REPLY_FLAG_PID_MASK;
  if ((handle & ~GW_REPLY_FLAG_PID_MASK) != GW_REPLY_FLAG_TAG || pid >= PID_COUNT) return false;
  gw_meas_state_reply(static_cast<uint16_t>(pid), value);
  return true;
}
} // namespace

void gw_reply_ini() {
  (void)ci_register_handler(MM_CMD_CREATE_REPLY, gw_meascreate_reply);
  (void)ci_register_handler(MM_CMD_TIMESTAMP_ERROR, gw_meas_timestamp_err);
  (void)ci_register_handler(GW_CMD_TIMESTAMP_ERROR2, gw_meas2_timestamp_err);
  (void)ci_register_handler(GW_CMD_STATE2_REPLY, meas_man_get_measurement_state2_reply);
  ci_register_reply_flags(set_reply_flag);
}
