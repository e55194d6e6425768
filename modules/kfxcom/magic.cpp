// Magic-number handle tables: issue, validation, deletion with hold and the hold countdown.
#include "magic.h"

#include <new>

#include "bootcount.h"
#include "errno_text.h"
#include "kfxcom_config.h"
#include "sem.h"
#include "syslog.h"

namespace {
// Read once, when the first table of the process is made, so that every table's handles agree.
uint8_t boot_byte_once() {
  static const uint8_t b = static_cast<uint8_t>(boot_count_get() & 0xFF);
  return b;
}

// Valid: used, not held, and the handle's sequence and boot bytes are the entry's.
int valid_index_locked(const magicNumber_mem_t* t, uint32_t handle) {
  uint32_t idx = handle & t->mask;
  if (handle == 0 || idx == 0 || (handle & MAGIC_INDEX_MASK) != idx) return -1;
  const magic_entry_t& e = t->entries[idx];
  if (e.state != MAGIC_USED || e.hold != 0) return -1;
  if (e.seq_byte != static_cast<uint8_t>(handle >> MAGIC_SEQ_BYTE_SHIFT)) return -1;
  if (e.boot != static_cast<uint8_t>(handle >> MAGIC_BOOT_SHIFT)) return -1;
  return static_cast<int>(idx);
}

int delete_magic(magicNumber_mem_t* t, uint32_t handle, bool with_hold, const char* fname) {
  if (t == nullptr || handle == 0) return 0;
  if (!magic_lock(t, fname)) return -1;
  int idx = valid_index_locked(t, handle);
  if (idx > 0) {
    magic_entry_t& e = t->entries[idx];
    t->used--;
    if (with_hold) {
      e.state = MAGIC_DELETED;
      e.hold = static_cast<uint8_t>(t->hold);
      t->deleted++;
    } else {
      e.state = MAGIC_FREE;
      e.hold = 0;
    }
  }
  magic_unlock(t);
  return idx > 0 ? 1 : 0;
}
} // namespace

uint8_t magic_boot_byte() { return boot_byte_once(); }

bool magic_lock(magicNumber_mem_t* t, const char* fname) {
  if (semTake(t->mutex, WAIT_FOREVER) == OK) return true;
  SYSLOGX_LIMITED(KFX_LOG_ERR, "%s(): Error acquiring semaphore %s", fname, errno_text(errnoGet()));
  return false;
}

void magic_unlock(magicNumber_mem_t* t) { (void)semGive(t->mutex); }

magicNumber_mem_t* magicNumber_createMem(uint32_t size, uint32_t hold) {
  if (size < 2 || size > MAGIC_TABLE_SIZE || (size & (size - 1)) != 0 || hold > 255) return nullptr;
  auto* t = new (std::nothrow) magicNumber_mem_t;
  if (t == nullptr) return nullptr;
  t->entries.reset(new (std::nothrow) magic_entry_t[size]());
  if (!t->entries) {
    delete t;
    return nullptr;
  }
  t->size = size;
  t->mask = size - 1;
  t->hold = hold;
  (void)boot_byte_once();
  t->mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (t->mutex == nullptr) syslogx(KFX_LOG_ERR, "magicNumber_createMem() semMCreate magic failed");
  return t;
}

void magicNumber_destroyMem(magicNumber_mem_t* t) {
  if (t == nullptr) return;
  if (t->mutex != nullptr) (void)semDelete(t->mutex);
  delete t;
}

uint32_t magicNumber_getNewMagic(magicNumber_mem_t* t) {
  if (t == nullptr) return 0;
  if (!magic_lock(t, "magicNumber_getNewMagic")) return 0;
  uint32_t handle = 0;
  // At most size - 1 entries used or held, so a free index other than 0 exists and the probe
  // ends within size + 1 steps; every probe advances the sequence number.
  if (t->used + t->deleted + 1 < t->size) {
    for (uint32_t probe = 0; probe <= t->size && handle == 0; probe++) {
      uint32_t s = t->seq++;
      uint32_t idx = s & t->mask;
      magic_entry_t& e = t->entries[idx];
      if (idx == 0 || e.state != MAGIC_FREE) continue;
      e = {0, MAGIC_USED, static_cast<uint8_t>(s >> MAGIC_SEQ_BYTE_SHIFT), boot_byte_once()};
      t->used++;
      // Smaller tables keep the index bits of s that the mask drops at 0, so the handle names
      // exactly one entry.
      uint32_t seq_part = (s & MAGIC_SEQ_MASK & ~MAGIC_INDEX_MASK) | idx;
      handle = (static_cast<uint32_t>(e.boot) << MAGIC_BOOT_SHIFT) | seq_part;
    }
  }
  magic_unlock(t);
  return handle;
}

int magicNumber_magic2index(magicNumber_mem_t* t, uint32_t handle) {
  if (t == nullptr || handle == 0) return -1;
  if (!magic_lock(t, "magicNumber_magic2index")) return -1;
  int idx = valid_index_locked(t, handle);
  magic_unlock(t);
  return idx;
}

int magicNumber_deleteMagic(magicNumber_mem_t* t, uint32_t handle) {
  return delete_magic(t, handle, true, "magicNumber_deleteMagic");
}

int magicNumber_deleteMagic_noTimeout(magicNumber_mem_t* t, uint32_t handle) {
  return delete_magic(t, handle, false, "magicNumber_deleteMagic_noTimeout");
}

void magicNumber_garbageCollection(magicNumber_mem_t* t) {
  if (t == nullptr) return;
  if (!magic_lock(t, "magicNumber_garbageCollection")) return;
  uint32_t left = t->deleted;
  uint32_t idx = t->seq & t->mask;
  for (uint32_t n = 0; n < t->size && left > 0; n++, idx = (idx - 1) & t->mask) {
    magic_entry_t& e = t->entries[idx];
    if (e.state != MAGIC_DELETED) continue;
    left--;
    if (e.hold > 0) {
      e.hold--;
    } else {
      e.state = MAGIC_FREE;
      t->deleted--;
    }
  }
  magic_unlock(t);
}
