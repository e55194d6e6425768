// The data ID: the include list beside an independent reference, the exclude refusals, the display, the defaults and the active page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "seram.h"
#include "seram_layout.h"
#include "seram_tamperproof.h"
#include "sha1.h"

namespace {
// Registering at namespace scope happens before the tests start. Googletest owns the environment
// and deletes it itself, so nothing here may free it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 3\n"));

const uint8_t* ref() { return reinterpret_cast<const uint8_t*>(&seram_area.ref); }

// Writes the generated ranges in the same "offset length" lines that the reference prints, so that
// the two lists compare as plain text and a mismatch shows both in full.
std::string includes_text() {
  const seram_tp_range_t* r = nullptr;
  uint32_t n = seram_tp_includes(&r);
  std::ostringstream s;
  for (uint32_t i = 0; i < n; i++) s << r[i].offset << " " << r[i].length << "\n";
  return s.str();
}

// The reference's ranges for entries (offset, length).
std::string reference(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // name that the command reads from and that remove deletes.
  char in[] = "/tmp/dataid_entries_XXXXXX";
  int fd = mkstemp(in);
  FILE* f = fdopen(fd, "w");
  for (auto& e : entries) fprintf(f, "%u %u\n", e.first, e.second);
  // Closing flushes the buffered lines; the script started below would otherwise find an empty or
  // cut-off file.
  fclose(f);
  std::string cmd = std::string("/usr/bin/python3 " INCLUDE_REF " ") + std::to_string(SERAM_TP_COVERED) + " <" + in;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the script and returns its exit status, so a script that failed is reported
  // as such and not just as a difference in the ranges.
  EXPECT_EQ(pclose(p), 0);
  remove(in);
  return out;
}

TEST(DataId, IncludeListIsTheAreaLessTheUnionOfTheEntriesWhateverTheirOrderOrOverlap) {
  // A fixed seed, with plain modulo instead of library distributions, so that a failing round
  // comes back on the next run.
  std::mt19937 rng(20261226);
  for (int round = 0; round < 40; round++) {
    seram_tp_reset();
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // Round 0 has no entries, rounds 1 to 29 have up to 11, and the last ten up to 299, so sparse
    // and crowded lists both occur.
    const int n = round == 0 ? 0 : static_cast<int>(rng() % (round < 30 ? 12 : 300));
    for (int i = 0; i < n; i++) {
      // Clustered so that entries nest, overlap, touch and reach the area's end and beyond.
      uint32_t off = round % 3 == 0 ? rng() % SERAM_PAGE_SIZE : (rng() % 64) * 37 + (round % 2 ? SERAM_TP_COVERED - 900 : 0);
      uint32_t len = 1 + rng() % (rng() % 4 == 0 ? 3000 : 90);
      if (off + len > SERAM_PAGE_SIZE) len = SERAM_PAGE_SIZE - off;
      seramTamperProofAddEntry(len, ref() + off, i);
      entries.push_back({off, len});
    }
    seramTamperProofGenerateIncludeList();
    ASSERT_EQ(includes_text(), reference(entries)) << "round " << round << " with " << n << " entries";
  }
}

TEST(DataId, EntriesOutsideThePageOrOfLengthZeroAreRefused) {
  seram_tp_reset();
  const auto* page = ref();
  seramTamperProofAddEntry(16, page + SERAM_PAGE_SIZE - 8, 7);  // overlaps the page's end
  seramTamperProofAddEntry(1, page + SERAM_PAGE_SIZE, 8);
  seramTamperProofAddEntry(4, page - 4, 9);
  // In 32 bits 16 + 0xFFFFFFFF is 15, which would look like an end inside the page if offset and
  // length were simply added.
  seramTamperProofAddEntry(0xFFFFFFFF, page + 16, 10);  // would wrap a sum
  seramTamperProofAddEntry(0, page + 16, 11);
  seramTamperProofAddEntry(8, page + SERAM_PAGE_SIZE - 8, 12);  // the page's last bytes: taken
  const seram_tp_range_t* r = nullptr;
  // Only the last entry survives; this must be an assertion because r[0] is read next.
  ASSERT_EQ(seram_tp_excludes(&r), 1u);
  EXPECT_EQ(r[0].offset, SERAM_PAGE_SIZE - 8);
  // The closing newline makes the match cover the whole port number, and the count of 1 shows that
  // each refused entry is logged once under its own port.
  for (int port : {7, 8, 9, 10})
    EXPECT_EQ(log_count("is not in the SERAM range. Port Index in simulink model is: " + std::to_string(port) + "\n"), 1)
        << port;
  // Length zero has a message of its own. The text is matched letter for letter, spelling
  // included.
  EXPECT_EQ(log_count("Passed parameter has lenght zero. Port Index in simulink model is: 11"), 1);
  // Past 8192 entries nothing more is taken; 8192 disjoint entries inside the area leave 8193
  // ranges, all of them kept.
  seram_tp_reset();
  // Entry i takes the single byte 1 + 2i, leaving the even bytes as one-byte gaps. No two entries
  // touch, so none can be merged away.
  for (uint32_t i = 0; i < SERAM_TP_ENTRIES_MAX + 5; i++) seramTamperProofAddEntry(1, page + 1 + 2 * i, 0);
  EXPECT_EQ(seram_tp_excludes(&r), SERAM_TP_ENTRIES_MAX);
  seramTamperProofGenerateIncludeList();
  const seram_tp_range_t* inc = nullptr;
  ASSERT_EQ(seram_tp_includes(&inc), SERAM_TP_ENTRIES_MAX + 1);
  // The last entry taken, number 8191, covers byte 16383. The final range therefore starts at
  // 16384 and runs to the end of the covered area.
  EXPECT_EQ(inc[SERAM_TP_ENTRIES_MAX].offset, 2 * SERAM_TP_ENTRIES_MAX);
  EXPECT_EQ(inc[SERAM_TP_ENTRIES_MAX].length, SERAM_TP_COVERED - 2 * SERAM_TP_ENTRIES_MAX);
}

TEST(DataId, EachGroupShowsItsFourDigestBytesReversed) {
  uint8_t id[20];
  // Each byte holds its own index, so a byte shown in the wrong place names where it came from.
  // The first group gets values with two different digits, which also reveals swapped nibbles.
  for (int i = 0; i < 20; i++) id[i] = static_cast<uint8_t>(i);
  id[0] = 0x12, id[1] = 0x34, id[2] = 0x56, id[3] = 0x78;
  // 40 hex digits, 4 hyphens and the terminating zero.
  char text[45];
  seramTamperProofFormatID(id, text);
  EXPECT_STREQ(text, "78563412-07060504-0B0A0908-0F0E0D0C-13121110");
}

// The defaults leave the car's name and the comments out; every other covered byte counts, on the active page.
TEST(DataId, DefaultsKeepTheIdForCarAndCommentsAndTheActivePageCounts) {
  seram_tp_reset();
  seramTamperProofSetDefaultExclude();
  seramTamperProofGenerateIncludeList();
  const seram_tp_range_t* r = nullptr;
  EXPECT_EQ(seram_tp_excludes(&r), 6u);
  // Computes the ID afresh on each call from whichever page is active, so that results taken
  // before and after a change can be compared.
  auto id = [] {
    std::vector<uint8_t> d(20);
    EXPECT_EQ(seramTamperProofGetDataID(d.data()), 0);
    return d;
  };
  seramSetRefpageActive();
  const std::vector<uint8_t> base = id();
  {
    // The digest of the covered area with the six parameters cut out, by the one-shot SHA-1.
    std::vector<uint8_t> bytes(ref(), ref() + SERAM_TP_COVERED);
    // Start and size of each parameter, not start and end.
    std::vector<std::pair<size_t, size_t>> cut = {
        {seram_addr::ENGID, sizeof ENGID},
        {seram_addr::CARID, sizeof CARID},
        {seram_addr::DATASET_COMMENT1, sizeof DATASET_COMMENT1},
        {seram_addr::DATASET_COMMENT2, sizeof DATASET_COMMENT2},
        {seram_addr::DATASET_COMMENT3, sizeof DATASET_COMMENT3},
        {seram_addr::DATASET_COMMENT4, sizeof DATASET_COMMENT4}};
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < bytes.size(); i++) {
      bool out = false;
      for (auto& c : cut) out |= i >= c.first && i < c.first + c.second;
      if (!out) kept.push_back(bytes[i]);
    }
    // Checks the sizes first: an overlap between two parameters or a changed length would show
    // here, before the digests are compared.
    EXPECT_EQ(kept.size(), SERAM_TP_COVERED - 16 - 16 - 4 * 128);
    std::vector<uint8_t> want(20);
    SHA1(want.data(), kept.data(), kept.size());
    EXPECT_EQ(base, want);
  }
  auto* page = reinterpret_cast<uint8_t*>(&seram_area.ref);
  // One changed byte of the page and whether the ID has to follow it.
  struct Poke {
    const char* what;
    uint32_t offset;
    bool changes;
  };
  for (const Poke& p : {Poke{"CARID", seram_addr::CARID + 3, false}, Poke{"ENGID", seram_addr::ENGID, false},
                        Poke{"comment 4's last byte", seram_addr::DATASET_COMMENT4 + 127, false},
                        Poke{"comment 1", seram_addr::DATASET_COMMENT1 + 64, false},
                        Poke{"the program identifier", seram_addr::EPK + 2, true},
                        Poke{"the byte before ENGID", seram_addr::ENGID - 1, true},
                        Poke{"the byte after CARID... comment 3", seram_addr::DATASET_COMMENT3 + 128, true},
                        Poke{"the last covered byte", SERAM_TP_COVERED - 1, true},
                        Poke{"the CRC cell", SERAM_TP_COVERED, false}}) {
    const uint8_t old = page[p.offset];
    // XOR with a nonzero mask changes the byte whatever it held. It is put back after the check,
    // so every row is judged against the same base.
    page[p.offset] ^= 0x5A;
    EXPECT_EQ(id() != base, p.changes) << p.what;
    page[p.offset] = old;
  }
  // The working page counts once it is active.
  auto* work = reinterpret_cast<uint8_t*>(&seram_area.work);
  // Starting from equal pages leaves CARID as the only difference, and that one is excluded.
  memcpy(work, page, SERAM_PAGE_SIZE);
  work[seram_addr::CARID] ^= 1;
  seramSetWorkpageActive();
  EXPECT_EQ(id(), base) << "pages that differ in CARID only";
  // This byte belongs to no excluded parameter, so the ID must move. Back on the reference page
  // the base returns, as that page was never touched by this.
  work[0x10510] ^= 1;
  EXPECT_NE(id(), base);
  seramSetRefpageActive();
  EXPECT_EQ(id(), base);
}

TEST(DataId, WithoutTheUploadFolderTheCommandSaysSoAndAnswersMinusOne) {
  // Capturing has to begin before the call. The message is expected both on standard output and in
  // the log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmdFuncGetScrutInfo(1, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't create scrutineering file\n");
  EXPECT_EQ(log_count("ScrutInfo: Couldn't create scrutineering file"), 1);
}
}  // namespace
