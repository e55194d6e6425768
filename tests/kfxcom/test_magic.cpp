// Handle tables: issue order, wrap past index 65535, stale and held handles, the hold countdown.
#include <gtest/gtest.h>

#include <memory>

#include "kfxcom_config.h"
#include "bootcount.h"
#include "magic.h"

namespace {

struct TableDeleter {
  void operator()(magicNumber_mem_t* t) const { magicNumber_destroyMem(t); }
};
using Table = std::unique_ptr<magicNumber_mem_t, TableDeleter>;
Table make_table(uint32_t size = MAGIC_TABLE_SIZE, uint32_t hold = MAGIC_HOLD) {
  return Table(magicNumber_createMem(size, hold));
}

TEST(MagicTable, IssuesFromIndexOneAndWrapsPastIndexZeroWithANewSequenceByte) {
  Table t = make_table();
  ASSERT_TRUE(t);
  uint32_t first = magicNumber_getNewMagic(t.get());
  EXPECT_EQ(first, (boot_count_get() & 0xFF) << 24 | 1u);
  for (uint32_t i = 2; i <= 65535; i++) ASSERT_EQ(magicNumber_getNewMagic(t.get()) & 0xFFFF, i);
  // 65535 used: the table is full.
  EXPECT_EQ(magicNumber_getNewMagic(t.get()), 0u);
  ASSERT_EQ(magicNumber_deleteMagic_noTimeout(t.get(), first), 1);
  uint32_t again = magicNumber_getNewMagic(t.get());
  EXPECT_EQ(again & 0xFFFF, 1u);
  EXPECT_GT((again >> 16) & 0xFF, (first >> 16) & 0xFF);
  EXPECT_EQ(magicNumber_magic2index(t.get(), again), 1);
  EXPECT_EQ(magicNumber_magic2index(t.get(), first), -1); // the earlier holder of index 1
}

TEST(MagicTable, RefusesHandlesItDidNotIssueInThisState) {
  Table t = make_table();
  ASSERT_TRUE(t);
  uint32_t h = magicNumber_getNewMagic(t.get());
  ASSERT_EQ(magicNumber_magic2index(t.get(), h), 1);
  const uint32_t forged[] = {
      0,                   // none
      h ^ 0x01000000u,     // the previous boot
      h ^ 0x00010000u,     // another sequence byte
      h & 0xFFFF0000u,     // index 0
      (h & 0xFFFF0000u) | 2, // an index never issued
  };
  for (uint32_t f : forged) EXPECT_EQ(magicNumber_magic2index(t.get(), f), -1) << std::hex << f;
  EXPECT_EQ(magicNumber_deleteMagic(t.get(), h ^ 0x01000000u), 0);
  EXPECT_EQ(magicNumber_magic2index(t.get(), h), 1); // untouched by the refused delete
  EXPECT_EQ(magicNumber_getNewMagic(nullptr), 0u);
  EXPECT_EQ(magicNumber_magic2index(nullptr, h), -1);
  EXPECT_EQ(magicNumber_deleteMagic(nullptr, h), 0);
  EXPECT_EQ(magicNumber_deleteMagic(t.get(), 0), 0);
}

TEST(MagicTable, HeldHandleFailsAtOnceAndItsIndexReturnsAfter241Steps) {
  // A full table but for the one held entry: nothing can be issued until its hold ends.
  Table t = make_table();
  ASSERT_TRUE(t);
  uint32_t h1 = magicNumber_getNewMagic(t.get());
  for (uint32_t i = 2; i <= 65535; i++) ASSERT_NE(magicNumber_getNewMagic(t.get()), 0u);
  ASSERT_EQ(magicNumber_deleteMagic(t.get(), h1), 1);
  EXPECT_EQ(magicNumber_magic2index(t.get(), h1), -1);
  EXPECT_EQ(magicNumber_deleteMagic(t.get(), h1), 0); // a second delete
  for (uint32_t step = 1; step <= MAGIC_HOLD; step++) {
    magicNumber_garbageCollection(t.get());
    ASSERT_EQ(magicNumber_getNewMagic(t.get()), 0u) << "step " << step;
  }
  magicNumber_garbageCollection(t.get());
  uint32_t h = magicNumber_getNewMagic(t.get());
  EXPECT_EQ(h & 0xFFFF, 1u);
  EXPECT_NE(h, h1);
  EXPECT_EQ(magicNumber_magic2index(t.get(), h1), -1);
  EXPECT_EQ(t->deleted, 0u);
}

TEST(MagicTable, RefusesSizesThatCannotFormAHandleIndex) {
  const uint32_t sizes[] = {0, 1, 3, 65537, 131072};
  for (uint32_t s : sizes) EXPECT_FALSE(make_table(s)) << s;
  EXPECT_FALSE(make_table(16, 256));
}

} // namespace
