// Served lists: the server table, checking and resolving a 0x0500 request, opening its path and the served-list reply.
#include <cstring>
#include <new>

#include "appman.h"
#include "comint.h"
#include "dynkomm_path.h"
#include "kfxcom_be.h"
#include "meas_man_internal.h"
#include "syslog.h"

// Keeps the records of served measurement lists and takes a request by address from its bytes to a
// running list. meas_man_create checks the request, builds and registers a record and asks for a
// path; the path's reply comes back later through served_list_reply to meas_man_openreply, which
// finds the record by its server handle, attaches the FIFO and puts the list in its chain. Until
// then the record's tag stays MM_TAG_CREATED. The handle table and the records beside it belong to
// the command task; the chain heads are atomic, and a record enters a chain only when complete.
magicNumber_mem_t* mm_magics = nullptr;
std::atomic<meas_man_list_t*> meas_man_measlist[RASTER_IDX_ROWS];

namespace {
meas_man_list_t* g_records[MAGIC_TABLE_SIZE]; // beside mm_magics; command task only

// A group's width stands in the list as the negative byte count, so -2 opens a group of 2-byte
// values.
bool width_code(int32_t w) { return w == -8 || w == -4 || w == -2 || w == -1; }

// list_len counts bytes as requested, words counts whole 32-bit words: 10 bytes make 3 words. The
// contents hold only after parse_request returned true.
struct mm_request_t {
  uint16_t raster, divisor, slot_size, list_len, slot_count, type, words, addr_count;
  int32_t list[MM_LIST_WORDS_MAX];
};

// parse_request → true when the request is whole and sound; nothing is kept before this.
bool parse_request(const ci_msg_t& m, mm_request_t& r) {
  uint16_t len = ci_length(m);
  if (len < MM_REQUEST_FIELDS) return false;
  r.raster = be_get16(m.bytes + MM_OFF_RASTER);
  r.divisor = be_get16(m.bytes + MM_OFF_DIVISOR);
  r.slot_size = be_get16(m.bytes + MM_OFF_SLOT_SIZE);
  r.list_len = be_get16(m.bytes + MM_OFF_LIST_LEN);
  r.slot_count = be_get16(m.bytes + MM_OFF_SLOT_COUNT);
  r.type = be_get16(m.bytes + MM_OFF_TYPE);
  if (r.raster >= MM_CHAINS || r.list_len > MM_LIST_MAX || r.list_len > len - MM_REQUEST_FIELDS) return false;
  // The FIFO check uses the slot rounded up to 4 bytes (10 becomes 12), while r.slot_size keeps
  // the size as requested.
  uint16_t slot_bytes = static_cast<uint16_t>((r.slot_size + 3u) & ~3u);
  if (r.slot_size < MM_SLOT_TIMESTAMP || !dynkomm_fifo_slots_ok(r.slot_count, slot_bytes)) return false;
  r.words = static_cast<uint16_t>((r.list_len + 3) / 4);
  uint8_t raw[MM_LIST_MAX] = {}; // a last partial word is completed with zeros
  std::memcpy(raw, m.bytes + MM_OFF_LIST, r.list_len);
  for (uint16_t i = 0; i < r.words; i++) r.list[i] = static_cast<int32_t>(be_get32(raw + 4 * i));
  // Groups of one width each, closed by 0; a 0 where a width code stands ends the list.
  uint32_t values = MM_SLOT_TIMESTAMP;
  r.addr_count = 0;
  // Example: -4, A, B, 0, -1, C, 0, 0 passes with addr_count 3 and values 9 bytes above the
  // timestamp. Running out of words before the closing 0 refuses the request, and so does a width
  // code inside a group that is still open.
  for (uint16_t i = 0;;) {
    if (i >= r.words) return false;
    int32_t w = r.list[i++];
    if (w == 0) break;
    if (!width_code(w)) return false;
    for (;; i++) {
      if (i >= r.words) return false;
      if (r.list[i] == 0) break;
      if (width_code(r.list[i])) return false;
      values += static_cast<uint32_t>(-w);
      r.addr_count++;
    }
    i++;
  }
  // A slot may be larger than its values need, but never smaller, or the last values would lie
  // outside it.
  return values <= r.slot_size;
}

// Words that are no address get a cleared handle; words up to the end are addresses of groups.
// The copy runs: consecutive addresses of one group whose handles are alike (plain or not).
} // namespace

