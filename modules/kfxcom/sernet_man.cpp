// Raster senders: the sender lists of source FIFOs, the send passes and flushes, and the late freeing of closed receiving FIFOs.
#include <algorithm>

#include "comint.h"
#include "dynkomm_internal.h"
#include "errno_text.h"
#include "raster.h"
#include "sem.h"
#include "sernet.h"
#include "syslog.h"

namespace {
struct sender_list_t {
  SEM_ID mutex;
  dynkomm_fifo_t* head; // under mutex
};
sender_list_t g_lists[SERNET_TYPES][SERNET_LISTS];
const char* const TYPE_NAME[SERNET_TYPES] = {"online", "offline"};
static_assert(SERNET_LISTS == RASTER_IDX_ROWS);

// Indexes served on every call of a sender raster, then those of each due row of its cadence.
constexpr int EVERY_PASS[] = {RSYNC, R1ms, R2ms, R5ms, R10ms};
constexpr int ROW_INDEXES[][3] = {{R20ms, -1, -1}, {R50ms, -1, -1},  {R100ms, RLAP, RLAP_SB},
                                  {R200ms, -1, -1}, {R500ms, -1, -1}, {R1s, -1, -1}};

// Receiving FIFOs a receive task is writing, one slot per data channel and one for the online receiver.
std::atomic<dynkomm_fifo_t*> g_hold[PID_COUNT + 1];

// Closed receiving FIFOs whose memory waits (command task adds, the 1 s hook frees).
struct retired_t {
  dynkomm_fifo_t* fifo;
  int ticks;
};
retired_t g_retired[SERNET_RETIRED_MAX];
int g_retired_n = 0;
SEM_ID retire_lock() {
  static SEM_ID s = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  return s;
}

sender_list_t* list_of(const dynkomm_fifo_t* f) {
  if (f == nullptr || f->raster_idx >= SERNET_LISTS) return nullptr;
  sender_list_t& l = g_lists[(f->flags & DYNKOMM_FLAG_OFFLINE) != 0 ? SERNET_TYPE_OFFLINE : SERNET_TYPE_ONLINE][f->raster_idx];
  return l.mutex != nullptr ? &l : nullptr;
}

// locked_list_of → the FIFO's sender list with its mutex taken, or nullptr (logged as fname).
sender_list_t* locked_list_of(const dynkomm_fifo_t* f, const char* fname) {
  sender_list_t* l = list_of(f);
  if (l == nullptr) return nullptr;
  if (semTake(l->mutex, WAIT_FOREVER) == OK) return l;
  syslogx(KFX_LOG_ERR, "%s: semTake() has failed on raster-idx 0x%lx %s", fname, static_cast<long>(f->raster_idx),
          TYPE_NAME[(f->flags & DYNKOMM_FLAG_OFFLINE) != 0 ? SERNET_TYPE_OFFLINE : SERNET_TYPE_ONLINE]);
  return nullptr;
}

bool held(const dynkomm_fifo_t* f) {
  return std::any_of(std::begin(g_hold), std::end(g_hold), [f](const auto& h) { return h.load() == f; });
}

template <typename Body>
void pass(int type, int r, Body body) {
  if (r < 0 || r >= SERNET_LISTS) return;
  sender_list_t& l = g_lists[type][r];
  if (l.mutex == nullptr || semTake(l.mutex, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "SerNet_man_sender: semTake() has failed on raster-idx 0x%lx %s", static_cast<long>(r),
                    TYPE_NAME[type]);
    return;
  }
  for (dynkomm_fifo_t* f = l.head; f != nullptr; f = f->next) body(f);
  (void)semGive(l.mutex);
}
} // namespace

void SerNet_man_ini() {
  for (int t = 0; t < SERNET_TYPES; t++)
    for (int r = 0; r < SERNET_LISTS; r++) {
      sender_list_t& l = g_lists[t][r];
      l.head = nullptr;
      if (l.mutex == nullptr) l.mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
      if (l.mutex == nullptr) {
        syslogx(KFX_LOG_ERR, "SerNet_man_ini: SemMCreate() has failed on raster-idx 0x%lx %s", static_cast<long>(r),
                TYPE_NAME[t]);
        return;
      }
    }
  (void)ci_register_handler(SERNET_CMD_OPEN_PATH, SerNet_man_openpath);
  (void)ci_register_handler(SERNET_CMD_CLOSE_PATH, SerNet_man_closepath);
  (void)ci_register_handler(SERNET_CMD_TIDY, dynkomm_tidy_up);
  (void)ci_register_reply_op(CI_REPLY_OP_OPEN_PATH, dynkomm_open_serial_network_path_reply);
}

