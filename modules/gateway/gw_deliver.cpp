// Delivery: every slot of the lists of one raster index handed to the consumers in that raster's task.
#include "errno_text.h"
#include "dynkomm.h"
#include "gw_internal.h"
#include "kfxcom_be.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
// The data-state entry belongs to the consumer that has been with the list longest; nullptr
// when that consumer has none.
gw_mhandle_t* data_state_consumer(gw_mlist_t* ml) {
  gw_mhandle_t* first = nullptr;
  for (gw_mhandle_t* mh = ml->consumers; mh != nullptr; mh = mh->list_next)
    if (!mh->dead) first = mh;
  bool has = first != nullptr && first->client != nullptr && first->client->callbacks != nullptr &&
             first->client->callbacks->entry[GW_SERVICE_DATA_STATE].op != nullptr;
  return has ? first : nullptr;
}

dynkomm_fifo_t* fifo_of(gw_mlist_t* ml) {
  return ml->fifo_handle != 0 ? dynkomm_fifo_ref(&ml->fifo_ref, ml->fifo_handle) : nullptr;
}

void deliver(gw_mlist_t* ml, uint32_t now) {
  // A killed list's stop may be on its way: its FIFO can go at any moment.
  if (ml->killed != 0) return;
  dynkomm_fifo_t* fifo = fifo_of(ml);
  const uint8_t* slot = fifo != nullptr ? dynkomm_read(fifo) : nullptr;
  if (ml->divisor != ml->confirmed_divisor && ml->speed_pending == 0 && pid_states[ml->pid].state != PID_OFFLINE) {
    SYSLOGX_LIMITED(GW_LOG19_INFO, "gw_raster: PID 0x%X correcting divisor to %d, 0x%08x, ras=%u, to=%u/%u (%u)",
                    ml->pid, ml->divisor, ml->server_handle, ml->raster_idx, ml->no_data_countdown, ml->timeout,
                    ml->confirmed_divisor);
    (void)gw_list_speed_internal(ml, ml->divisor);
  }
  bool had_slot = slot != nullptr;
  bool ahead = false;
  const uint16_t pid = ml->pid;
  while (slot != nullptr) {
    // Offline data stamped well ahead of this unit's time would stall every later sample.
    if ((ml->type & MM_TYPE_OFFLINE_DATA) != 0 &&
        static_cast<int32_t>(be_get32(slot) - now) > static_cast<int32_t>(GW_FUTURE_SLOT_LIMIT)) {
      ahead = true;
    } else {
      gw_mhandle_t* first = ml->no_data != 0 ? data_state_consumer(ml) : nullptr;
      if (first != nullptr) {
        (void)gw_call_one(first, GW_SERVICE_DATA_STATE, GW_CODE_OK, &pid);
        ml->no_data = 0;
      }
      ml->no_data_countdown = ml->timeout;
      int took = gw_call_all(ml, GW_SERVICE_DATA, GW_CODE_OK, slot);
      if (took == 0) break; // offered again at the next tick, before any later slot
      if ((ml->type & MM_TYPE_OFFLINE_FIFO) != 0)
        gw_delivered_offline[pid].fetch_add(1, std::memory_order_relaxed);
      else
        gw_delivered_online[pid].fetch_add(1, std::memory_order_relaxed);
      if (ml->killed != 0) return; // killed by its callback: the FIFO is not touched again
    }
    dynkomm_readdone(fifo);
    slot = dynkomm_read(fifo);
  }
  if (ahead) ml->restart = 1;
  if (had_slot) return;
  if (ml->no_data_countdown == 1) {
    gw_mhandle_t* first = data_state_consumer(ml);
    if (first != nullptr && ml->no_data == 0) {
      (void)gw_call_one(first, GW_SERVICE_DATA_STATE, GW_CODE_NO_DATA, &pid);
      ml->no_data = 1;
    }
    (void)gw_call_all(ml, GW_SERVICE_DATA, GW_CODE_NO_DATA, nullptr);
    gw_no_data_reports[pid].fetch_add(1, std::memory_order_relaxed);
    ml->no_data_countdown = ml->timeout;
  }
  if (ml->no_data_countdown > 1 && ml->divisor != 0) ml->no_data_countdown--;
}
} // namespace

void gw_raster(int r) {
  if (r < 0 || r >= RASTER_IDX_ROWS) return;
  // A stopping gateway touches no FIFO: the units it asks to stop release theirs meanwhile.
  if (gateway_stop.load(std::memory_order_acquire)) return;
  if (!gw_lock("gw_raster(): Error acquiring semaphore %s")) return;
  uint32_t now = time_getTimestamp();
  for (gw_mlist_t* ml = raster_measlists[r]; ml != nullptr; ml = ml->raster_next) {
    if (gateway_stop.load(std::memory_order_acquire)) break;
    if (ml->state == GW_ML_OFF_ETRY) {
      (void)gw_call_all(ml, GW_SERVICE_DATA, GW_CODE_NOT_CONNECTED, nullptr);
      ml->state = GW_ML_OFF_ERR;
      continue;
    }
    if ((ml->state != GW_ML_MEAS && ml->state != GW_ML_MEAS_PN) || ml->restart != 0) continue;
    deliver(ml, now);
  }
  if (!gw_unlock()) SYSLOGX_LIMITED(GW_LOG_ERR, "gw_raster: failed to give semaphore.");
}
