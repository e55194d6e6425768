// The data ID over the active page's covered area less the exclude list, and the scrutineering file of the shell command.
#include "seram_tamperproof.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appman.h"
#include "fs.h"
#include "kfx_shell.h"
#include "seram.h"
#include "seram_layout.h"
#include "sha1.h"
#include "syslog.h"

namespace {
// Collects page ranges to leave out, turns them into the complementary list of ranges to hash, and
// digests those into the data ID. The order of calls matters: entries first, then the include
// list, then the digest, which walks the include list and never looks at the excludes. Both lists
// are file-level state, so an entry added later counts only once the include list is generated
// again. The shell command runs digest, formatting and file output in one pass and leaves both
// lists as they are.
seram_tp_range_t g_exclude[SERAM_TP_ENTRIES_MAX];
uint32_t g_exclude_n = 0;
seram_tp_range_t g_include[SERAM_TP_INCLUDES_MAX];
uint32_t g_include_n = 0;

constexpr const char* DASHES = "-------------------";
static_assert(sizeof("-------------------") == 20, "a line of 19 dashes");

// Taking the parameter by reference keeps an array's type, so sizeof gives the whole field and not
// the size of a pointer.
template <typename T>
void exclude(const T& param) {
  seramTamperProofAddEntry(sizeof param, &param, 0);
}

// An empty or backward gap adds nothing: with the cursor at 100 and the next entry at 40, to -
// from would wrap to a huge length.
void include(uint32_t from, uint32_t to) {
  if (to > from && g_include_n < SERAM_TP_INCLUDES_MAX) g_include[g_include_n++] = {from, to - from};
}

// The file's text for id (NUL-terminated in buf of size bytes) → the length it needs.
int scrut_text(char* buf, size_t size, const char* id) {
  // snprintf returns the full length even when it cuts the text, which is how the caller detects a
  // short buffer.
  return snprintf(buf, size,
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<Scrutineering Comment=\"\" Version=\"1.0\">\n"
                  "  <Values>\n"
                  "      <DataID>%s</DataID>\n"
                  "  </Values>\n"
                  "</Scrutineering>\n",
                  id);
}
}  // namespace

void seramTamperProofAddEntry(uint32_t length, const void* param, int port) {
  // Entries are located in the reference page but kept as offsets, so the digest can apply them to
  // whichever page is active.
  const auto* page = reinterpret_cast<const uint8_t*>(&seram_area.ref);
  const auto* p = static_cast<const uint8_t*>(param);
  // Compared as offsets, so that a length running past the page cannot wrap.
  if (p < page || p >= page + SERAM_PAGE_SIZE || length > SERAM_PAGE_SIZE - static_cast<uint32_t>(p - page)) {
    syslogx(SERAM_TP_LOG_ERR,
            "Passed parameter address (0x%x) is not in the SERAM range. Port Index in simulink model is: %d",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(param)), port);
    return;
  }
  if (length == 0) {
    syslogx(SERAM_TP_LOG_ERR, "Passed parameter has lenght zero. Port Index in simulink model is: %d", port);
    return;
  }
  // A full list drops the entry without a message, and its bytes stay in the digest. Duplicates
  // are stored too and take up room, though they don't change the union.
  if (g_exclude_n >= SERAM_TP_ENTRIES_MAX) return;
  g_exclude[g_exclude_n++] = {static_cast<uint32_t>(p - page), length};
}

void seramTamperProofSetDefaultExclude() {
  exclude(ENGID);
  exclude(CARID);
  exclude(DATASET_COMMENT1);
  exclude(DATASET_COMMENT2);
  exclude(DATASET_COMMENT3);
  exclude(DATASET_COMMENT4);
}

void seramTamperProofGenerateIncludeList() {
  // The sweep below moves only forward, so it needs ascending offsets. The exclude list itself is
  // reordered.
  std::stable_sort(g_exclude, g_exclude + g_exclude_n,
                   [](const seram_tp_range_t& a, const seram_tp_range_t& b) { return a.offset < b.offset; });
  // The covered area less the union of the entries: overlapping or nested entries and entries past
  // the area's end take nothing back in.
  g_include_n = 0;
  // End of the area handled so far. Entries {10,5}, {12,20}, {40,4} give the ranges 0 to 10, 32 to
  // 40, and 44 to the end; the second entry adds no range because it starts before 15.
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < g_exclude_n; i++) {
    const uint32_t from = std::min(g_exclude[i].offset, SERAM_TP_COVERED);
    const uint32_t to = std::min(g_exclude[i].offset + g_exclude[i].length, SERAM_TP_COVERED);
    include(cursor, from);
    // The maximum keeps a nested entry from pulling the cursor back: after {0,100}, {10,5} would
    // otherwise bring 15 to 100 back in.
    cursor = std::max(cursor, to);
  }
  include(cursor, SERAM_TP_COVERED);
}