void mm_resolve(meas_man_list_t* rec) {
  for (uint16_t i = 0; i < rec->list_len / 4; i++) {
    int32_t w = rec->list[i];
    seramMeasClearHandle(&rec->handles[i]);
    // An address below the limit counts as no address here and keeps its cleared handle, yet
    // answer_create still reports a latency for it, so the reply's positions match the list.
    if (w == 0 || width_code(w) || static_cast<uint32_t>(w) < MM_ADDR_CLEARED_BELOW) continue;
    seramMeasSetupMeas(static_cast<meas_addr_t>(w), static_cast<uint16_t>(rec->raster_idx), &rec->handles[i]);
  }
  rec->run_count = 0;
  uint8_t width = 0;
  for (uint16_t i = 0; i < rec->list_len / 4; i++) {
    int32_t w = rec->list[i];
    if (width_code(w)) {
      width = static_cast<uint8_t>(-w);
      continue;
    }
    if (w == 0) {
      width = 0;
      continue;
    }
    // Each address word comes here with the width of its open group, including low addresses whose
    // handles were left cleared.
    seramMeasRunAppend(rec->runs, &rec->run_count, i, width, rec->handles);
  }
}

namespace {
// The success payload is the requester's FIFO handle, then one 16-bit latency per address in list
// order: -4, A, B, 0, 0 gives 8 bytes. Without a record it is 4 zero bytes and server_handle is 0.
void answer_create(uint16_t dst, uint32_t server_handle, uint32_t req_handle, const meas_man_list_t* rec) {
  uint8_t p[4 + 2 * MM_LIST_WORDS_MAX] = {};
  uint16_t len = 4;
  if (rec != nullptr) {
    be_put32(p, rec->req_fifo_handle);
    for (uint16_t i = 0; i < rec->list_len / 4; i++) {
      int32_t w = rec->list[i];
      if (w == 0 || width_code(w)) continue;
      be_put16(p + len, seramMeasGetLatency(&rec->handles[i]));
      len = static_cast<uint16_t>(len + 2);
    }
  }
  (void)mm_send(MM_CMD_CREATE_REPLY, dst, server_handle, req_handle, p, len);
}

} // namespace

// One block holds the record and its three arrays, so a single delete frees them all. Only the
// record itself is zeroed here; mm_resolve clears the handles before they are used.
meas_man_list_t* mm_new_record(uint16_t words) {
  // Handles, then runs (at most one per word), then the words.
  size_t size = sizeof(meas_man_list_t) +
                words * (sizeof(seram_meas_handle_t) + sizeof(seram_meas_run_t) + sizeof(int32_t));
  void* mem = ::operator new(size, std::nothrow);
  if (mem == nullptr) return nullptr;
  auto* rec = new (mem) meas_man_list_t{};
  auto* tail = reinterpret_cast<uint8_t*>(rec + 1);
  rec->handles = reinterpret_cast<seram_meas_handle_t*>(tail);
  tail += words * sizeof(seram_meas_handle_t);
  rec->runs = reinterpret_cast<seram_meas_run_t*>(tail);
  rec->list = reinterpret_cast<int32_t*>(tail + words * sizeof(seram_meas_run_t));
  return rec;
}
// The handles begin directly behind the record, so its size must be a multiple of their alignment.
static_assert(sizeof(meas_man_list_t) % alignof(seram_meas_handle_t) == 0);
namespace {
// With these two, runs and words stay aligned for any number of words; changing the order of the
// arrays needs other checks.
static_assert(sizeof(seram_meas_handle_t) % alignof(seram_meas_run_t) == 0 &&
              sizeof(seram_meas_run_t) % alignof(int32_t) == 0);

// The path reply of a local path, queued by this process itself.
void served_list_reply(ci_msg_t* msg, const ci_arrival_t* arrival, const uint8_t*, uint16_t) {
  // The offsets count from the start of the message and ci_length only the payload, hence the
  // subtraction of the header size.
  if (arrival == nullptr || !ci_source_matches_arrival(*msg, *arrival) || arrival->kind != CI_ARRIVAL_LOCAL ||
      ci_length(*msg) < DK_OFF_PATH_REQ_FIFO + 4 - CI_HEADER_SIZE) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "meas_man_openreply: path reply from 0x%02X refused", ci_src(*msg));
    return;
  }
  meas_man_openreply(msg, dynkomm_path_local_fifo(be_get32(msg->bytes + DK_OFF_PATH_FIFO)));
}
} // namespace