int SerNet_man_start_sending(dynkomm_fifo_t* f) {
  sender_list_t* l = locked_list_of(f, "SerNet_man_start_sending");
  if (l == nullptr) return 0;
  f->next = l->head;
  l->head = f;
  (void)semGive(l->mutex);
  return 1;
}

int SerNet_man_stop_sending(dynkomm_fifo_t* f) {
  sender_list_t* l = locked_list_of(f, "SerNet_man_stop_sending");
  if (l == nullptr) return 0;
  int found = 0;
  for (dynkomm_fifo_t** link = &l->head; *link != nullptr; link = &(*link)->next)
    if (*link == f) {
      *link = f->next;
      f->next = nullptr;
      found = 1;
      break;
    }
  (void)semGive(l->mutex);
  return found;
}

bool sernet_man_listed(const dynkomm_fifo_t* f) {
  sender_list_t* l = list_of(f);
  if (l == nullptr || semTake(l->mutex, WAIT_FOREVER) != OK) return false;
  bool found = false;
  for (dynkomm_fifo_t* p = l->head; p != nullptr && !found; p = p->next) found = p == f;
  (void)semGive(l->mutex);
  return found;
}

void SerNet_man_sender_offline(int r) {
  pass(SERNET_TYPE_OFFLINE, r, [](dynkomm_fifo_t* f) {
    // Every pending slot, oldest first; one the buffer cannot take now waits for the next pass.
    for (const uint8_t* slot = dynkomm_read(f); slot != nullptr; slot = dynkomm_read(f)) {
      const sernet_header_t h{f->peer_pid, f->slot_size, f->target_handle};
      if (dyncom_send_eth(&h, slot) == SERNET_REFUSED) break;
      dynkomm_readdone(f);
    }
  });
}

void SerNet_man_sender_online(int r) {
  pass(SERNET_TYPE_ONLINE, r, [](dynkomm_fifo_t* f) {
    const uint8_t* slot = dynkomm_read(f); // the newest; older ones are skipped
    if (slot == nullptr) return;
    const sernet_header_t h{f->peer_pid, f->slot_size, f->target_handle};
    (void)dyncom_send_eth_online(&h, slot);
    dynkomm_readdone(f);
  });
}

void SerNet_man_flush_online() { Dynkom_flush_eth(SERNET_TYPE_ONLINE); }
void SerNet_man_flush_offline() { Dynkom_flush_eth(SERNET_TYPE_OFFLINE); }

int sernet_due_indexes(uint32_t mask, int (&out)[SERNET_LISTS]) {
  int n = 0;
  for (int r : EVERY_PASS) out[n++] = r;
  for (size_t row = 0; row < std::size(ROW_INDEXES); row++)
    if ((mask >> row) & 1u)
      for (int r : ROW_INDEXES[row])
        if (r >= 0) out[n++] = r;
  return n;
}

int SerNet_man_release_fifo(dynkomm_fifo_t* f) {
  if (!dynkomm_fifo_known(f)) return 0;
  return dynkomm_fifo_free(f->own_handle);
}

void sernet_hold(int slot, dynkomm_fifo_t* f) {
  if (slot >= 0 && slot <= PID_COUNT) g_hold[slot].store(f);
}

// sernet_retire: a receiving FIFO whose handle is gone waits until nobody can still use it.
void sernet_retire(dynkomm_fifo_t* f) {
  if (f == nullptr) return;
  bool kept = false;
  if (semTake(retire_lock(), WAIT_FOREVER) == OK) {
    if (g_retired_n < SERNET_RETIRED_MAX) {
      g_retired[g_retired_n++] = {f, 0};
      kept = true;
    }
    (void)semGive(retire_lock());
  }
  // Better a FIFO never freed than one freed under a reader.
  if (!kept) SYSLOGX_LIMITED(KFX_LOG_ERR, "sernet_retire(): no room to wait, fifo 0x%08X stays", f->own_handle);
}

int sernet_retired_count() {
  if (semTake(retire_lock(), WAIT_FOREVER) != OK) return -1;
  int n = g_retired_n;
  (void)semGive(retire_lock());
  return n;
}

void SerNet_man_1s() {
  if (semTake(retire_lock(), WAIT_FOREVER) != OK) return;
  for (int i = 0; i < g_retired_n;) {
    retired_t& e = g_retired[i];
    if (++e.ticks > SERNET_RETIRE_TICKS && !held(e.fifo)) {
      dynkomm_fifo_release(e.fifo);
      e = g_retired[--g_retired_n];
    } else {
      i++;
    }
  }
  (void)semGive(retire_lock());
}
