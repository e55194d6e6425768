// Gateway tables and locks, its handle table, consumer calls and the pending requests with their pool.
#include <cstring>

#include "comint.h"
#include "errno_text.h"
#include "gw_internal.h"
#include "sem.h"
#include "syslog.h"

magicNumber_mem_t* gw_magics = nullptr;
SEM_ID gw_mhandle_sem = nullptr;
SEM_ID gw_request_sem = nullptr;
gw_mlist_t* raster_measlists[RASTER_IDX_ROWS];
gw_request_t* request_head = nullptr;
std::atomic<bool> gateway_stop{false};
std::atomic<uint32_t> gw_delivered_online[PID_COUNT];
std::atomic<uint32_t> gw_delivered_offline[PID_COUNT];
std::atomic<uint32_t> gw_no_data_reports[PID_COUNT];

namespace {
// Beside each entry of gw_magics: the object its handle names, tagged in bit 0 with its kind.
// Written after the handle is issued and cleared before it is deleted, so a valid handle reads
// its own object or nothing; the object itself is used only under the lock of its kind.
constexpr uintptr_t KIND_REQUEST = 1;
std::atomic<uintptr_t> g_objects[MAGIC_TABLE_SIZE];
static_assert(alignof(gw_mhandle_t) > 1 && alignof(gw_request_t) > 1, "bit 0 is free for the kind");

// Requests come from a fixed pool, so that sending from a raster task allocates nothing.
gw_request_t g_request_pool[GW_REQUESTS_MAX];
gw_request_t* g_request_free = nullptr; // under gw_request_sem

// Lock depth of the holder of gw_mhandle_sem, and what waits for its outermost give.
int g_lock_depth = 0;
gw_mhandle_t* g_deferred_handles = nullptr;
gw_client_t* g_deferred_clients = nullptr;
gw_mlist_t* g_deferred_lists = nullptr;
gw_mlist_t* g_deferred_stops = nullptr;

uintptr_t object_of(uint32_t handle) {
  int idx = magicNumber_magic2index(gw_magics, handle);
  return idx > 0 ? g_objects[idx].load(std::memory_order_acquire) : 0;
}

// The stops go out while the lock is still held once: the server may free a FIFO as soon as it
// has a stop, and nothing of this unit reads that FIFO any more by then.
void send_deferred_stops() {
  while (g_deferred_stops != nullptr) {
    gw_mlist_t* l = g_deferred_stops;
    g_deferred_stops = l->stop_next;
    l->stop_queued = false;
    l->stop_next = nullptr;
    gw_stop_killed(l);
  }
}

void free_deferred() {
  while (g_deferred_handles != nullptr) {
    gw_mhandle_t* h = g_deferred_handles;
    g_deferred_handles = h->deferred_next;
    delete h;
  }
  while (g_deferred_clients != nullptr) {
    gw_client_t* c = g_deferred_clients;
    g_deferred_clients = c->deferred_next;
    delete c;
  }
  while (g_deferred_lists != nullptr) {
    gw_mlist_t* l = g_deferred_lists;
    g_deferred_lists = l->deferred_next;
    delete[] l->list;
    delete[] l->latencies_be;
    delete l;
  }
}
} // namespace

