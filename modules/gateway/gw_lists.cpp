// Consumers and their lists: connecting, registering with sharing of equal small lists, starting, speed, killing.
#include <cstring>
#include <new>

#include "appman.h"
#include "bc2.h"
#include "comint.h"
#include "gw_internal.h"
#include "kfxcom_be.h"
#include "syslog.h"

namespace {
// Keeps the consumer side of the gateway's lists: a client gets one handle per list, while equal
// non-private lists on one PID share a single record. Setting up and starting send nothing
// themselves; the monitoring tick finds the waiting list and calls gw_start_list_internal. Killing
// takes a consumer off both chains, and the last one to leave queues the stop; the list stays
// chained until the tick has run down its delay and calls gw_kill_list_internal. Callbacks run
// with gw_mhandle_sem held and can come back into these functions, so linked records go to
// gw_defer_free instead of being deleted on the spot.
uint16_t words_of(uint16_t list_len) { return static_cast<uint16_t>((list_len + 3u) / 4u); }

// Killed lists stay in the PID chain until their delay is over, so killed and consumer_count keep
// a newcomer off a list that is going away. The divisor can be compared like a fixed property
// because gw_list_speed_internal refuses to change it on a list that isn't private.
bool shareable(const gw_mlist_t* ml, const int32_t* list, uint16_t list_len, uint16_t raster_idx, uint16_t type,
               uint16_t divisor, uint16_t slot_count, uint16_t slot_size, uint32_t timeout) {
  return ml->list_len == list_len && ml->raster_idx == raster_idx && ml->type == type && ml->divisor == divisor &&
         ml->slot_count == slot_count && ml->slot_size == slot_size && ml->timeout == timeout &&
         ml->slot_size <= GW_SHARE_SLOT_MAX && ml->is_private == 0 && ml->killed == 0 && ml->consumer_count > 0 &&
         std::memcmp(ml->list, list, words_of(list_len) * sizeof(int32_t)) == 0;
}

void link_consumer(gw_mlist_t* ml, gw_mhandle_t* mh, gw_client_t* client) {
  mh->mlist = ml;
  mh->client = client;
  mh->list_next = ml->consumers;
  ml->consumers = mh;
  ml->consumer_count++;
  mh->client_next = client->handles;
  client->handles = mh;
}

// Leaves the record's own list_next, client_next, mlist and client as they are. A walk standing on
// it can still go on and kill_locked can still reach the client's stop entry, so the record has to
// outlive this call.
void unlink_consumer(gw_mhandle_t* mh) {
  for (gw_mhandle_t** p = &mh->mlist->consumers; *p != nullptr; p = &(*p)->list_next)
    if (*p == mh) {
      *p = mh->list_next;
      break;
    }
  for (gw_mhandle_t** p = &mh->client->handles; *p != nullptr; p = &(*p)->client_next)
    if (*p == mh) {
      *p = mh->client_next;
      break;
    }
  if (mh->mlist->consumer_count > 0) mh->mlist->consumer_count--;
}

// Returns nullptr with nothing left allocated when any of the three allocations fails. Both arrays
// start zeroed, so with a length of 6 the two bytes behind the copied data in the second word are
// 0.
gw_mlist_t* new_mlist(const int32_t* list, uint16_t list_len) {
  auto* ml = new (std::nothrow) gw_mlist_t{};
  if (ml == nullptr) return nullptr;
  uint16_t words = words_of(list_len);
  ml->list = new (std::nothrow) int32_t[words > 0 ? words : 1]();
  ml->latencies_be = new (std::nothrow) uint8_t[2 * (words > 0 ? words : 1)]();
  if (ml->list == nullptr || ml->latencies_be == nullptr) {
    delete[] ml->list;
    delete[] ml->latencies_be;
    delete ml;
    return nullptr;
  }
  std::memcpy(ml->list, list, list_len);
  return ml;
}

void free_mlist_now(gw_mlist_t* ml) {
  delete[] ml->list;
  delete[] ml->latencies_be;
  delete ml;
}

// kill_locked → as gw_kill_list, for a resolved handle under the lock.
int kill_locked(gw_mhandle_t* mh) {
  // The handle goes first, so a stop callback that kills the same handle again finds nothing.
  gw_delete_handle(mh->handle, true);
  gw_mlist_t* ml = mh->mlist;
  if (ml == nullptr || ml->killed != 0) return 0;
  unlink_consumer(mh);
  (void)gw_call_one(mh, GW_SERVICE_STOP, GW_CODE_OK, nullptr);
  // Set only after the stop entry was called, as gw_call_one passes over dead consumers.
  mh->dead = true;
  gw_defer_free(mh);
  // With three consumers, successive kills return 2, 1 and 1. The last 1 comes from the end of the
  // function, where the list itself is killed, so a result of 1 doesn't tell the two cases apart.
  if (ml->consumer_count > 0) return static_cast<int>(ml->consumer_count);
  // A data callback may kill its own list while delivery reads the list's FIFO further out.
  ml->killed = 1;
  gw_defer_stop(ml);
  return 1;
}
} // namespace

