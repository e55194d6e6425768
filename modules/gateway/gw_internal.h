// Records, tables and locks shared by the gateway's list management, delivery and device monitoring.
#pragma once

#include <atomic>
#include <cstdint>

#include "ci_msg.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "magic.h"
#include "rtos_types.h"

struct gw_mlist_t;

// One per consumer and list.
struct gw_mhandle_t {
  gw_mlist_t* mlist;
  void* user;
  uint32_t handle;              // in gw_magics
  gw_client_t* client;
  gw_mhandle_t* client_next;    // chain of the client's handles
  gw_mhandle_t* list_next;      // chain of the list's consumers
  bool dead;                    // unlinked; freed once the list lock is given for good
  gw_mhandle_t* deferred_next;
};

// The list record shared by all consumers of one list.
struct gw_mlist_t {
  uint16_t raster_idx;
  uint16_t pid;
  uint16_t list_len;            // bytes
  uint16_t divisor;             // requested; 0 paused
  uint8_t speed_pending;        // a speed change by name waits for its reply
  uint16_t confirmed_divisor;   // last sent to the server
  uint16_t slot_count;          // 0: by raster
  uint16_t type;                // MM_TYPE_*
  uint16_t slot_size;
  uint32_t by_name;
  uint32_t timeout;             // ticks without data before code 6; 0 never
  uint8_t no_data;              // code 6 was given to the data-state entry
  uint32_t no_data_countdown;
  uint32_t ticks_meas_pn;
  uint32_t retries;
  int32_t* list;                // host order, list_len / 4 words
  uint32_t fifo_handle;         // receiving FIFO from the reply
  dynkomm_fifo_ref_t fifo_ref;  // its FIFO, looked up again only when its table entry changed
  uint32_t server_handle;
  gw_mlist_t* pid_next;
  gw_mlist_t* raster_next;
  bool in_raster_chain;
  gw_mhandle_t* consumers;
  uint32_t consumer_count;
  uint32_t state;               // gw_mlist_state_t
  uint16_t killed;
  uint16_t kill_delay;          // ms
  uint16_t is_private;
  uint16_t first_latency;       // host order
  uint8_t restart;
  uint16_t latency_count;
  uint8_t* latencies_be;        // one big-endian u16 per address, as the reply gave them
  gw_mlist_t* deferred_next;
  bool stop_queued;             // killed under the lock: its stop goes out at the outermost give
  gw_mlist_t* stop_next;
};

// A request waiting for its answer.
struct gw_request_t {
  gw_request_t* next;
  gw_mlist_t* mlist;
  uint32_t handle;              // sent as requester handle
  uint32_t code;                // reported on expiry; 0: code 3
  int32_t countdown_ms;
  uint16_t service;             // GW_SERVICE_STOP, _CREATE or _SPEED
  bool answered;
  bool in_use;
};

struct gw_pid_state_t {
  int16_t reply_timeout;
  int16_t reply_countdown;
  int16_t request_period;
  int16_t request_countdown;
  std::atomic<int16_t> reply_flag; // written by the command task
  uint16_t state;
  uint16_t prev_state;
  uint16_t running;
  uint16_t requested;
  gw_mlist_t* lists;
  uint16_t stats[GW_ML_STATES + 1]; // per list state, then the total; from the last tick
};

extern magicNumber_mem_t* gw_magics;
extern SEM_ID gw_mhandle_sem;  // lists, handles, chains; recursive; taken before gw_request_sem
extern SEM_ID gw_request_sem;  // the pending requests
extern gw_pid_state_t pid_states[PID_COUNT];
extern gw_mlist_t* raster_measlists[RASTER_IDX_ROWS];
extern gw_request_t* request_head;
extern std::atomic<bool> gateway_stop;
// Counters per PID, read by the network diagnostics.
extern std::atomic<uint32_t> gw_delivered_online[PID_COUNT];
extern std::atomic<uint32_t> gw_delivered_offline[PID_COUNT];
extern std::atomic<uint32_t> gw_no_data_reports[PID_COUNT];

