// FPGA core identification: the fields of a core's version word and the compatibility check every core driver runs.
#pragma once

#include <cstddef>
#include <cstdint>

// Four ASCII characters, the first in the most significant byte.
using ipcore_id_t = uint32_t;
// Bit 31 modified sources, 30..28 major, 27..20 minor, 19..12 patch, 11..0 source hash.
using ipcore_version_t = uint32_t;

constexpr int FPGA_VERDICT_MAX = 127;      // characters of one comparison's verdict
constexpr int FPGA_MODULE_NAMES_LEN = 576; // characters of each version text
constexpr int IPCORE_ENTRY_SHIFT = 12;     // an expected-list entry lacks the hash bits

constexpr uint32_t ipcore_dirty(ipcore_version_t v) { return v >> 31; }
constexpr uint32_t ipcore_major(ipcore_version_t v) { return (v >> 28) & 0x7u; }
constexpr uint32_t ipcore_minor(ipcore_version_t v) { return (v >> 20) & 0xFFu; }
constexpr uint32_t ipcore_patch(ipcore_version_t v) { return (v >> 12) & 0xFFu; }
constexpr uint32_t ipcore_hash(ipcore_version_t v) { return v & 0xFFFu; }
// An entry of an expected-version list: major << 16 | minor << 8 | patch (lists end with 0).
constexpr uint32_t ipcore_entry(uint32_t major, uint32_t minor, uint32_t patch) {
  return (major << 16) | (minor << 8) | patch;
}
static_assert(ipcore_major(ipcore_entry(7, 0xFF, 0xFF) << IPCORE_ENTRY_SHIFT) == 7);
static_assert(ipcore_patch(ipcore_entry(1, 3, 0x47) << IPCORE_ENTRY_SHIFT) == 0x47);

// Version texts of the cores that passed their check: [0] as expected, [1] as found.
extern char FPGA_MODULE_NAMES[2][FPGA_MODULE_NAMES_LEN];

// fpga_IPCoreCompatibilityCheckInt → true when identifiers match and major and
// minor agree; writes the verdict (at most FPGA_VERDICT_MAX characters) into text.
[[nodiscard]] bool fpga_IPCoreCompatibilityCheckInt(ipcore_id_t found_id, ipcore_id_t expected_id,
                                                    ipcore_version_t found, ipcore_version_t expected,
                                                    char* text, size_t size);
// fpga_IPCoreCompatibilityCheckMult → true when compatible with any entry of the
// 0-ended list (logs the last verdict otherwise, and a core built from modified sources).
[[nodiscard]] bool fpga_IPCoreCompatibilityCheckMult(ipcore_id_t found_id, ipcore_id_t expected_id,
                                                     ipcore_version_t found, const uint32_t* expected_list);
// fpga_IPCoreCompatibilityCheck → as the list check with one expected entry.
[[nodiscard]] bool fpga_IPCoreCompatibilityCheck(ipcore_id_t found_id, ipcore_id_t expected_id,
                                                 ipcore_version_t found, uint32_t expected_entry);
// fpga_getIPCoreVersionInfo → the expected (0) or found (1) version text; any
// other value logs and gives the expected text.
const char* fpga_getIPCoreVersionInfo(int which);
