// Persistent variables: records of element 21 mirrored, values in the signal page, names in an 8-bit table.
#include "variables.h"

#include <atomic>
#include <cstring>

#include "kfxhash.h"
#include "meascalinfo.h"
#include "nvram_dbs.h"
#include "seram_config.h"
#include "seram_layout.h"
#include "seram_meas.h"
#include "syslog.h"

// Keeps each variable under one slot index shared by the record mirror, the value array and the
// key table, so a name lookup yields a slot that leads to the rest. Start-up fills the mirror from
// storage, copies the values out, and publishes the finished name table last; until then every
// lookup fails. Reads take the value array, while a write updates the array, then the mirror, then
// storage.
static_assert(std::size(variables_value) == VARIABLES_SLOTS);

namespace {
// What the name table returns for a key: the way from a name to its record and its value.
struct slot_t {
  variables_record_t* mirror;
  uint32_t index;
  uint32_t registrations;
};

variables_record_t g_mirror[VARIABLES_SLOTS];
slot_t g_slots[VARIABLES_SLOTS];
// Each name as a terminated key: a 32-character name fills its field without a NUL.
char g_keys[VARIABLES_SLOTS][VARIABLES_NAME_FIELD + 1];
kfxhash_element_t g_elements[VARIABLES_SLOTS];
// Null until start-up has finished, and for good if the table could not be created.
std::atomic<kfxhash_table_t*> g_table{nullptr};

// The value array is read by sampling tasks: each value is one 32-bit store.
void set_value(uint32_t slot, float v) {
  static_assert(std::atomic_ref<float>::is_always_lock_free);
  std::atomic_ref<float>(variables_value[slot]).store(v, std::memory_order_relaxed);
}
float get_value(uint32_t slot) { return std::atomic_ref<float>(variables_value[slot]).load(std::memory_order_relaxed); }

slot_t* find(const char* name) {
  // Pairs with the release store in variables_ini: whoever sees the pointer also sees the filled
  // table.
  kfxhash_table_t* t = g_table.load(std::memory_order_acquire);
  if (t == nullptr || name == nullptr) return nullptr;
  return static_cast<slot_t*>(kfxhash_getElement(t, name));
}
}  // namespace

void variables_add2meascalinfo(const char* name, const float* value) {
  const meas_addr_t addr = seramConvertAddr2SeramAddr(value);
  if (addr == 0) return;
  const meascalinfo_t d{addr, 6, 1, 0, 1.0f, 0.0f};
  (void)meascalinfo_addInfo(name, &d);
}

void variables_ini() {
  int repaired = 0;
  for (uint32_t i = 0; i < VARIABLES_SLOTS; i++) {
    variables_record_t& r = g_mirror[i];
    // A short read counts as unreadable too. The replacement record has an empty name and the
    // value 0.
    if (nvram_dbs_read(nvram_Variables_Elem, i, &r, sizeof r) != static_cast<int>(sizeof r)) {
      r = {};
      r.age = VARIABLES_AGE_FREE;
      (void)nvram_dbs_write(nvram_Variables_Elem, i, &r, sizeof r);
      repaired++;
    }
    g_slots[i] = {&r, i, 0};
    set_value(i, r.value);
  }
  if (repaired > 0) syslogx(SERAM_LOG_ERR, "variables_ini: repaired nv %d entries", repaired);

  kfxhash_table_t* t = kfxhash_createTable(VARIABLES_TABLE_BITS);
  if (t == nullptr) return;  // logged: no variable is known by name
  for (uint32_t i = 0; i < VARIABLES_SLOTS; i++) {
    const variables_record_t& r = g_mirror[i];
    if (r.age == VARIABLES_AGE_FREE || r.name[0] == '\0') continue;
    // Keys, elements and slots all lie in static arrays, so what the table is given stays valid as
    // long as the program runs.
    std::memcpy(g_keys[i], r.name, VARIABLES_NAME_FIELD);
    g_keys[i][VARIABLES_NAME_FIELD] = '\0';
    (void)kfxhash_addPreAllocElement(t, &g_elements[i], g_keys[i], &g_slots[i]);
    variables_add2meascalinfo(g_keys[i], &variables_value[i]);
    g_slots[i].registrations++;
  }
  g_table.store(t, std::memory_order_release);
}

bool variables_getValue(const char* name, float* result) {
  const slot_t* s = find(name);
  if (s == nullptr || result == nullptr) return false;
  *result = get_value(s->index);
  return true;
}

bool variables_write(const char* name, float value) {
  slot_t* s = find(name);
  if (s == nullptr) return false;
  set_value(s->index, value);
  s->mirror->value = value;
  // The whole record is rewritten from the mirror, which carries the name and age along unchanged.
  if (nvram_dbs_write(nvram_Variables_Elem, s->index, s->mirror, sizeof *s->mirror) !=
      static_cast<int>(sizeof *s->mirror)) {
    syslogx(SERAM_LOG_ERR, "variables_write: %s not stored", s->mirror->name[0] ? g_keys[s->index] : "?");
    return false;
  }
  return true;
}