int seramTamperProofGetDataID(uint8_t id[SHA1_DIGEST_SIZE]) {
  SHA1Context ctx;
  int err = SHA1Reset(&ctx);
  if (err != SHA1_SUCCESS) {
    syslogx(SERAM_TP_LOG_WARN, "SHA1 error %d in SHA1Reset.", err);
    return 1;
  }
  // Fetched once, so that all ranges of one digest come from the same page.
  const uint8_t* page = seramGetActivePage();
  for (uint32_t i = 0; i < g_include_n; i++) {
    err = SHA1Input(&ctx, page + g_include[i].offset, g_include[i].length);
    if (err != SHA1_SUCCESS) {
      syslogx(SERAM_TP_LOG_WARN, "SHA1 error %d in SHA1Input.", err);
      return 1;
    }
  }
  err = SHA1Result(&ctx, id);
  if (err != SHA1_SUCCESS) {
    syslogx(SERAM_TP_LOG_WARN, "SHA1 error %d in SHA1Result.", err);
    return 1;
  }
  return 0;
}

void seramTamperProofFormatID(const uint8_t id[SHA1_DIGEST_SIZE], char out[45]) {
  uint32_t w[5];
  // Bytes 01 02 03 04 become 0x04030201 and print as 04030201, so the groups differ from the usual
  // byte-by-byte SHA-1 notation.
  for (int k = 0; k < 5; k++)
    w[k] = static_cast<uint32_t>(id[4 * k]) | static_cast<uint32_t>(id[4 * k + 1]) << 8 |
           static_cast<uint32_t>(id[4 * k + 2]) << 16 | static_cast<uint32_t>(id[4 * k + 3]) << 24;
  // Five groups of 8 digits and 4 dashes make 44 characters, plus the NUL.
  snprintf(out, 45, "%08X-%08X-%08X-%08X-%08X", w[0], w[1], w[2], w[3], w[4]);
}

int seram_registerShell() {
  char name[KFX_SHELL_NAME_MAX];
  snprintf(name, sizeof name, "scrutInfo_RTP%d", static_cast<int>(RtpIndex));
  return kfx_shellAddCommand(name, cmdFuncGetScrutInfo);
}

int cmdFuncGetScrutInfo(int, char**) {
  // Allocated before the file is opened, because mode "w" empties an existing file.
  char* buf = static_cast<char*>(malloc(SERAM_SCRUT_BUFFER));
  if (!buf) {
    printf("Failed to allocate write buffer\n");
    syslogx(SERAM_TP_LOG_WARN, "ScrutInfo: Failed to allocate write buffer");
    return -1;
  }
  FILE* f = fs_fopen(SERAM_SCRUT_FILE, "w");
  if (!f) {
    printf("Couldn't create scrutineering file\n");
    syslogx(SERAM_TP_LOG_WARN, "ScrutInfo: Couldn't create scrutineering file");
    free(buf);
    return -1;
  }
  // A failed digest writes zeros: a file that names no data set rather than the last one's ID.
  uint8_t id[SHA1_DIGEST_SIZE] = {};
  if (seramTamperProofGetDataID(id) != 0) {
    memset(id, 0, sizeof id);
    printf("Data ID creating error\n");
    syslogx(SERAM_TP_LOG_WARN, "ScrutInfo: Data ID creating error");
  }
  char text[45];
  seramTamperProofFormatID(id, text);
  int needed = scrut_text(buf, SERAM_SCRUT_BUFFER, text);
  printf("\nScrutineering data:\n%s\nDataID: %s\n%s\n", DASHES, text, DASHES);
  size_t len = static_cast<size_t>(needed);
  // needed leaves out the NUL, so a text of exactly 1024 characters is already cut to 1023.
  if (needed >= static_cast<int>(SERAM_SCRUT_BUFFER)) {
    printf("Buffer too small, malloc size %d, needed size %d\n", static_cast<int>(SERAM_SCRUT_BUFFER), needed);
    syslogx(SERAM_TP_LOG_WARN, "ScrutInfo: Buffer too small, malloc size %d, needed size %d",
            static_cast<int>(SERAM_SCRUT_BUFFER), needed);
    len = SERAM_SCRUT_BUFFER - 1;  // the text as far as it went, without its NUL
  }
  if (fwrite(buf, 1, len, f) == len) {
    printf("Scrutineering information written successfully\n");
    syslogx(SERAM_TP_LOG_INFO, "ScrutInfo: Scrutineering information written successfully");
  } else {
    printf("File size and buffer size are different!\n");
    syslogx(SERAM_TP_LOG_WARN, "ScrutInfo: File size and buffer size are different");
  }
  fclose(f);
  free(buf);
  return 0;
}

uint32_t seram_tp_excludes(const seram_tp_range_t** out) {
  *out = g_exclude;
  return g_exclude_n;
}
uint32_t seram_tp_includes(const seram_tp_range_t** out) {
  *out = g_include;
  return g_include_n;
}
// Only the counts are cleared; old entries stay in the arrays but are no longer reached.
void seram_tp_reset() { g_exclude_n = g_include_n = 0; }
