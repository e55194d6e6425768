// String hash table: creation, lock-free appends at a chain's end, lookups.
#include "kfxhash.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "seram_config.h"
#include "syslog.h"

namespace {
// Maps a string key to a bucket and keeps each bucket as a chain that only grows at its end.
// Additions swing the chain's last null link to a finished element by compare-and-swap, and
// lookups follow the same links without locking. With 12 bits, hash 0x00012345 is folded to
// 0x12345 ^ 0x12 = 0x12357 and masked to bucket 0x357. A table must be created before anything is
// added, and elements must stay alive as long as it is used.
std::atomic<kfxhash_element_t*>& bucket_of(const kfxhash_table_t* t, const char* key) {
  return t->buckets[generate_hash(fnv1b_hash(key), t->bits)];
}
}  // namespace

kfxhash_table_t* kfxhash_createTable(uint32_t n) {
  if (n >= KFXHASH_BITS_LIMIT) {
    syslogx(SERAM_LOG_ERR, "kfxhash_createTable: Size not supported");
    return nullptr;
  }
  auto* t = new (std::nothrow) kfxhash_table_t;
  if (t == nullptr) {
    syslogx(SERAM_LOG_ERR, "kfxhash_createTable: Error Allocating pTableInfo");
    return nullptr;
  }
  t->bits = n;
  t->buckets = new (std::nothrow) std::atomic<kfxhash_element_t*>[size_t{1} << n];
  if (t->buckets == nullptr) {
    syslogx(SERAM_LOG_ERR, "kfxhash_createTable: Error Allocating pTable");
    delete t;
    return nullptr;
  }
  // Relaxed stores suffice because no other task knows the table yet; whoever shares it must
  // publish the pointer with release order.
  for (size_t i = 0; i < (size_t{1} << n); i++) t->buckets[i].store(nullptr, std::memory_order_relaxed);
  return t;
}

// Fills the element before linking it, since readers may follow the link at once. An element can
// sit in one chain only, as its next field is overwritten here.
bool kfxhash_addPreAllocElement(kfxhash_table_t* table, kfxhash_element_t* element, const char* key, void* data) {
  element->key = key;
  element->data = data;
  element->next.store(nullptr, std::memory_order_relaxed);
  // Append at the end; a concurrent appender that got there first moves the end on.
  std::atomic<kfxhash_element_t*>* link = &bucket_of(table, key);
  for (;;) {
    // Reset on every pass, because a failed exchange overwrites it with the link's current value.
    kfxhash_element_t* expected = nullptr;
    if (link->compare_exchange_weak(expected, element, std::memory_order_release, std::memory_order_acquire))
      return true;
    // Steps to the next link only if this one was taken: with A and B in the chain it tries the
    // bucket, A's next, then B's next. A null here is a spurious failure of the weak exchange, and
    // the same link is tried again.
    if (expected != nullptr) link = &expected->next;
  }
}

bool kfxhash_addElement(kfxhash_table_t* table, const char* key, void* data) {
  const size_t len = std::strlen(key);
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy == nullptr) {
    syslogx(SERAM_LOG_ERR, "kfxhash_addElement: Error allocating enough space for entry name!");
    return false;
  }
  std::memcpy(copy, key, len + 1);
  auto* e = new (std::nothrow) kfxhash_element_t;
  if (e == nullptr) {
    syslogx(SERAM_LOG_ERR, "kfxhash_addElement: Error allocating enough space for Hash Table entry!");
    std::free(copy);
    return false;
  }
  return kfxhash_addPreAllocElement(table, e, copy, data);
}

// Walks from the oldest element, comparing whole strings because different keys can share a
// bucket.
void* kfxhash_getElement(const kfxhash_table_t* table, const char* key) {
  if (table == nullptr || key == nullptr) {
    SYSLOGX_LIMITED(SERAM_LOG_ERR, "kfxhash_getElement: Nullpointer Argument");
    return nullptr;
  }
  for (kfxhash_element_t* e = bucket_of(table, key).load(std::memory_order_acquire); e != nullptr;
       e = e->next.load(std::memory_order_acquire))
    if (std::strcmp(e->key, key) == 0) return e->data;
  return nullptr;
}

// Counts every element in the bucket, those with other keys included.
uint32_t kfxhash_chain_length(const kfxhash_table_t* table, const char* key) {
  uint32_t n = 0;
  if (table == nullptr || key == nullptr) return 0;
  for (kfxhash_element_t* e = bucket_of(table, key).load(std::memory_order_acquire); e != nullptr;
       e = e->next.load(std::memory_order_acquire))
    n++;
  return n;
}
