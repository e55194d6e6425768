// Data FIFOs between one producer and one consumer, the FIFO handle table and the data-FIFO error memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "kfxcom_config.h"
#include "magic.h"

// One heap block: this header, then slot_count x slot_size bytes of slots. A slot holds the
// big-endian timestamp of the sample and the list's values.
struct dynkomm_fifo_t {
  dynkomm_fifo_t* next = nullptr;     // link in a sender list
  uint32_t own_handle = 0;            // handle in the FIFO table, 0 when it has none
  uint32_t target_handle = 0;         // receiving FIFO at the peer; for a local FIFO its own handle
  std::atomic<uint32_t> read_ctr{0};  // advanced only by the consumer
  std::atomic<uint32_t> write_ctr{0}; // advanced only by the producer
  uint8_t route_flag = DYNKOMM_ROUTE_LOCAL;
  uint16_t tag = DYNKOMM_TAG_ALIVE;
  uint16_t owner_pid = 0;             // the unit whose server fills the FIFO
  uint16_t peer_pid = 0;              // the unit at the other end
  uint16_t slot_count = 0;            // a power of two
  uint16_t index_mask = 0;            // slot_count - 1
  uint16_t slot_size = 0;             // bytes per slot, a multiple of 4
  uint16_t raster_idx = 0;
  uint16_t flags = 0;                 // DYNKOMM_FLAG_OFFLINE
  uint8_t path_open = 0;              // source FIFO: 0 while target_handle holds the pending reply operation
  uint32_t path_list = 0;             // source FIFO: the served list its path belongs to
  uint8_t* slots() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the FIFO hand-over takes no lock");
static_assert(sizeof(dynkomm_fifo_t) % alignof(uint32_t) == 0, "slots start on a word boundary");

// The FIFO table (created by dynkomm_ini).
extern magicNumber_mem_t* dk_magics;

// ---- FIFO access: no lock; the caller is the FIFO's one producer or one consumer ----------
// Inline: every sampling pass and every delivery calls them once per list.
//
// The producer fills a slot and then publishes it with a release store of the write counter;
// the consumer's acquire load of that counter makes the slot's bytes visible before it reads
// them. The same pairing on the read counter tells the producer of an offline FIFO that a
// slot is free again only after the consumer has finished reading it.

// dynkomm_write → the slot to fill, or nullptr when the FIFO is not alive, or offline and full.
inline uint8_t* dynkomm_write(dynkomm_fifo_t* f) {
  if (f == nullptr || f->tag != DYNKOMM_TAG_ALIVE) return nullptr;
  uint32_t w = f->write_ctr.load(std::memory_order_relaxed);
  if ((f->flags & DYNKOMM_FLAG_OFFLINE) != 0 && f->read_ctr.load(std::memory_order_acquire) + f->slot_count == w)
    return nullptr;
  return f->slots() + static_cast<size_t>(w & f->index_mask) * f->slot_size;
}
// dynkomm_writedone: publishes the filled slot.
inline void dynkomm_writedone(dynkomm_fifo_t* f) {
  f->write_ctr.store(f->write_ctr.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
// dynkomm_read → the slot to read (offline the oldest, online the newest), or nullptr when empty.
inline const uint8_t* dynkomm_read(dynkomm_fifo_t* f) {
  if (f == nullptr || f->tag != DYNKOMM_TAG_ALIVE) return nullptr;
  uint32_t w = f->write_ctr.load(std::memory_order_acquire);
  uint32_t r = f->read_ctr.load(std::memory_order_relaxed);
  if (r == w) return nullptr;
  uint32_t at = (f->flags & DYNKOMM_FLAG_OFFLINE) != 0 ? r : w - 1;
  return f->slots() + static_cast<size_t>(at & f->index_mask) * f->slot_size;
}
// dynkomm_readdone: offline frees the slot read; online skips everything written so far.
inline void dynkomm_readdone(dynkomm_fifo_t* f) {
  if ((f->flags & DYNKOMM_FLAG_OFFLINE) != 0)
    f->read_ctr.store(f->read_ctr.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  else
    f->read_ctr.store(f->write_ctr.load(std::memory_order_acquire), std::memory_order_release);
}

// ---- FIFO table ---------------------------------------------------------------------
// dynkomm_ini → 1, or 0 when the table cannot be made.
[[nodiscard]] int dynkomm_ini();
// dynkomm_fifo_reserve → a handle with no FIFO (prepared at once for another peer), or 0.
[[nodiscard]] uint32_t dynkomm_fifo_reserve(uint16_t peer_pid);
// dynkomm_fifo_prepare → 1, or 0 for a handle that is not valid.
[[nodiscard]] int dynkomm_fifo_prepare(uint32_t handle);
// dynkomm_fifo_set → 1 (the handle is active with fifo), or 0 for a handle that is not valid.
[[nodiscard]] int dynkomm_fifo_set(uint32_t handle, dynkomm_fifo_t* fifo);
// dynkomm_fifo_slots_ok → true for a slot count that is a power of two up to 32768 and a slot
// size that is a multiple of 4 in 4..1464, whose slot area stays under its bound.
[[nodiscard]] bool dynkomm_fifo_slots_ok(uint32_t slot_count, uint32_t slot_size);
// dynkomm_fifo_create → the new FIFO under the prepared handle, now active; nullptr when the
// handle is not prepared, the slot geometry is refused or memory is short.
dynkomm_fifo_t* dynkomm_fifo_create(uint32_t own_handle, uint16_t owner_pid, uint32_t target_handle,
                                    uint16_t peer_pid, uint16_t raster_idx, uint16_t slot_count,
                                    uint16_t slot_size, uint16_t flags);
// dynkomm_fifo_create_local → a FIFO of the own PID under handle, or nullptr (handle deleted).
dynkomm_fifo_t* dynkomm_fifo_create_local(uint32_t handle, uint16_t raster_idx, uint16_t slot_count,
                                          uint16_t slot_size, uint16_t flags);
// dynkomm_fifo_activate → handle (a receiving FIFO for another peer, nothing for the own PID),
// or 0 when the receiving FIFO cannot be made.
[[nodiscard]] uint32_t dynkomm_fifo_activate(uint32_t handle, uint16_t peer_pid, uint16_t raster_idx,
                                             uint16_t slot_count, uint16_t slot_size, uint16_t flags);
// dynkomm_fifo_link → the FIFO a server fills: local under handle when both PIDs are equal, else
// a source FIFO under a new handle; nullptr on failure.
dynkomm_fifo_t* dynkomm_fifo_link(uint32_t handle, uint16_t requester_pid, uint16_t server_pid,
                                  uint16_t raster_idx, uint16_t slot_count, uint16_t slot_size,
                                  uint16_t flags);
// dynkomm_fifo_unlink → the FIFO's target handle after removing the handle and releasing its
// FIFO, or 0 when the handle names no FIFO.
uint32_t dynkomm_fifo_unlink(uint16_t requester_pid, uint16_t server_pid, uint32_t handle);
// dynkomm_fifo_free → 1 (handle removed with hold, FIFO released), or 0 for a handle that is
// not valid, so a second release is refused.
int dynkomm_fifo_free(uint32_t handle);
// dynkomm_fifo_take → the FIFO a valid handle named (not released), after removing the handle
// (with_hold: held); nullptr when the handle was not valid or named no FIFO.
dynkomm_fifo_t* dynkomm_fifo_take(uint32_t handle, bool with_hold);
// dynkomm_getslotnum_SerNet → slots of a source FIFO for a peer on the network, by raster index.
uint16_t dynkomm_getslotnum_SerNet(uint16_t raster_idx);
// dynkomm_fifo_known → true when a handle of the table names the FIFO; the FIFO itself is not
// read, so a pointer to a released FIFO may be asked about.
bool dynkomm_fifo_known(const dynkomm_fifo_t* fifo);
// dynkomm_get_magic → a plain new handle, or 0.
[[nodiscard]] uint32_t dynkomm_get_magic();
// dynkomm_free_magic (with hold) / dynkomm_free_magic_direct (free at once) → as magicNumber_deleteMagic.
int dynkomm_free_magic(uint32_t handle);
int dynkomm_free_magic_direct(uint32_t handle);
// dynkomm_get_fifo → 0 handle not valid, 2 valid but not active, 1 active (*fifo set).
[[nodiscard]] int dynkomm_get_fifo(uint32_t handle, dynkomm_fifo_t** fifo);

// A consumer's reference to the FIFO of a handle, looked up once under the table's lock and
// kept with the generation of the handle's entry at that look-up. Every issue, change and
// removal of an entry moves its generation before it changes the entry, so an unmoved
// generation means the entry, and the answer, are still those of the look-up.
struct dynkomm_fifo_ref_t {
  uint32_t handle = 0;
  uint32_t generation = 0;
  dynkomm_fifo_t* fifo = nullptr; // nullptr: the handle named no active FIFO
  bool taken = false;
};
// The generation of every entry of the FIFO table (written by the table under its mutex).
extern std::atomic<uint32_t> dynkomm_generation[MAGIC_TABLE_SIZE];
// dynkomm_fifo_ref_take → dynkomm_fifo_ref's look-up under the lock, ref filled.
dynkomm_fifo_t* dynkomm_fifo_ref_take(dynkomm_fifo_ref_t* ref, uint32_t handle);
// dynkomm_fifo_ref → the FIFO dynkomm_get_fifo gives for handle when it is active, else
// nullptr; the lock is taken only when ref was taken for another handle or the entry's
// generation moved. The caller keeps to the rules of FIFO frees as with dynkomm_get_fifo.
inline dynkomm_fifo_t* dynkomm_fifo_ref(dynkomm_fifo_ref_t* ref, uint32_t handle) {
  if (ref->taken && ref->handle == handle &&
      dynkomm_generation[handle & MAGIC_INDEX_MASK].load() == ref->generation)
    return ref->fifo;
  return dynkomm_fifo_ref_take(ref, handle);
}

// ---- data-FIFO error memory -------------------------------------------------------
struct dynkomm_err_entry_t {
  uint16_t code;
  uint32_t header[DYNKOMM_ERR_HEADER_WORDS]; // the FIFO header's first ten words, 0 without a FIFO
};
extern dynkomm_err_entry_t dynkomm_err_mem[DYNKOMM_ERR_MEM_SIZE];
extern uint32_t dynkomm_error_ctr;
// dynkomm_error_ini: clears the counter.
void dynkomm_error_ini();
// dynkomm_error → the new counter value; records code and the header of fifo (may be nullptr).
uint32_t dynkomm_error(uint16_t code, const dynkomm_fifo_t* fifo);
