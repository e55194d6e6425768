// The data ID: a SHA-1 digest over the active page's calibration data less the parameters that name the car and comment the
// data set, and the shell command that writes it for scrutineering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_config.h"
#include "seram_config.h"

constexpr uint32_t SERAM_TP_ENTRIES_MAX = 8192;
// Disjoint exclude entries inside the area leave one range more than there are entries.
constexpr uint32_t SERAM_TP_INCLUDES_MAX = SERAM_TP_ENTRIES_MAX + 1;
constexpr uint32_t SERAM_TP_COVERED = SERAM_PAYLOAD_SIZE;  // from the page's start up to its CRC
constexpr const char* SERAM_SCRUT_FILE = "c:/wmtx/upload/scrutineering.xml";
constexpr size_t SERAM_SCRUT_BUFFER = 1024;
constexpr int SERAM_TP_LOG_ERR = 147;
constexpr int SERAM_TP_LOG_WARN = 148;
constexpr int SERAM_TP_LOG_INFO = 150;

struct seram_tp_range_t {
  uint32_t offset;  // in the calibration page
  uint32_t length;
};

// seramTamperProofAddEntry: excludes the parameter of length bytes at param (an address in the
// reference page) from the data ID; one outside the page or of length 0 is refused with its
// message, entries beyond 8192 are ignored.
void seramTamperProofAddEntry(uint32_t length, const void* param, int port);
// seramTamperProofSetDefaultExclude: ENGID, CARID and DATASET_COMMENT1..4.
void seramTamperProofSetDefaultExclude();
// seramTamperProofGenerateIncludeList: the covered area less the union of the exclude entries.
void seramTamperProofGenerateIncludeList();
// seramTamperProofGetDataID → 0 with the digest in id, 1 when the digest failed (logged).
int seramTamperProofGetDataID(uint8_t id[SHA1_DIGEST_SIZE]);
// seramTamperProofFormatID: "%08X-%08X-%08X-%08X-%08X", each group four digest bytes read little-endian.
void seramTamperProofFormatID(const uint8_t id[SHA1_DIGEST_SIZE], char out[45]);
// seram_registerShell → 1 when "scrutInfo_RTP<index>" is registered, else 0.
int seram_registerShell();
// cmdFuncGetScrutInfo: writes the scrutineering file and prints the data ID → 0, or -1 with no
// buffer or no file.
int cmdFuncGetScrutInfo(int argc, char** argv);

// ---- test interface -------------------------------------------------------------------------
// The lists as they stand → their entry counts.
uint32_t seram_tp_excludes(const seram_tp_range_t** out);
uint32_t seram_tp_includes(const seram_tp_range_t** out);
// Empties both lists.
void seram_tp_reset();
