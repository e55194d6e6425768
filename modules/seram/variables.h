// Persistent variables: 32 named floats kept in persistent element 21, measurable in the signal page and registered as labels.
#pragma once

#include <cstdint>

constexpr uint32_t VARIABLES_SLOTS = 32;
constexpr uint32_t VARIABLES_NAME_FIELD = 32;  // NUL-padded; a 32-character name has no NUL
constexpr uint32_t VARIABLES_TABLE_BITS = 8;
constexpr int32_t VARIABLES_AGE_FREE = -1;

// One record of element 21, as stored (little-endian).
struct variables_record_t {
  char name[VARIABLES_NAME_FIELD];
  float value;
  int32_t age;  // VARIABLES_AGE_FREE: a free slot
};
static_assert(sizeof(variables_record_t) == 40, "a record of element 21 is 40 bytes");

// variables_ini: loads the 32 records (an unreadable one is rewritten as a free slot and
// counted), then registers every used, named slot as a variable and as a label. Once at
// start-up, after the persistent records and the label registry exist.
void variables_ini();
// variables_getValue → true with *result the variable's value; false for an unknown name or
// no result.
[[nodiscard]] bool variables_getValue(const char* name, float* result);
// variables_write → true once the value is in the signal page and its record is stored;
// false for an unknown name (nothing changes) or when the store refused the record (logged;
// the value holds until the next start).
bool variables_write(const char* name, float value);
// variables_add2meascalinfo: registers one variable as a label (type FLOAT, count 1, factor
// 1, offset 0) at the measurement address of value; nothing when that address is 0.
void variables_add2meascalinfo(const char* name, const float* value);