// The slot comes from the handle's index bits alone; mm_lookup relies on magicNumber_magic2index
// giving the same index for a valid handle.
void mm_register(uint32_t handle, meas_man_list_t* rec) { g_records[handle & MAGIC_INDEX_MASK] = rec; }

meas_man_list_t* mm_lookup(uint32_t handle) {
  int idx = magicNumber_magic2index(mm_magics, handle);
  // Index 0 counts as not found, like a negative result.
  return idx > 0 ? g_records[idx] : nullptr;
}

// len must fit the message's payload, as nothing checks it here; payload may be null when len is
// 0.
uint16_t mm_send(uint16_t cmd, uint16_t dst, uint32_t req_handle, uint32_t reply_handle, const uint8_t* payload,
                 uint16_t len) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, dst, cmd, req_handle, reply_handle);
  ci_set_length(m, len);
  if (len > 0) std::memcpy(m.payload(), payload, len);
  return comint_put_cmd(&m, 1);
}

// A stopped list passes here twice: at the stop, so that requests lose it at once, and again from
// mm_release with server_handle already 0.
void mm_forget(meas_man_list_t* rec) {
  // The index is taken before the handle is deleted, while the handle can still be translated.
  int idx = magicNumber_magic2index(mm_magics, rec->server_handle);
  if (idx > 0) g_records[idx] = nullptr;
  (void)magicNumber_deleteMagic_noTimeout(mm_magics, rec->server_handle);
  rec->server_handle = 0;
}

void mm_release(meas_man_list_t* rec) {
  // Covers width codes and zeros too, so mm_resolve must have cleared their handles before a
  // record with a list_len is released.
  for (uint16_t i = 0; i < rec->list_len / 4; i++) (void)seramMeasFreeMeas(&rec->handles[i]);
  mm_forget(rec);
  rec->~meas_man_list_t();
  ::operator delete(rec);
}

// The handlers are registered last, after the chains, the gate and the handle table are set up. A
// repeated call keeps an existing handle table.
void meas_man_ini() {
  for (auto& c : meas_man_measlist) c.store(nullptr);
  mm_gate_reset();
  if (mm_magics == nullptr) mm_magics = magicNumber_createMem(MAGIC_TABLE_SIZE, MAGIC_HOLD);
  if (mm_magics == nullptr) syslogx(GW_LOG_ERR, "meas_man_ini(): failed to initialize magic number table");
  if (!mm_copy_lock_ini()) syslogx(GW_LOG_ERR, "meas_man_ini(): no lock for the passes of raster %d", MM_SHARED_RASTER);
  (void)ci_register_handler(MM_CMD_CREATE, meas_man_create);
  (void)ci_register_handler(MM_CMD_BREAK, meas_man_break);
  (void)ci_register_handler(MM_CMD_SPEED, meas_man_speed);
  (void)ci_register_handler(MM_CMD_KILL_MINE, meas_man_kill_my_measurements);
  (void)ci_register_handler(MM_CMD_STATE, meas_man_get_measurement_state);
  (void)ci_register_reply_op(CI_REPLY_OP_SERVED_LIST, served_list_reply);
}