uint16_t gw_getslotnum(int r) { return r >= 0 && r < RASTER_IDX_ROWS ? GW_SLOTS_BY_RASTER[r] : GW_SLOTS_OTHER; }

gw_client_t* gw_connect(const gw_callbacks_t* callbacks) {
  if (callbacks == nullptr) {
    syslogx(GW_LOG_ERR, "gw_connect() callback_list NULL");
    return nullptr;
  }
  auto* c = new (std::nothrow) gw_client_t{};
  // Only the pointer is kept, so the table has to stay valid until gw_disconnect clears it.
  if (c != nullptr) c->callbacks = callbacks;
  return c;
}

// Returns the new handle, or 0 on bad arguments, a failed lock, no memory or no free handle. A new
// list rests in GW_ML_CFG, which the monitoring tick doesn't request, until gw_start_list moves it
// on.
uint32_t gw_setup_list(gw_client_t* client, const int32_t* list, void* user, uint16_t list_len, uint16_t raster_idx,
                       uint16_t pid, uint16_t is_private, uint16_t type, uint16_t divisor, uint16_t slot_count,
                       uint16_t slot_size, uint32_t timeout) {
  if (client == nullptr || list == nullptr || pid >= PID_COUNT || raster_idx >= RASTER_IDX_ROWS) return 0;
  auto* mh = new (std::nothrow) gw_mhandle_t{};
  if (mh == nullptr) {
    syslogx(GW_LOG_ERR, "gw_setup_list: alloc mhandle_p failed ");
    return 0;
  }
  mh->user = user;
  if (!gw_lock("gw_setup_list(): Error acquiring semaphore %s")) {
    delete mh;
    return 0;
  }
  gw_mlist_t* shared = nullptr;
  if (is_private == 0)
    for (gw_mlist_t* ml = pid_states[pid].lists; ml != nullptr && shared == nullptr; ml = ml->pid_next)
      if (shareable(ml, list, list_len, raster_idx, type, divisor, slot_count, slot_size, timeout)) shared = ml;
  uint32_t result = 0;
  if (shared != nullptr) {
    link_consumer(shared, mh, client);
    mh->handle = gw_issue_handle(mh, false);
    if (mh->handle == 0) {
      syslogx(GW_LOG_ERR, "gw_setup_list: gw_get_magic failed @ NOT_STOPPABLE PID %X FIFO %u, raster %u, type %u", pid,
              shared->fifo_handle, raster_idx, type);
      // The consumer is already linked here, so it is unlinked and freed at the outermost give. In
      // the failures further down nothing refers to the record yet and it is deleted directly.
      unlink_consumer(mh);
      mh->dead = true;
      gw_defer_free(mh);
    } else {
      result = mh->handle;
      // The list is already running, so the newcomer gets the positive create result and the
      // latencies here, before the caller has received the handle.
      if (shared->state == GW_ML_MEAS || shared->state == GW_ML_MEAS_PN)
        (void)gw_call_one(mh, GW_SERVICE_CREATE, GW_CODE_OK, gw_latencies(shared));
    }
    (void)gw_unlock();
    return result;
  }
  gw_mlist_t* ml = new_mlist(list, list_len);
  if (ml == nullptr) {
    syslogx(GW_LOG_ERR, "gw_setup_list: get mlist_p failed @ STOPPABLE ");
    delete mh;
    (void)gw_unlock();
    return 0;
  }
  ml->raster_idx = raster_idx;
  ml->pid = pid;
  ml->list_len = list_len;
  ml->divisor = divisor;
  // Equal from the start, so on_meas sees no speed change to repeat until a new divisor is asked
  // for.
  ml->confirmed_divisor = divisor;
  ml->slot_count = slot_count;
  ml->type = type;
  ml->slot_size = slot_size;
  ml->timeout = timeout;
  ml->no_data_countdown = timeout;
  ml->is_private = is_private != 0 ? 1 : 0;
  ml->kill_delay = GW_KILL_DELAY_MS;
  ml->state = GW_ML_CFG;
  mh->handle = gw_issue_handle(mh, false);
  if (mh->handle == 0) {
    syslogx(GW_LOG_ERR, "gw_setup_list: gw_get_magic failed @ STOPPABLE PID %X FIFO %u, raster %u, type %u", pid, 0u,
            raster_idx, type);
    free_mlist_now(ml);
    delete mh;
    (void)gw_unlock();
    return 0;
  }
  link_consumer(ml, mh, client);
  ml->pid_next = pid_states[pid].lists;
  pid_states[pid].lists = ml;
  result = mh->handle;
  (void)gw_unlock();
  return result;
}

