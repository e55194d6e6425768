// Label registry: measurable names (calibration parameters, signal-page variables, virtual channels, variables) to their descriptions.
#pragma once

#include <cstdint>

#include "kfxhash.h"
#include "seram_meas.h"

// One label: where its value lies, what it is, how it converts.
struct meascalinfo_t {
  meas_addr_t address;  // consumers use the low 24 bits; the top byte is 0x22, the own PID or the archive's
  uint32_t type;        // 0 UINT8 (BOOL, text), 1 SINT8, 2 UINT16, 3 SINT16, 4 UINT32, 5 SINT32, 6 FLOAT
  uint32_t count;       // elements (1: a scalar)
  uint32_t mask;        // 0x1 for one-bit flags, else 0
  float factor;
  float offset;
};
static_assert(sizeof(meascalinfo_t) == 24);

constexpr uint32_t MEASCALINFO_BITS = 12;            // 4096 buckets
constexpr uint32_t MEASCALINFO_FIXED_TOP = 0x22000000u;
constexpr uint32_t MEASCALINFO_LABELS_IN_LIST = 554;  // the list, pending labels included

// The fixed table: names and descriptions in the same order (labels with a layout row).
extern const char* const* const labelNames;
extern const meascalinfo_t* const allmeascalinfo;
extern const uint32_t meascalinfo_fixed_count;

// meascalinfo_init → true once the table holds the fixed labels and "EPKID" is found; false
// (logged) when the table cannot be made or the check fails. Once at start-up, before the
// channel archive and the variables add theirs; a second call changes nothing.
[[nodiscard]] bool meascalinfo_init();
// meascalinfo_getInfo → the label's description, or nullptr (unknown, or no registry).
[[nodiscard]] const meascalinfo_t* meascalinfo_getInfo(const char* name);
// meascalinfo_addInfo: copies the description and the name and adds them → the stored
// description, or nullptr (logged; nothing stays allocated).
const meascalinfo_t* meascalinfo_addInfo(const char* name, const meascalinfo_t* description);
// meascalinfo_addInfoPreAlloc: adds a label with the caller's element, name and description
// (all kept alive by the caller) → the description, or nullptr (no registry; logged).
const meascalinfo_t* meascalinfo_addInfoPreAlloc(kfxhash_element_t* element, const char* name,
                                                 const meascalinfo_t* description);
// getSizeofType → the bytes of one element of the type: 1, 2 or 4; 0 for an unknown code.
constexpr uint32_t getSizeofType(uint32_t type) {
  return type <= 1 ? 1 : type <= 3 ? 2 : type <= 6 ? 4 : 0;
}
// meascalinfo_table → the registry's table (nullptr before meascalinfo_init), for benchmarks.
const kfxhash_table_t* meascalinfo_table();
