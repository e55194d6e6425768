// Label registry: the 12-bit table with the fixed labels pre-allocated, lookups, and labels added later.
#include "meascalinfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "clock.h"
#include "seram_config.h"
#include "syslog.h"
#include "time_util.h"

namespace {
// Builds the label table from the fixed arrays, checks it and only then publishes it through this
// pointer; a null pointer means there is no registry yet. Lookups and later additions load the
// pointer with acquire order, so they see the fixed labels complete. Labels added afterwards go
// into the same chains, either as heap copies or in storage the caller keeps. meascalinfo_init
// must have succeeded before labels can be added.
std::atomic<kfxhash_table_t*> g_table{nullptr};
// The fixed labels' elements: no allocation for them. Kept for the life of the process, never
// destroyed: the chains run through them to the labels added later, and tasks may still look
// labels up while the process ends.
kfxhash_element_t* g_fixed = nullptr;

// Uses the monotonic clock, so setting the wall time during start-up cannot distort the measured
// duration.
int64_t now_ms() {
  timespec t{};
  plat_clock_gettime(CLOCK_MONOTONIC, &t);
  return timespec_to_ms(t);
}
}  // namespace

const kfxhash_table_t* meascalinfo_table() { return g_table.load(std::memory_order_acquire); }

bool meascalinfo_init() {
  if (g_table.load(std::memory_order_acquire) != nullptr) return true;  // the elements are linked once only
  const int64_t start = now_ms();
  kfxhash_table_t* t = kfxhash_createTable(MEASCALINFO_BITS);
  if (g_fixed == nullptr) g_fixed = new (std::nothrow) kfxhash_element_t[meascalinfo_fixed_count];
  if (t == nullptr || g_fixed == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_init: Initialisation Failed");
    return false;
  }
  for (uint32_t i = 0; i < meascalinfo_fixed_count; i++)
    (void)kfxhash_addPreAllocElement(t, &g_fixed[i], labelNames[i], const_cast<meascalinfo_t*>(&allmeascalinfo[i]));
  // Checked while the table is still private, so a table lacking this label never becomes visible
  // to other tasks.
  if (kfxhash_getElement(t, "EPKID") == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_init: Consitency check of info table failed. Missing mandatory EPKID.");
    return false;
  }
  // The release store pairs with the acquire loads elsewhere: a task that sees the pointer also
  // sees the elements linked above.
  g_table.store(t, std::memory_order_release);
  syslogx(SERAM_LOG_INFO, "meascalinfo_init: Initialisation of %d values done in %dms.",
          static_cast<int>(meascalinfo_fixed_count), static_cast<int>(now_ms() - start));
  return true;
}

const meascalinfo_t* meascalinfo_getInfo(const char* name) {
  const kfxhash_table_t* t = g_table.load(std::memory_order_acquire);
  // Answers quietly before initialisation, whereas kfxhash_getElement would log the null argument.
  if (t == nullptr || name == nullptr) return nullptr;
  return static_cast<const meascalinfo_t*>(kfxhash_getElement(t, name));
}

// The caller may discard both arguments afterwards. A name already present is added again: this
// returns the new description, but meascalinfo_getInfo still finds the older one.
const meascalinfo_t* meascalinfo_addInfo(const char* name, const meascalinfo_t* description) {
  kfxhash_table_t* t = g_table.load(std::memory_order_acquire);
  if (t == nullptr || name == nullptr || description == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_addInfo: Failed to add Element");
    return nullptr;
  }
  auto* desc = static_cast<meascalinfo_t*>(std::malloc(sizeof(meascalinfo_t)));
  if (desc == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_addInfo: Failed to add Element, no memory");
    return nullptr;
  }
  *desc = *description;
  const size_t len = std::strlen(name);
  char* key = static_cast<char*>(std::malloc(len + 1));
  auto* element = new (std::nothrow) kfxhash_element_t;
  // One check covers both allocations, and freeing or deleting a null pointer does nothing.
  // Linking comes last because an element cannot be taken out of the table again.
  if (key == nullptr || element == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_addInfo: Failed to add Element, no memory(2)");
    std::free(key);
    delete element;
    std::free(desc);
    return nullptr;
  }
  std::memcpy(key, name, len + 1);
  (void)kfxhash_addPreAllocElement(t, element, key, desc);
  return desc;
}

// Allocates nothing and stores the given pointers, so later changes to the description show
// through lookups. The element must not already be linked.
const meascalinfo_t* meascalinfo_addInfoPreAlloc(kfxhash_element_t* element, const char* name,
                                                 const meascalinfo_t* description) {
  kfxhash_table_t* t = g_table.load(std::memory_order_acquire);
  if (t == nullptr || element == nullptr || name == nullptr || description == nullptr) {
    syslogx(SERAM_LOG_ERR, "meascalinfo_addInfo: Failed to add Element");
    return nullptr;
  }
  (void)kfxhash_addPreAllocElement(t, element, name, const_cast<meascalinfo_t*>(description));
  return description;
}