void gw_start_list(uint32_t handle) {
  if (!gw_lock("gw_start_list(): Error acquiring semaphore %s")) return;
  gw_mhandle_t* mh = gw_handle_mhandle(handle);
  gw_mlist_t* ml = mh != nullptr ? mh->mlist : nullptr;
  // The range takes in the waiting, requested and measuring states. Lists in GW_ML_CFG or one of
  // the two GW_ML_OFF states get past this and the next test and are requested from scratch.
  if (ml == nullptr || (ml->state >= GW_ML_P_INI && ml->state <= GW_ML_MEAS_PN)) {
    // nothing to do: unknown, or already on its way
  } else if (ml->state == GW_ML_DEST || ml->state == GW_ML_INS_DEST || ml->state == GW_ML_ST_ERR) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "gw_start_list: try to use deleted measlist.");
  } else {
    // The consumers hear that the unit isn't connected, yet the list is marked as waiting all the
    // same and is requested once the unit answers.
    if (!BC2_connected(ml->pid)) (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_NOT_CONNECTED, nullptr);
    ml->state = GW_ML_P_INI;
    ml->restart = 0;
  }
  (void)gw_unlock();
}

void gw_start_all(gw_client_t* client) {
  if (client == nullptr || !gw_lock("gw_start_all(): Error acquiring semaphore %s")) return;
  // Holding the lock around the whole walk keeps client_next usable even if a create callback
  // kills this handle, as unlinked records are freed only at the outermost give.
  for (gw_mhandle_t* mh = client->handles; mh != nullptr; mh = mh->client_next) gw_start_list(mh->handle);
  (void)gw_unlock();
}

int gw_list_speed(gw_client_t* client, uint32_t handle, uint16_t divisor) {
  if (!gw_lock("gw_list_speed(): Error acquiring semaphore %s")) return 0;
  gw_mhandle_t* mh = gw_handle_mhandle(handle);
  int r = mh != nullptr && mh->client == client && mh->mlist != nullptr ? gw_list_speed_internal(mh->mlist, divisor) : 0;
  (void)gw_unlock();
  return r;
}

int gw_kill_list(uint32_t handle) {
  if (!gw_lock("gw_kill_list(): Error acquiring semaphore %s")) return 0;
  gw_mhandle_t* mh = gw_handle_mhandle(handle);
  int r = mh != nullptr ? kill_locked(mh) : 0;
  (void)gw_unlock();
  return r;
}