// Only failures are answered here; the success reply waits for meas_man_openreply. The reclaim
// first lets memory of stopped lists serve the new one.
void meas_man_create(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_reclaim();
  uint16_t src = ci_src(*msg);
  uint32_t req_handle = ci_req_handle(*msg);
  // A list serves the PID that asks; only the unit that can have sent the request is heard.
  if (arrival == nullptr || !ci_source_matches_arrival(*msg, *arrival)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "meas_man_create: PID 0x%02X does not match its channel, ignored", src);
    return;
  }
  static mm_request_t r; // command task only
  meas_man_list_t* rec = nullptr;
  uint32_t h = 0;
  if (!parse_request(*msg, r)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "meas_man_create: request of PID 0x%02X refused", src);
  } else if ((rec = mm_new_record(r.words)) == nullptr || (h = magicNumber_getNewMagic(mm_magics)) == 0) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create: no memory or handle for the list of PID 0x%02X", src);
  }
  // h is 0 in all three failures: refused request, no memory, no handle. The record is allocated
  // before the handle is drawn, so a failed allocation leaves no handle to give back.
  if (h == 0) {
    if (rec != nullptr) ::operator delete(rec);
    answer_create(src, 0, req_handle, nullptr);
    return;
  }
  rec->tag.store(MM_TAG_CREATED);
  rec->req_handle = req_handle;
  rec->req_pid = src;
  rec->raster_idx = r.raster;
  rec->divisor.store(r.divisor);
  rec->countdown.store(r.divisor);
  rec->type = r.type;
  rec->list_len = static_cast<uint16_t>(r.words * 4);
  rec->addr_count = r.addr_count;
  rec->server_handle = h;
  std::memcpy(rec->list, r.list, r.words * sizeof(int32_t));
  // Registered before the path is opened, because the path's reply finds the record through h.
  mm_register(h, rec);
  // Resolved before the offer, so the handles are set up for the requested raster; the offer may
  // change raster_idx to RDAQ.
  mm_resolve(rec);
  if (r.type & MM_TYPE_OFFLINE_FIFO) meas_man_offer_daq(rec);
  if (dynkomm_openpath(app_pid, src, r.slot_size, r.raster, r.slot_count, r.type & MM_TYPE_OFFLINE_FIFO,
                       CI_REPLY_OP_SERVED_LIST, h) != 1) {
    answer_create(src, 0, req_handle, nullptr);
    mm_drop(rec);
  }
}

void meas_man_openreply(const ci_msg_t* msg, dynkomm_fifo_t* fifo) {
  meas_man_reclaim();
  meas_man_list_t* rec = mm_lookup(be_get32(msg->bytes + DK_OFF_PATH_LIST));
  // A second reply for the same list finds it already serving and is ignored.
  if (rec == nullptr || rec->tag.load() != MM_TAG_CREATED) return;
  if (fifo == nullptr) {
    // Answered before the drop, which can free the record at once.
    answer_create(rec->req_pid, 0, rec->req_handle, nullptr);
    mm_drop(rec);
    return;
  }
  rec->fifo = fifo; // before the tag: a DAQ task takes the FIFO only of a serving record
  rec->tag.store(MM_TAG_SERVING, std::memory_order_release);
  rec->req_fifo_handle = be_get32(msg->bytes + DK_OFF_PATH_REQ_FIFO);
  std::atomic<meas_man_list_t*>& head = meas_man_measlist[rec->raster_idx];
  // The successor is set before the head moves, so a pass entering at the new head still reaches
  // the older lists.
  rec->next.store(head.load());
  head.store(rec, std::memory_order_release); // fully built: one store makes it visible
  if (rec->type & MM_TYPE_OFFLINE_DATA) {
    // The exchange logs only the change from false to true; the grace is renewed for each such
    // list.
    if (!meas_man_offline_data_requested.exchange(true)) syslogx(GW_LOG_INFO, "meas_man_openreply: offline data requested");
    mm_error_grace.store(MM_GATE_GRACE);
  }
  answer_create(rec->req_pid, rec->server_handle, rec->req_handle, rec);
}