// gw_lock → true when gw_mhandle_sem is held (a failure is logged at error level with fmt and the
// errno text); gw_unlock → true when given; the outermost give frees what was unlinked meanwhile.
[[nodiscard]] bool gw_lock(const char* fmt);
bool gw_unlock();
// gw_request_lock → true when gw_request_sem is held; a failure is logged with fmt and the errno text.
[[nodiscard]] bool gw_request_lock(const char* fmt);
void gw_request_unlock();

// gw_issue_handle → a new gateway handle naming object, 0 when the table is full or missing.
uint32_t gw_issue_handle(void* object, bool is_request);
// gw_delete_handle: the handle names nothing any more (held, or free at once).
void gw_delete_handle(uint32_t handle, bool with_hold);
// gw_defer_free: frees the unlinked record at the outermost give of gw_mhandle_sem.
void gw_defer_free(gw_mhandle_t* h);
void gw_defer_free(gw_client_t* c);
void gw_defer_free(gw_mlist_t* l);
// gw_defer_stop: the killed list's stop is sent at the outermost give of gw_mhandle_sem, once no
// walk or callback further out can still be reading its FIFO.
void gw_defer_stop(gw_mlist_t* l);
// gw_request_release: the request goes back to the pool (under gw_request_sem).
void gw_request_release(gw_request_t* rq);

// gw_handle_object → the object a gateway handle names (nullptr when not valid or of the other kind).
gw_mhandle_t* gw_handle_mhandle(uint32_t handle);
gw_request_t* gw_handle_request(uint32_t handle);

// gw_call_one: entry svc of one consumer → its result, 0 when it has none.
// Inline, as gw_call_all: delivery calls them for every slot of every list.
inline int gw_call_one(gw_mhandle_t* mh, int svc, uint32_t code, const void* data) {
  if (mh == nullptr || mh->dead || mh->client == nullptr || mh->client->callbacks == nullptr) return 0;
  gw_callback_fn op = mh->client->callbacks->entry[svc].op;
  return op != nullptr ? op(code, data, mh->user) : 0;
}
// gw_call_all: entry svc of every live consumer of the list → how many returned non-zero.
inline int gw_call_all(gw_mlist_t* ml, int svc, uint32_t code, const void* data) {
  int took = 0;
  // A consumer unlinked by a callback keeps its links until the outermost give of the lock.
  for (gw_mhandle_t* mh = ml->consumers; mh != nullptr;) {
    gw_mhandle_t* next = mh->list_next;
    if (gw_call_one(mh, svc, code, data) != 0) took++;
    mh = next;
  }
  return took;
}
// gw_latencies → the list's big-endian latencies, nullptr when it has none.
const void* gw_latencies(const gw_mlist_t* ml);

// gw_ci_put_cmd → 1 sent (with a pending request of service svc), 0 not.
int gw_ci_put_cmd(ci_msg_t* msg, uint16_t async, uint16_t svc, gw_mlist_t* ml);
// gw_start_list_internal → 1 the create request was sent, 0 not.
int gw_start_list_internal(gw_mlist_t* ml);
// gw_kill_list_internal: frees a killed list (under gw_mhandle_sem).
void gw_kill_list_internal(gw_mlist_t* ml);
// gw_list_speed_internal → 1 the speed request was sent, 0 not.
int gw_list_speed_internal(gw_mlist_t* ml, uint16_t divisor);
// gw_send_stop → 1 the stop for the list was sent, 0 not.
int gw_send_stop(gw_mlist_t* ml);
// gw_stop_killed: sends the stop of a killed list and, once it is out, lets its delay run.
void gw_stop_killed(gw_mlist_t* ml);
// gw_requests_reset: every pending request returned to the pool (initialisation).
void gw_requests_reset();
// gw_monitor_reset: the 64 PID states as at start.
void gw_monitor_reset();
// gw_reply_ini: registers the reply handlers of the client side.
void gw_reply_ini();
