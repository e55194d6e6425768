// FIFO handle table: handles of data FIFOs through their states reserved, prepared and active.
#include "appman.h"
#include "dynkomm.h"
#include "dynkomm_internal.h"
#include "routing.h"
#include "sernet.h"
#include "kfxcom_config.h"
#include "raster.h"
#include "syslog.h"

magicNumber_mem_t* dk_magics = nullptr;
std::atomic<uint32_t> dynkomm_generation[MAGIC_TABLE_SIZE];

namespace {
// Beside each entry of dk_magics, under its mutex. An entry's side is reset whenever its handle
// is issued or removed, so a new handle never finds the FIFO of an earlier one.
struct dk_side_t {
  uint32_t state;
  dynkomm_fifo_t* fifo;
};
dk_side_t dk_side[MAGIC_TABLE_SIZE];
// dynkomm_generation is moved under the mutex before every change of an entry's side.
void side_set(uint32_t idx, uint32_t state, dynkomm_fifo_t* fifo) {
  dynkomm_generation[idx].fetch_add(1);
  dk_side[idx] = {state, fifo};
}

uint8_t route_flag_of(uint16_t peer) {
  if (peer == app_pid) return DYNKOMM_ROUTE_LOCAL;
  switch (routing_get_next(peer).type) {
  case ROUTE_TYPE_ETHERNET: return DYNKOMM_ROUTE_ETHERNET;
  case ROUTE_TYPE_LOCAL_SOCKET: return DYNKOMM_ROUTE_LOCAL_SOCKET;
  default: return DYNKOMM_ROUTE_LOCAL;
  }
}

// new_handle → a new handle in the given state without FIFO, or 0.
uint32_t new_handle(uint32_t state, const char* fname) {
  if (dk_magics == nullptr || !magic_lock(dk_magics, fname)) return 0;
  uint32_t h = magicNumber_getNewMagic(dk_magics);
  if (h != 0) side_set(h & MAGIC_INDEX_MASK, state, nullptr);
  magic_unlock(dk_magics);
  return h;
}

// take_handle → the FIFO the handle named (nullptr for none) after deleting the handle; ok
// tells whether it was valid.
dynkomm_fifo_t* take_handle(uint32_t handle, bool with_hold, bool& ok, const char* fname) {
  ok = false;
  if (dk_magics == nullptr || !magic_lock(dk_magics, fname)) return nullptr;
  dynkomm_fifo_t* f = nullptr;
  int idx = magicNumber_magic2index(dk_magics, handle);
  if (idx > 0) {
    f = dk_side[idx].fifo;
    side_set(static_cast<uint32_t>(idx), DYNKOMM_STATE_RESERVED, nullptr);
    ok = (with_hold ? magicNumber_deleteMagic(dk_magics, handle)
                    : magicNumber_deleteMagic_noTimeout(dk_magics, handle)) == 1;
  }
  magic_unlock(dk_magics);
  return f;
}

// set_state → 1 when the handle is valid and now in state with fifo; with require_prepared
// only from state prepared (*found_state tells what it was).
int set_state(uint32_t handle, uint32_t state, dynkomm_fifo_t* fifo, bool require_prepared,
              int* found_state, const char* fname) {
  if (found_state != nullptr) *found_state = -1;
  if (dk_magics == nullptr || !magic_lock(dk_magics, fname)) return 0;
  int r = 0;
  int idx = magicNumber_magic2index(dk_magics, handle);
  if (idx > 0) {
    if (found_state != nullptr) *found_state = static_cast<int>(dk_side[idx].state);
    if (!require_prepared || dk_side[idx].state == DYNKOMM_STATE_PREPARED) {
      side_set(static_cast<uint32_t>(idx), state, fifo);
      r = 1;
    }
  }
  magic_unlock(dk_magics);
  return r;
}
} // namespace

int dynkomm_ini() {
  if (dk_magics == nullptr) dk_magics = magicNumber_createMem(MAGIC_TABLE_SIZE, MAGIC_HOLD);
  if (dk_magics == nullptr) {
    syslogx(KFX_LOG_ERR, "dynkomm_ini(): failed to initialize magic number table");
    return 0;
  }
  return 1;
}

uint32_t dynkomm_fifo_reserve(uint16_t peer_pid) {
  uint32_t state = peer_pid == app_pid ? DYNKOMM_STATE_RESERVED : DYNKOMM_STATE_PREPARED;
  uint32_t h = new_handle(state, "dynkomm_fifo_reserve");
  if (h == 0) SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_reserve(): could not get magic nummer for fifo");
  return h;
}

