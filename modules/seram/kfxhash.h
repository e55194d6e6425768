// String hash table: 2^n buckets of singly linked chains, FNV-1a keys, additions visible to readers without a lock.
//
// An element is filled completely and then linked at the end of its chain with one release
// store; readers walk chains with acquire loads, so a lookup running beside an addition sees
// the chain with or without the new element, never a half-made one. Duplicate keys are kept;
// a lookup finds the one added first. Nothing is ever removed.
#pragma once

#include <atomic>
#include <cstdint>

struct kfxhash_element_t {
  const char* key;   // NUL-terminated
  void* data;
  std::atomic<kfxhash_element_t*> next{nullptr};
};

struct kfxhash_table_t {
  uint32_t bits;                               // 2^bits buckets
  std::atomic<kfxhash_element_t*>* buckets;
};

constexpr uint32_t KFXHASH_BITS_LIMIT = 32;   // bucket bits 0..31

// fnv1b_hash → the 32-bit FNV-1a hash of the key's bytes.
constexpr uint32_t fnv1b_hash(const char* key) {
  uint32_t h = 0x811C9DC5u;
  for (; *key != 0; ++key) {
    h ^= static_cast<uint8_t>(*key);
    h *= 16777619u;
  }
  return h;
}
// generate_hash → the bucket of hash h in a table of 2^n buckets: (h ^ (h >> n)) & (2^n - 1).
constexpr uint32_t generate_hash(uint32_t h, uint32_t n) {
  const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
  return n >= 32 ? h & mask : (h ^ (h >> n)) & mask;
}

// kfxhash_createTable → a new empty table of 2^n buckets, or nullptr (n of 32 or more, no
// memory; logged).
[[nodiscard]] kfxhash_table_t* kfxhash_createTable(uint32_t n);
// kfxhash_addPreAllocElement: links the caller's element (key not copied: the caller keeps
// it alive) at the end of the key's chain → true.
bool kfxhash_addPreAllocElement(kfxhash_table_t* table, kfxhash_element_t* element, const char* key, void* data);
// kfxhash_addElement: copies the key, allocates the element and links it → true, or false
// (no memory; logged, nothing kept).
[[nodiscard]] bool kfxhash_addElement(kfxhash_table_t* table, const char* key, void* data);
// kfxhash_getElement → the data of the first element whose key equals key exactly, or
// nullptr (also for a missing table or key, logged).
[[nodiscard]] void* kfxhash_getElement(const kfxhash_table_t* table, const char* key);
// kfxhash_chain_length → the number of elements in key's chain (for benchmarks and tests).
uint32_t kfxhash_chain_length(const kfxhash_table_t* table, const char* key);
