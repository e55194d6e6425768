// Magic-number handle tables: 32-bit handles (boot byte, sequence byte, index) checked before every use.
#pragma once

#include <cstdint>
#include <memory>

#include "rtos_types.h"

enum magic_state_t : uint8_t { MAGIC_FREE = 0, MAGIC_USED = 1, MAGIC_DELETED = 2 };

struct magic_entry_t {
  uint8_t hold;     // collection steps left before a deleted entry is free
  uint8_t state;    // magic_state_t
  uint8_t seq_byte; // bits 23..16 of the issuing sequence number
  uint8_t boot;     // boot byte of the issuing process
};
static_assert(sizeof(magic_entry_t) == 4);

struct magicNumber_mem_t {
  SEM_ID mutex = nullptr; // guards every field below
  uint32_t used = 0;
  uint32_t deleted = 0;   // entries waiting out their hold
  uint32_t hold = 0;
  uint32_t mask = 0;
  uint32_t size = 0;
  uint32_t seq = 1;       // the next sequence number to try
  std::unique_ptr<magic_entry_t[]> entries;
};

// magicNumber_createMem → a table with all entries free, or nullptr when size is not a power of
// two in 2..65536, hold is above 255 or memory is short. A failed mutex still gives the table
// (its operations then fail on the lock).
magicNumber_mem_t* magicNumber_createMem(uint32_t size, uint32_t hold);
// magicNumber_destroyMem: frees a table nobody uses any more (tests and teardown).
void magicNumber_destroyMem(magicNumber_mem_t* table);
// magicNumber_getNewMagic → a new handle, 0 when the table is missing or full or the lock fails.
[[nodiscard]] uint32_t magicNumber_getNewMagic(magicNumber_mem_t* table);
// magicNumber_magic2index → the entry index 1..65535, or -1 when the handle is not valid.
[[nodiscard]] int magicNumber_magic2index(magicNumber_mem_t* table, uint32_t handle);
// magicNumber_deleteMagic → 1 deleted (held for the table's hold), 0 not valid, -1 lock failure.
int magicNumber_deleteMagic(magicNumber_mem_t* table, uint32_t handle);
// magicNumber_deleteMagic_noTimeout → 1 deleted and free at once, 0 not valid, -1 lock failure.
int magicNumber_deleteMagic_noTimeout(magicNumber_mem_t* table, uint32_t handle);
// magicNumber_garbageCollection: one step of the hold countdown.
void magicNumber_garbageCollection(magicNumber_mem_t* table);

// ---- inside the component ---------------------------------------------------------
// magic_lock → true when the table's (recursive) mutex is held; a failure is logged with fname.
[[nodiscard]] bool magic_lock(magicNumber_mem_t* table, const char* fname);
void magic_unlock(magicNumber_mem_t* table);
// magic_boot_byte → the boot byte of this process's handles.
uint8_t magic_boot_byte();
