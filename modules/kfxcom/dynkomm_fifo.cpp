// FIFO memory and the data-FIFO error memory (the access without a lock is inline in dynkomm.h).
#include <cstring>
#include <new>

#include "dynkomm.h"
#include "dynkomm_internal.h"

bool dynkomm_fifo_slots_ok(uint32_t count, uint32_t size) {
  // count & (count - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 is 0, 12
  // & 11 is 8. Masking a counter picks the right slot only for such a count, even when the counter
  // wraps.
  if (count == 0 || count > DYNKOMM_SLOT_COUNT_MAX || (count & (count - 1)) != 0) return false;
  if (size < DYNKOMM_SLOT_SIZE_MIN || size > DYNKOMM_SLOT_SIZE_MAX || size % 4 != 0) return false;
  return static_cast<size_t>(count) * size <= DYNKOMM_SLOT_AREA_MAX;
}

dynkomm_fifo_t* dynkomm_fifo_alloc(uint16_t count, uint16_t size) {
  size_t area = static_cast<size_t>(count) * size;
  void* mem = ::operator new(sizeof(dynkomm_fifo_t) + area, std::nothrow);
  if (mem == nullptr) return nullptr;
  // Placement new runs the member initialisers, which set the tag alive and both counters to 0;
  // dynkomm_fifo_release therefore calls the destructor and operator delete separately.
  auto* f = new (mem) dynkomm_fifo_t;
  std::memset(f->slots(), 0, area);
  f->slot_count = count;
  f->index_mask = static_cast<uint16_t>(count - 1);
  f->slot_size = size;
  return f;
}

void dynkomm_fifo_release(dynkomm_fifo_t* f) {
  if (f == nullptr) return;
  f->tag = DYNKOMM_TAG_FREED;
  f->~dynkomm_fifo_t();
  ::operator delete(f);
}

// ---- error memory -------------------------------------------------------------------
dynkomm_err_entry_t dynkomm_err_mem[DYNKOMM_ERR_MEM_SIZE];
uint32_t dynkomm_error_ctr = 0;

void dynkomm_error_ini() { dynkomm_error_ctr = 0; }

uint32_t dynkomm_error(uint16_t code, const dynkomm_fifo_t* f) {
  dynkomm_err_entry_t& e = dynkomm_err_mem[dynkomm_error_ctr & (DYNKOMM_ERR_MEM_SIZE - 1)];
  e = {};
  e.code = code;
  if (f != nullptr) {
    // The header in the target's word layout; the link is a raw address and is not kept.
    uint32_t* w = e.header;
    w[1] = f->own_handle;
    w[2] = f->target_handle;
    w[3] = f->read_ctr.load(std::memory_order_relaxed);
    w[4] = f->write_ctr.load(std::memory_order_relaxed);
    w[5] = f->route_flag | static_cast<uint32_t>(f->tag) << 16;
    // The first field takes the low half of the word: owner 0x0012 with peer 0x0034 gives
    // 0x00340012.
    w[6] = f->owner_pid | static_cast<uint32_t>(f->peer_pid) << 16;
    w[7] = f->slot_count | static_cast<uint32_t>(f->index_mask) << 16;
    w[8] = f->slot_size | static_cast<uint32_t>(f->raster_idx) << 16;
    w[9] = f->flags;
  }
  // The result is one above the counter that chose the entry: the first error after
  // dynkomm_error_ini fills entry 0 and returns 1.
  return ++dynkomm_error_ctr;
}