int dynkomm_fifo_prepare(uint32_t handle) {
  if (set_state(handle, DYNKOMM_STATE_PREPARED, nullptr, false, nullptr, "dynkomm_fifo_prepare") == 1) return 1;
  SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_prepare(): invalid get magic nummer for fifo 0x%08x", handle);
  return 0;
}

int dynkomm_fifo_set(uint32_t handle, dynkomm_fifo_t* fifo) {
  if (set_state(handle, DYNKOMM_STATE_ACTIVE, fifo, false, nullptr, "dynkomm_fifo_set") == 1) return 1;
  SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_set(): invalid get magic number for fifo 0x%08x", handle);
  return 0;
}

dynkomm_fifo_t* dynkomm_fifo_create(uint32_t own_handle, uint16_t owner_pid, uint32_t target_handle,
                                    uint16_t peer_pid, uint16_t raster_idx, uint16_t slot_count,
                                    uint16_t slot_size, uint16_t flags) {
  // Slot geometry comes from other units: a zero or uneven count would break the mask and the
  // full test, an odd or huge size the slot arithmetic.
  if (!dynkomm_fifo_slots_ok(slot_count, slot_size)) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_init(): slot geometry refused %u x %u, 0x%08x", slot_count,
                    slot_size, own_handle);
    return nullptr;
  }
  dynkomm_fifo_t* f = dynkomm_fifo_alloc(slot_count, slot_size);
  if (f == nullptr) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_init(): no memory for fifo");
    return nullptr;
  }
  f->own_handle = own_handle;
  f->target_handle = target_handle;
  f->owner_pid = owner_pid;
  f->peer_pid = peer_pid;
  f->raster_idx = raster_idx;
  f->flags = flags;
  f->route_flag = route_flag_of(peer_pid);
  int was = -1;
  if (set_state(own_handle, DYNKOMM_STATE_ACTIVE, f, true, &was, "dynkomm_fifo_create") == 1) return f;
  dynkomm_fifo_release(f);
  if (was < 0)
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_init(): magic not valid");
  else
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_init(): fifo state not expected %d, 0x%08x", was, own_handle);
  return nullptr;
}

dynkomm_fifo_t* dynkomm_fifo_create_local(uint32_t handle, uint16_t raster_idx, uint16_t slot_count,
                                          uint16_t slot_size, uint16_t flags) {
  dynkomm_fifo_t* f = nullptr;
  if (dynkomm_fifo_prepare(handle) != 1) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_create_local(): illegal magic creating local fifo 0x%08x", handle);
  } else {
    f = dynkomm_fifo_create(handle, app_pid, handle, app_pid, raster_idx, slot_count, slot_size, flags);
    if (f == nullptr)
      SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_create_local(): not able to create local fifo 0x%08x", handle);
  }
  if (f == nullptr) (void)dynkomm_free_magic_direct(handle);
  return f;
}

uint32_t dynkomm_fifo_activate(uint32_t handle, uint16_t peer_pid, uint16_t raster_idx, uint16_t slot_count,
                               uint16_t slot_size, uint16_t flags) {
  if (peer_pid == app_pid) return handle;
  // The receiving FIFO of a list served by peer_pid: that unit fills it, this one reads it.
  if (dynkomm_fifo_create(handle, peer_pid, handle, app_pid, raster_idx, slot_count, slot_size, flags) != nullptr)
    return handle;
  SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_activate(): fifo (0x%08X) pid 0x0x%02X could not been activated", handle,
                  peer_pid);
  return 0;
}

dynkomm_fifo_t* dynkomm_fifo_link(uint32_t handle, uint16_t requester_pid, uint16_t server_pid,
                                  uint16_t raster_idx, uint16_t slot_count, uint16_t slot_size, uint16_t flags) {
  if (requester_pid == server_pid) return dynkomm_fifo_create_local(handle, raster_idx, slot_count, slot_size, flags);
  uint32_t src = dynkomm_fifo_reserve(server_pid);
  dynkomm_fifo_t* f = nullptr;
  if (src != 0 && dynkomm_fifo_prepare(src) == 1)
    f = dynkomm_fifo_create(src, server_pid, handle, requester_pid, raster_idx, slot_count, slot_size, flags);
  if (f == nullptr) {
    if (src != 0) (void)dynkomm_free_magic_direct(src);
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_link(): no free magic on source for 0x%08X pid 0x%02X", handle,
                    requester_pid);
    return nullptr;
  }
  (void)SerNet_man_start_sending(f);
  return f;
}

