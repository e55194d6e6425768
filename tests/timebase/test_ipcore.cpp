// FPGA core versions: the fields of the version word, single verdicts and the check against a list.
#include <gtest/gtest.h>

#include <string>

#include "ipcore.h"
#include "unit_fixture.h"

namespace {
// Core identifiers are four ASCII letters packed with the first in the top byte, which is how the
// verdict texts can print them as 'Madc' or 'TSYN'.
constexpr ipcore_id_t MADC = 0x4D616463, REVC = 0x52657643, TSYN = 0x5453594E;

// From the top, the word holds one dirty bit, three bits of major, eight each of minor and patch,
// and twelve of hash. All ones show the width of each field; 0x10347000 splits into 1, 03, 47 and
// 000.
TEST(IpCore, VersionWordFields) {
  EXPECT_EQ(ipcore_dirty(0xFFFFFFFF), 1u);
  EXPECT_EQ(ipcore_major(0xFFFFFFFF), 7u);
  EXPECT_EQ(ipcore_minor(0xFFFFFFFF), 0xFFu);
  EXPECT_EQ(ipcore_patch(0xFFFFFFFF), 0xFFu);
  EXPECT_EQ(ipcore_hash(0xFFFFFFFF), 0xFFFu);
  EXPECT_EQ(ipcore_major(0x10347000), 1u);
  EXPECT_EQ(ipcore_minor(0x10347000), 3u);
  EXPECT_EQ(ipcore_patch(0x10347000), 0x47u);
  EXPECT_EQ(ipcore_dirty(0x7FFFFFFF), 0u);
}

TEST(IpCore, SingleComparisonVerdicts) {
  struct Case {
    ipcore_id_t found_id;
    ipcore_version_t found;
    bool ok;
    const char* verdict;
  };
  // A list entry carries no hash, so it is shifted up to line up with a version word: 1, 3, 0x0D
  // becomes 0x1030D000.
  const uint32_t exp = ipcore_entry(1, 3, 0x0D) << IPCORE_ENTRY_SHIFT;
  // Major and minor must match exactly, so a higher minor is refused too. A set dirty bit does not
  // matter, and a wrong identifier fails even when the version fits.
  const Case cases[] = {
      {MADC, 0x10347000, true, "APAL compatibility check OK"}, // patch and hash are not compared
      {MADC, 0x103FFFFF, true, "APAL compatibility check OK"},
      {MADC, 0x90300000, true, "APAL compatibility check OK"},
      {MADC, 0x10400000, false, "APAL: Module ID 'Madc': Incompatible version, exp: 1030D000, found: 10400000"},
      {MADC, 0x20300000, false, "APAL: Module ID 'Madc': Incompatible version, exp: 1030D000, found: 20300000"},
      {REVC, 0x10300000, false, "APAL Wrong MODULE ID, exp: 'Madc', found 'RevC'"},
  };
  for (const Case& c : cases) {
    char text[FPGA_VERDICT_MAX + 1];
    EXPECT_EQ(fpga_IPCoreCompatibilityCheckInt(c.found_id, MADC, c.found, exp, text, sizeof text), c.ok);
    EXPECT_STREQ(text, c.verdict);
  }
}

TEST(IpCore, ListCheckRecordsTheMatchAndReportsTheLastVerdict) {
  // A zero entry ends the list.
  const uint32_t list[] = {ipcore_entry(1, 1, 11), ipcore_entry(1, 2, 0), ipcore_entry(1, 2, 7), 0};
  // The found word reads 1.02.05 with hash ABC. It passes on the second entry because the patch is
  // not compared; text 0 then records that entry and text 1 the version found.
  ASSERT_TRUE(fpga_IPCoreCompatibilityCheckMult(TSYN, TSYN, 0x10205ABC, list));
  EXPECT_STREQ(FPGA_MODULE_NAMES[0], " TSYN:1.02.00"); // the first compatible entry
  EXPECT_STREQ(FPGA_MODULE_NAMES[1], " TSYN:1.02.05");
  // Appends to the same two texts, so the exact comparisons need them to be empty when this test
  // begins.
  ASSERT_TRUE(fpga_IPCoreCompatibilityCheck(MADC, MADC, 0x1030D5A5, ipcore_entry(1, 3, 0x0D)));
  EXPECT_STREQ(fpga_getIPCoreVersionInfo(0), " TSYN:1.02.00 Madc:1.03.0d");
  EXPECT_STREQ(fpga_getIPCoreVersionInfo(1), " TSYN:1.02.05 Madc:1.03.0d");

  // No entry has minor 4. The log names the last one tried, 1.02.07.
  EXPECT_FALSE(fpga_IPCoreCompatibilityCheckMult(TSYN, TSYN, 0x10400000, list));
  EXPECT_EQ(log_count("fpga_IPCoreCompatibilityCheckMult: APAL: Module ID 'TSYN': Incompatible version, exp: 10207000, "
                      "found: 10400000 "),
            1);
  const uint32_t empty[] = {0};
  EXPECT_FALSE(fpga_IPCoreCompatibilityCheckMult(TSYN, TSYN, 0x12000000, empty));
  EXPECT_FALSE(fpga_IPCoreCompatibilityCheckMult(TSYN, TSYN, 0x12000000, nullptr));
  EXPECT_STREQ(FPGA_MODULE_NAMES[0], " TSYN:1.02.00 Madc:1.03.0d") << "a failed check records nothing";

  // An index other than 0 or 1 falls back to the first text and is logged.
  EXPECT_STREQ(fpga_getIPCoreVersionInfo(2), FPGA_MODULE_NAMES[0]);
  EXPECT_EQ(log_count("APAL: Bad Info Request!"), 1);
}

TEST(IpCore, DirtyCorePassesAndIsReported) {
  // 0x9041B7E3 has its top bit set; the rest reads 1.04.1B with hash 7E3.
  EXPECT_TRUE(fpga_IPCoreCompatibilityCheck(REVC, REVC, 0x9041B7E3, ipcore_entry(1, 4, 0x1B)));
  EXPECT_EQ(log_count("APAL: Module ID 'RevC': is dirty!  ip: 1, Ver 1.04.1B Hash:  7E3"), 1);
}

TEST(IpCore, VersionTextsNeverOverrun) {
  const uint32_t list[] = {ipcore_entry(1, 3, 0), 0};
  for (int i = 0; i < 100; i++) ASSERT_TRUE(fpga_IPCoreCompatibilityCheckMult(TSYN, TSYN, 0x10300000, list));
  std::string t = FPGA_MODULE_NAMES[1];
  EXPECT_LT(t.size(), static_cast<size_t>(FPGA_MODULE_NAMES_LEN));
  // An entry such as " TSYN:1.03.00" takes 13 characters, so a remainder would betray one cut off
  // at the end of the buffer.
  EXPECT_EQ(t.size() % 13, 0u) << "only whole entries";
}

}  // namespace