void gw_kill_all_lists(gw_client_t* client) {
  if (client == nullptr || !gw_lock("gw_kill_list(): Error acquiring semaphore %s")) return;
  while (client->handles != nullptr) {
    gw_mhandle_t* mh = client->handles;
    // Each turn has to shorten the chain or the loop wouldn't end. kill_locked returns 0 without
    // unlinking when the list is null or already killed.
    if (kill_locked(mh) == 0 && client->handles == mh) {
      // A handle whose list is gone: take it off the chain all the same.
      client->handles = mh->client_next;
      mh->dead = true;
      gw_defer_free(mh);
    }
  }
  (void)gw_unlock();
}

void gw_disconnect(gw_client_t* client) {
  if (client == nullptr) return;
  gw_kill_all_lists(client);
  if (!gw_lock("gw_disconnect(): Error acquiring semaphore %s")) return;
  // A consumer record that still points at this client then finds no callbacks, and gw_call_one
  // returns 0 for it.
  client->callbacks = nullptr;
  gw_defer_free(client);
  (void)gw_unlock();
}

// ---- requests to the server ---------------------------------------------------------------------
int gw_start_list_internal(gw_mlist_t* ml) {
  if (ml->list_len > GW_LIST_MAX) {
    SYSLOGX_LIMITED(GW_LOG19_ERR,
                    "gw_start_list_internal: Measlist exceeds length %d > %d: PID 0x%X, Raster %d, Fifoslots %d, "
                    "Blocksize %d",
                    ml->list_len, GW_LIST_MAX, ml->pid, ml->raster_idx, ml->slot_count, ml->slot_size);
    (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_TOO_LONG, nullptr);
    ml->state = GW_ML_ST_ERR;
    // At the limit waiting_for_request turns the list down, so it isn't tried again on every tick.
    // When the unit goes offline or is found restarted, retries returns to 0 and the list comes
    // here once more.
    ml->retries = GW_RETRIES_MAX;
    return 0;
  }
  ci_msg_t m;
  ci_msg_init(m, app_pid, ml->pid, MM_CMD_CREATE, 0, 0);
  ci_set_length(m, static_cast<uint16_t>(MM_REQUEST_FIELDS + ml->list_len));
  be_put16(m.bytes + MM_OFF_RASTER, ml->raster_idx);
  be_put16(m.bytes + MM_OFF_DIVISOR, ml->divisor);
  be_put16(m.bytes + MM_OFF_SLOT_SIZE, ml->slot_size);
  be_put16(m.bytes + MM_OFF_LIST_LEN, ml->list_len);
  be_put16(m.bytes + MM_OFF_SLOT_COUNT, ml->slot_count != 0 ? ml->slot_count : gw_getslotnum(ml->raster_idx));
  be_put16(m.bytes + MM_OFF_TYPE, ml->type);
  uint8_t words[GW_LIST_MAX];
  // Whole words are converted, but only list_len bytes are sent: a length of 6 converts two words,
  // 8 bytes, and copies 6 of them into the message.
  for (uint16_t i = 0; i < words_of(ml->list_len); i++) be_put32(words + 4 * i, static_cast<uint32_t>(ml->list[i]));
  std::memcpy(m.bytes + MM_OFF_LIST, words, ml->list_len);
  // waiting_for_request doesn't accept this state, so no second create goes out while the answer
  // is pending. A failed send or an expired request puts the list back to GW_ML_P_ETRY.
  ml->state = GW_ML_STP;
  if (gw_ci_put_cmd(&m, 1, GW_SERVICE_CREATE, ml) != 1) {
    ml->state = GW_ML_P_ETRY;
    return 0;
  }
  ml->confirmed_divisor = ml->divisor;
  pid_states[ml->pid].requested++;
  return 1;
}

