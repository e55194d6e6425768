// Lap stack: entry encoding, the 256-lap ring read oldest first, repair and reset rules, persistence across restarts.
#include <gtest/gtest.h>

#include <vector>

#include "../frame/unit_env.h"
#include "nvram_dbs.h"
#include "sb_lapstack.h"

namespace {

// The store has to be open before the first lap stack call, because entries and counters live in
// its records.
class LapStackUnit : public SteppedUnit {
public:
  LapStackUnit() : SteppedUnit("pid = 5\nip = 127.0.0.5\n") {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(nvram_dbs_init(), 1);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LapStackUnit);

// The lap time is split into minutes, seconds and hundredths; the defaulted comparison lets whole
// lists be compared.
struct Entry {
  uint8_t lap, min, sec, hundredths;
  uint16_t fuel;
  bool operator==(const Entry&) const = default;
};

// The status-block form decoded: count (BE) and entries with the fuel word big-endian.
std::vector<Entry> listed(uint32_t size = 2 + 6 * 256 + 2) {
  // The default size holds the count, all 256 entries of six bytes and two spare bytes. A result
  // too short for a count is returned as an empty list.
  std::vector<uint8_t> b(size);
  const uint32_t n = sb_lapstack_get(b.data(), size);
  std::vector<Entry> out;
  if (n < 2) return out;
  const uint32_t count = uint32_t(b[0] << 8 | b[1]);
  EXPECT_EQ(n, 2 + 6 * count);
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = &b[2 + 6 * i];
    out.push_back({e[0], e[1], e[2], e[3], uint16_t(e[4] << 8 | e[5])});
  }
  return out;
}

// Writes the two counters straight into their record, low byte first, to stage an addition cut off
// between them: 11 and 10 become 0B 00 0A 00.
void set_counts(uint16_t started, uint16_t completed) {
  const uint8_t b[4] = {uint8_t(started), uint8_t(started >> 8), uint8_t(completed), uint8_t(completed >> 8)};
  ASSERT_EQ(nvram_dbs_write(nvram_lapStackCnt, 0, b, 4), 4);
}

class LapStack : public ::testing::Test {
protected:
  // The module first forgets its state, as at a restart, and then empties the records, so each
  // test starts with no laps.
  void SetUp() override {
    sb_lapstack_test_reset();
    sb_lapstack_reset_history();
  }
};

// Times are in hundredths of a second: 8345 is 1 x 6000 + 2345, so 1 min 23.45 s. Fuel is rounded,
// 234.5 to 235, and negative fuel becomes 0.
TEST_F(LapStack, EntriesCarryLapTimeAndFuelScaled) {
  const struct {
    uint32_t lap, time;
    float fuel;
    Entry want;
  } table[] = {
      {3, 8345, 2.345f, {3, 1, 23, 45, 235}},
      {0x1FF, 0, 10.0f, {0xFF, 0, 0, 0, 1000}},   // the lap's low byte
      {7, 599999, 700.0f, {7, 99, 59, 99, 65535}}, // fuel x 100 saturates
      {8, 100, -1.0f, {8, 0, 1, 0, 0}},
  };
  for (const auto& t : table) sb_lapstack_add_entry(t.lap, t.time, t.fuel);
  const std::vector<Entry> got = listed();
  ASSERT_EQ(got.size(), std::size(table));
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], table[i].want) << i;
}

TEST_F(LapStack, ThreeHundredAdditionsListTheLast256OldestFirstAndSurviveARestart) {
  for (uint32_t i = 0; i < 300; i++) sb_lapstack_add_entry(i, i, 0.0f);
  std::vector<Entry> got = listed();
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front().lap, 44) << "the 45th entry added, record 44";
  EXPECT_EQ(got.back().lap, uint8_t(299));
  // Comparing as bytes lets the lap number pass from 255 to 0 and still count as one step.
  for (size_t i = 1; i < got.size(); i++) ASSERT_EQ(uint8_t(got[i].lap), uint8_t(got[i - 1].lap + 1)) << i;

  // A restart reads the stack from its records.
  sb_lapstack_test_reset();
  // Both the module and the store drop what they hold in memory, so an equal list can only come
  // from the persistent records.
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);
  EXPECT_EQ(listed(), got);

  // A buffer for three entries gets only what fits, the count saying so.
  got = listed(2 + 6 * 3 + 2);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].lap, 44);
  EXPECT_GE(log_count("sb_lapstack_get(): canceled copy of LapStack to SB. Size error."), 1);
  uint8_t one[1];
  EXPECT_EQ(sb_lapstack_get(one, 1), 0u);
}

TEST_F(LapStack, AnInterruptedAdditionLosesOnlyItsEntryAndOtherDifferencesEmptyTheStack) {
  for (uint32_t i = 0; i < 10; i++) sb_lapstack_add_entry(i, 100, 1.0f);
  // Started is one ahead of completed, which marks the eleventh entry as unfinished; the ten
  // before it stay valid.
  set_counts(11, 10);
  const int before = log_count("sb_lapstack_check_read: last entry not written correctly, deleting last entry");
  std::vector<Entry> got = listed();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[9].lap, 9);
  EXPECT_EQ(log_count("sb_lapstack_check_read: last entry not written correctly, deleting last entry"), before + 1);
  sb_lapstack_add_entry(10, 100, 1.0f);
  EXPECT_EQ(listed().size(), 11u) << "the next addition takes the lost entry's record";

  // A gap of nine cannot come from one interrupted addition, so no entry is trusted.
  set_counts(20, 11);
  EXPECT_TRUE(listed().empty());
  EXPECT_GE(log_count("sb_lapstack_check_read: lapstack corrupt, deleting..."), 1);
}

// The first mark only leaves a reset pending, which the next addition carries out before storing
// its lap. A mark while one is still pending empties the stack immediately.
TEST_F(LapStack, AnOutingChangeEmptiesAtTheNextLapAndASecondChangeAtOnce) {
  sb_lapstack_add_entry(1, 100, 0.0f);
  sb_lapstack_add_entry(2, 100, 0.0f);
  sb_lapstack_mark_for_reset();
  EXPECT_EQ(listed().size(), 2u) << "kept until the first lap of the new outing";
  sb_lapstack_add_entry(1, 100, 0.0f);
  ASSERT_EQ(listed().size(), 1u);
  sb_lapstack_mark_for_reset();
  sb_lapstack_mark_for_reset();
  EXPECT_TRUE(listed().empty());
}

TEST_F(LapStack, AResetDuringTheShutdownKeepsTheStackForTheLastStatusBlock) {
  for (uint32_t i = 0; i < 3; i++) sb_lapstack_add_entry(i, 100, 0.0f);
  const std::vector<Entry> before = listed();
  sb_lapstack_power_down();
  // After the power-down call the reset clears the records but leaves the copy in memory, which
  // the list is still served from.
  sb_lapstack_reset_history();
  EXPECT_EQ(listed(), before);
  // The records themselves are empty: the next start lists nothing.
  sb_lapstack_test_reset();
  EXPECT_TRUE(listed().empty());
}

TEST_F(LapStack, UnreadableRecordsEmptyTheStack) {
  sb_lapstack_add_entry(1, 100, 0.0f);
  nvram_dbs_test_reset(); // the store is gone: nothing reads back
  EXPECT_TRUE(listed().empty());
  EXPECT_GE(log_count("sb_lapstack_check_read: error reading lapstack entry, num "), 1);
  // Opens the store again for whatever test runs next.
  ASSERT_EQ(nvram_dbs_init(), 1);
}
} // namespace