uint32_t dynkomm_fifo_unlink(uint16_t requester_pid, uint16_t server_pid, uint32_t handle) {
  // The serving side's handles are used only between this unit's own components, so they are
  // free again at once; a held one would stay held for the life of the process.
  bool ok = false;
  dynkomm_fifo_t* f = take_handle(handle, false, ok, "dynkomm_fifo_unlink");
  if (!ok || f == nullptr) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_unlink(): fifo magic not found on source side for 0x%08X pid 0x%02X",
                    handle, requester_pid);
    return 0;
  }
  uint32_t target = f->target_handle;
  // A source FIFO leaves its sender list first, so that no send pass reads it any more.
  if (requester_pid != server_pid && sernet_man_listed(f) && SerNet_man_stop_sending(f) != 1)
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_fifo_unlink: fifo could deschedule 0x%08X pid 0x%02X", handle, requester_pid);
  dynkomm_fifo_release(f);
  return target;
}

dynkomm_fifo_t* dynkomm_fifo_take(uint32_t handle, bool with_hold) {
  bool ok = false;
  dynkomm_fifo_t* f = take_handle(handle, with_hold, ok, "dynkomm_fifo_take");
  return ok ? f : nullptr;
}

uint16_t dynkomm_getslotnum_SerNet(uint16_t r) {
  switch (r) {
  case R1ms: case RSYNC: case R5us: case R10us: case R50us: case R100us: case R500us: return 512;
  case R2ms: return 256;
  case R5ms: return 128;
  case R10ms: return 64;
  case R20ms: return 32;
  case R50ms: return 16;
  case R100ms: return 8;
  case R200ms: case R500ms: return 4;
  default: return 2;
  }
}

bool dynkomm_fifo_known(const dynkomm_fifo_t* fifo) {
  if (fifo == nullptr || dk_magics == nullptr || !magic_lock(dk_magics, "dynkomm_fifo_known")) return false;
  bool found = false;
  for (uint32_t i = 1; i < MAGIC_TABLE_SIZE && !found; i++) found = dk_side[i].fifo == fifo;
  magic_unlock(dk_magics);
  return found;
}

int dynkomm_fifo_free(uint32_t handle) {
  bool ok = false;
  dynkomm_fifo_t* f = take_handle(handle, true, ok, "dynkomm_fifo_free");
  dynkomm_fifo_release(f);
  return ok ? 1 : 0;
}

uint32_t dynkomm_get_magic() {
  if (dk_magics == nullptr) {
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_get_magic() no magic number table!!");
    return 0;
  }
  uint32_t h = new_handle(DYNKOMM_STATE_RESERVED, "dynkomm_get_magic");
  if (h == 0 && magic_lock(dk_magics, "dynkomm_get_magic")) {
    uint32_t del = dk_magics->deleted, used = dk_magics->used, cnt = dk_magics->seq;
    magic_unlock(dk_magics);
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_get_magic() out of magics del %u used %u cnt %u", del, used, cnt);
  }
  return h;
}

int dynkomm_free_magic(uint32_t handle) {
  bool ok = false;
  (void)take_handle(handle, true, ok, "dynkomm_free_magic");
  return ok ? 1 : 0;
}

int dynkomm_free_magic_direct(uint32_t handle) {
  bool ok = false;
  (void)take_handle(handle, false, ok, "dynkomm_free_magic_direct");
  return ok ? 1 : 0;
}

dynkomm_fifo_t* dynkomm_fifo_ref_take(dynkomm_fifo_ref_t* ref, uint32_t handle) {
  const uint32_t idx = handle & MAGIC_INDEX_MASK;
  ref->taken = false;
  ref->fifo = nullptr;
  if (handle == 0 || dk_magics == nullptr || !magic_lock(dk_magics, "dynkomm_fifo_ref")) return nullptr;
  // Under the mutex the generation cannot move between its reading and the look-up.
  ref->generation = dynkomm_generation[idx].load();
  ref->handle = handle;
  int i = magicNumber_magic2index(dk_magics, handle);
  if (i > 0 && dk_side[i].state == DYNKOMM_STATE_ACTIVE) ref->fifo = dk_side[i].fifo;
  ref->taken = true;
  magic_unlock(dk_magics);
  return ref->fifo;
}

int dynkomm_get_fifo(uint32_t handle, dynkomm_fifo_t** fifo) {
  if (fifo != nullptr) *fifo = nullptr;
  if (dk_magics == nullptr || !magic_lock(dk_magics, "dynkomm_get_fifo")) return 0;
  int r = 0;
  int idx = magicNumber_magic2index(dk_magics, handle);
  if (idx > 0) {
    const dk_side_t& s = dk_side[idx];
    r = s.state == DYNKOMM_STATE_ACTIVE && s.fifo != nullptr ? 1 : 2;
    if (r == 1 && fifo != nullptr) *fifo = s.fifo;
  }
  magic_unlock(dk_magics);
  return r;
}