// A stop by name is followed as a pending request. The plain stop is just sent, so its 1 means it
// went out, not that it was answered.
int gw_send_stop(gw_mlist_t* ml) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, ml->pid, ml->by_name != 0 ? GW_CMD_BREAK2 : MM_CMD_BREAK, 0, ml->server_handle);
  ci_set_length(m, 0);
  if (ml->by_name != 0) return gw_ci_put_cmd(&m, 1, GW_SERVICE_STOP, ml);
  return comint_put_cmd(&m, 1) == 1 ? 1 : 0;
}

void gw_stop_killed(gw_mlist_t* ml) {
  uint32_t was = ml->state;
  // A failed send leaves the state alone, and stop_and_free calls again on the next tick. Once the
  // stop is out the state keeps it from being sent twice, and the delay counts from that moment.
  if (ml->state == GW_ML_DEST || ml->state == GW_ML_INS_DEST || gw_send_stop(ml) != 1) return;
  ml->state = was == GW_ML_CFG || was == GW_ML_P_INI ? GW_ML_INS_DEST : GW_ML_DEST;
  ml->kill_delay = GW_KILL_DELAY_MS;
}

int gw_list_speed_internal(gw_mlist_t* ml, uint16_t divisor) {
  if (ml->is_private == 0) return 0;
  // Stored even when nothing can be sent now: a later create request carries it, or on_meas sends
  // it once the list measures.
  ml->divisor = divisor;
  ml->no_data_countdown = ml->timeout;
  if (ml->state != GW_ML_MEAS && ml->state != GW_ML_MEAS_PN) {
    SYSLOGX_LIMITED(GW_LOG19_DEBUG,
                    "gw_list_speed_internal: not sending speed cmd state %X, PID %X, FIFO %u, raster %u, type %u",
                    ml->state, ml->pid, ml->fifo_handle, ml->raster_idx, ml->type);
    return 0;
  }
  ci_msg_t m;
  ci_msg_init(m, app_pid, ml->pid, ml->by_name != 0 ? GW_CMD_SPEED2 : MM_CMD_SPEED, 0, ml->server_handle);
  ci_set_length(m, GW_SPEED_PAYLOAD);
  be_put16(m.bytes + MM_OFF_SPEED_DIVISOR, divisor);
  // After a failed send confirmed_divisor keeps its old value. With 10 confirmed and 20 asked for,
  // on_meas sees the difference and sends 20 again.
  if (gw_ci_put_cmd(&m, 1, GW_SERVICE_SPEED, ml) != 1) return 0;
  if (ml->by_name != 0)
    ml->speed_pending = 1;
  else
    ml->confirmed_divisor = divisor;
  return 1;
}

void gw_kill_list_internal(gw_mlist_t* ml) {
  // Pending requests still point at this list. Marked as answered, they are collected by
  // gw_request_timeout without the list being used.
  if (gw_request_lock("gw_kill_list_internal(): Error acquiring semaphore %s")) {
    for (gw_request_t* rq = request_head; rq != nullptr; rq = rq->next)
      if (rq->mlist == ml) rq->answered = true;
    gw_request_unlock();
  }
  for (gw_mlist_t** p = &pid_states[ml->pid].lists; *p != nullptr; p = &(*p)->pid_next)
    if (*p == ml) {
      *p = ml->pid_next;
      break;
    }
  bool removed = false;
  for (gw_mlist_t** p = &raster_measlists[ml->raster_idx]; *p != nullptr; p = &(*p)->raster_next)
    if (*p == ml) {
      *p = ml->raster_next;
      removed = true;
      break;
    }
  // A list in GW_ML_INS_DEST was killed before its first create request, so its absence from the
  // raster chain is expected and not logged.
  if (!removed && ml->state != GW_ML_INS_DEST)
    SYSLOGX_LIMITED(GW_LOG19_DEBUG, "gw_kill_list_internal: skipped removing mlist 0x%X raster %d from raster_measlists ",
                    ml->server_handle, ml->raster_idx);
  ml->in_raster_chain = false;
  gw_defer_free(ml);
}