// ---- locks ------------------------------------------------------------------------------------
bool gw_lock(const char* fmt) {
  if (semTake(gw_mhandle_sem, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(GW_LOG_ERR, fmt, errno_text(errnoGet()));
    return false;
  }
  g_lock_depth++;
  return true;
}

bool gw_unlock() {
  // Consumers may kill lists and disconnect from inside their callbacks, while a walk over the
  // same chains is in progress further out: what they unlink is freed only here.
  if (g_lock_depth == 1) send_deferred_stops();
  if (--g_lock_depth == 0) free_deferred();
  return semGive(gw_mhandle_sem) == OK;
}

bool gw_request_lock(const char* fmt) {
  if (semTake(gw_request_sem, WAIT_FOREVER) == OK) return true;
  SYSLOGX_LIMITED(GW_LOG_ERR, fmt, errno_text(errnoGet()));
  return false;
}

void gw_request_unlock() { (void)semGive(gw_request_sem); }

void gw_defer_free(gw_mhandle_t* h) {
  h->deferred_next = g_deferred_handles;
  g_deferred_handles = h;
}
void gw_defer_free(gw_client_t* c) {
  c->deferred_next = g_deferred_clients;
  g_deferred_clients = c;
}
void gw_defer_free(gw_mlist_t* l) {
  l->deferred_next = g_deferred_lists;
  g_deferred_lists = l;
}
void gw_defer_stop(gw_mlist_t* l) {
  if (l->stop_queued) return;
  l->stop_queued = true;
  l->stop_next = g_deferred_stops;
  g_deferred_stops = l;
}

// ---- handles --------------------------------------------------------------------------------------
uint32_t gw_issue_handle(void* object, bool is_request) {
  uint32_t h = magicNumber_getNewMagic(gw_magics);
  if (h != 0)
    g_objects[h & MAGIC_INDEX_MASK].store(reinterpret_cast<uintptr_t>(object) | (is_request ? KIND_REQUEST : 0),
                                          std::memory_order_release);
  return h;
}

void gw_delete_handle(uint32_t handle, bool with_hold) {
  if (magicNumber_magic2index(gw_magics, handle) <= 0) return;
  g_objects[handle & MAGIC_INDEX_MASK].store(0, std::memory_order_release);
  if (with_hold)
    (void)magicNumber_deleteMagic(gw_magics, handle);
  else
    (void)magicNumber_deleteMagic_noTimeout(gw_magics, handle);
}

gw_mhandle_t* gw_handle_mhandle(uint32_t handle) {
  uintptr_t o = object_of(handle);
  return o != 0 && (o & KIND_REQUEST) == 0 ? reinterpret_cast<gw_mhandle_t*>(o) : nullptr;
}

gw_request_t* gw_handle_request(uint32_t handle) {
  uintptr_t o = object_of(handle);
  return (o & KIND_REQUEST) != 0 ? reinterpret_cast<gw_request_t*>(o & ~KIND_REQUEST) : nullptr;
}

// ---- consumer calls ---------------------------------------------------------------------------------
const void* gw_latencies(const gw_mlist_t* ml) { return ml->latency_count > 0 ? ml->latencies_be : nullptr; }

// ---- pending requests -----------------------------------------------------------------------------
void gw_requests_reset() {
  request_head = nullptr;
  g_request_free = nullptr;
  for (int i = GW_REQUESTS_MAX - 1; i >= 0; i--) {
    g_request_pool[i] = {};
    g_request_pool[i].next = g_request_free;
    g_request_free = &g_request_pool[i];
  }
}

void gw_request_release(gw_request_t* rq) {
  *rq = {};
  rq->next = g_request_free;
  g_request_free = rq;
}

int gw_ci_put_cmd(ci_msg_t* msg, uint16_t async, uint16_t svc, gw_mlist_t* ml) {
  uint16_t dst = ci_dst(*msg);
  if (dst < PID_COUNT && pid_states[dst].state == PID_OFFLINE) return 0;
  if (!gw_request_lock("gw_ci_put_cmd(): Error acquiring semaphore %s")) return 0;
  int sent = 0;
  gw_request_t* rq = g_request_free;
  if (rq == nullptr) {
    SYSLOGX_LIMITED(GW_LOG19_ERR, "gw_ci_put_cmd(): no free request for PID 0x%X, cmd 0x%04X", dst, ci_cmd(*msg));
  } else {
    g_request_free = rq->next;
    *rq = {};
    rq->in_use = true;
    rq->mlist = ml;
    rq->service = svc;
    rq->countdown_ms = GW_REQUEST_TIMEOUT_MS;
    rq->handle = gw_issue_handle(rq, true);
    ci_set_req_handle(*msg, rq->handle);
    if (rq->handle != 0 && comint_put_cmd(msg, async) == 1) {
      rq->next = request_head;
      request_head = rq;
      sent = 1;
    } else {
      gw_delete_handle(rq->handle, false);
      ci_set_req_handle(*msg, 0);
      gw_request_release(rq);
    }
  }
  gw_request_unlock();
  return sent;
}

// ---- initialisation ---------------------------------------------------------------------------------
void gw_meas_ini() {
  for (auto& c : raster_measlists) c = nullptr;
  gateway_stop.store(false);
  g_lock_depth = 0;
  g_deferred_stops = nullptr;
  for (int p = 0; p < PID_COUNT; p++) {
    gw_delivered_online[p].store(0);
    gw_delivered_offline[p].store(0);
    gw_no_data_reports[p].store(0);
  }
  gw_monitor_reset();
  if (gw_request_sem == nullptr) gw_request_sem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (gw_request_sem == nullptr) syslogx(GW_LOG_ERR, "gw_meas_ini() semMCreate request failed");
  if (gw_mhandle_sem == nullptr) gw_mhandle_sem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (gw_mhandle_sem == nullptr) syslogx(GW_LOG_ERR, "gw_meas_ini() semMCreate mhandle failed");
  if (gw_magics != nullptr) magicNumber_destroyMem(gw_magics);
  for (auto& o : g_objects) o.store(0);
  gw_magics = magicNumber_createMem(MAGIC_TABLE_SIZE, MAGIC_HOLD);
  if (gw_magics == nullptr) syslogx(GW_LOG_ERR, "gw_meas_ini(): failed to initialize magic number table");
  gw_requests_reset();
  gw_reply_ini();
}
