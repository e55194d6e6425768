// FPGA core compatibility: one comparison with its verdict text, the check against a list, the version texts.
#include "ipcore.h"

#include <cstdio>
#include <cstring>

#include "syslog.h"

// A core's identifier and version word enter through fpga_IPCoreCompatibilityCheck or directly
// through fpga_IPCoreCompatibilityCheckMult, which compares them with one list entry after another
// until fpga_IPCoreCompatibilityCheckInt accepts one. A pass appends the core to both texts below,
// while a failure only logs the last verdict. The texts are shared and grow without a lock, so
// checks must run one after another; checking a core again lists it again.
char FPGA_MODULE_NAMES[2][FPGA_MODULE_NAMES_LEN] = {};

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;

// The identifier as printable text, first character from the most significant byte.
struct IdText {
  char s[5];
  explicit IdText(ipcore_id_t id) {
    // Shifts of 24, 16, 8 and 0: 0x41424344 becomes "ABCD".
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>(id >> (24 - 8 * i));
    s[4] = 0;
  }
};

// Appends one entry to a version text; an entry that does not fit whole is left out.
void append_entry(char* text, ipcore_id_t id, ipcore_version_t v) {
  size_t used = strnlen(text, FPGA_MODULE_NAMES_LEN - 1);
  char entry[32];
  int n = snprintf(entry, sizeof entry, " %4s:%01X.%02X.%02x", IdText(id).s, ipcore_major(v), ipcore_minor(v),
                   ipcore_patch(v));
  // n excludes the terminator. Each entry takes 13 characters, so 44 of them fill 572 and a 45th
  // would need 585 and is dropped.
  if (n <= 0 || used + static_cast<size_t>(n) >= FPGA_MODULE_NAMES_LEN) return;
  memcpy(text + used, entry, static_cast<size_t>(n) + 1);
}
}  // namespace

bool fpga_IPCoreCompatibilityCheckInt(ipcore_id_t found_id, ipcore_id_t expected_id, ipcore_version_t found,
                                      ipcore_version_t expected, char* text, size_t size) {
  char verdict[FPGA_VERDICT_MAX + 1];
  bool ok = false;
  // Patch, hash and the modified bit do not count: expected 0x10347000 accepts found 0x903480AB,
  // as both are 1.03.
  if (found_id != expected_id) {
    snprintf(verdict, sizeof verdict, "APAL Wrong MODULE ID, exp: '%4s', found '%4s'", IdText(expected_id).s,
             IdText(found_id).s);
  } else if (ipcore_major(found) != ipcore_major(expected) || ipcore_minor(found) != ipcore_minor(expected)) {
    snprintf(verdict, sizeof verdict, "APAL: Module ID '%4s': Incompatible version, exp: %08X, found: %08X",
             IdText(expected_id).s, expected, found);
  } else {
    snprintf(verdict, sizeof verdict, "APAL compatibility check OK");
    ok = true;
  }
  if (text && size > 0) snprintf(text, size, "%s", verdict);
  return ok;
}

bool fpga_IPCoreCompatibilityCheckMult(ipcore_id_t found_id, ipcore_id_t expected_id, ipcore_version_t found,
                                       const uint32_t* expected_list) {
  char kept[FPGA_VERDICT_MAX + 2] = "";
  ipcore_version_t match = 0;
  bool ok = false;
  // A null or empty list skips the loop and fails with an empty verdict in the log.
  for (const uint32_t* e = expected_list; e && *e != 0 && !ok; e++) {
    char verdict[FPGA_VERDICT_MAX + 1];
    // The shift moves an entry to its place in the version word: 0x010347 becomes 0x10347000, hash
    // bits 0.
    ok = fpga_IPCoreCompatibilityCheckInt(found_id, expected_id, found, *e << IPCORE_ENTRY_SHIFT, verdict,
                                          sizeof verdict);
    snprintf(kept, sizeof kept, "%s ", verdict);
    match = *e << IPCORE_ENTRY_SHIFT;
  }
  if (!ok) {
    syslogx(PRIO_ERROR, "fpga_IPCoreCompatibilityCheckMult: %s", kept);
    return false;
  }
  append_entry(FPGA_MODULE_NAMES[0], expected_id, match);
  append_entry(FPGA_MODULE_NAMES[1], found_id, found);
  // A core built from modified sources still passes; it is only logged.
  if (ipcore_dirty(found))
    syslogx(PRIO_ERROR, "APAL: Module ID '%4s': is dirty!  ip: %d, Ver %01X.%02X.%01X Hash:  %03X",
            IdText(found_id).s, static_cast<int>(ipcore_dirty(found)), ipcore_major(found), ipcore_minor(found),
            ipcore_patch(found), ipcore_hash(found));
  return true;
}

bool fpga_IPCoreCompatibilityCheck(ipcore_id_t found_id, ipcore_id_t expected_id, ipcore_version_t found,
                                   uint32_t expected_entry) {
  // The 0 ends the list, so an expected_entry of 0 would make it empty and fail.
  const uint32_t list[2] = {expected_entry, 0};
  return fpga_IPCoreCompatibilityCheckMult(found_id, expected_id, found, list);
}

// Returns the live buffer, so later checks extend the text a caller already holds.
const char* fpga_getIPCoreVersionInfo(int which) {
  if (which == 1) return FPGA_MODULE_NAMES[1];
  if (which != 0) SYSLOGX_LIMITED(PRIO_ERROR, "APAL: Bad Info Request!");
  return FPGA_MODULE_NAMES[0];
}
