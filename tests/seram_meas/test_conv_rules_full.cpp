// Conversion pages: a page whose rules no longer fit into the shared table is refused whole.
#include <gtest/gtest.h>

#include <vector>

#include "../frame/unit_env.h"
#include "conv_pages.h"

namespace {

// A page of n entries, each with a rule of its own (factor = base + i).
struct page_t {
  explicit page_t(uint32_t n, float base) : entries(n), rules(n), count(n) {
    for (uint32_t i = 0; i < n; i++) {
      entries[i] = {reinterpret_cast<uintptr_t>(&source), static_cast<uint16_t>(i), CONV_F32, CONV_F32};
      rules[i] = {base + static_cast<float>(i), 0};
    }
  }
  conv_page_desc_t desc() { return {entries.data(), &count, rules.data(), nullptr}; }
  float source = 1;
  std::vector<conv_entry_t> entries;
  std::vector<conv_rule_t> rules;
  uint32_t count;
};

const char* const EXCEEDED = "convRegisterVirtualMeasTable(): Virtual page entries exceeded";

// Used to leave the rules it had appended and the model's indexes rewritten when it failed.
TEST(ConvRulesFull, PageThatDoesNotFitLeavesTableAndEntriesAsTheyWere) {
  page_t first(510, 1000);
  const conv_page_desc_t d0 = first.desc();
  ASSERT_TRUE(convRegisterVirtualMeasTable(0, &d0));
  ASSERT_EQ(u32_data_conversion_tab_size, 510u);

  // Two rules shared with page 0 and three new ones: one more than there is room for.
  page_t big(5, 1000 + 508);
  const conv_page_desc_t d1 = big.desc();
  EXPECT_FALSE(convRegisterVirtualMeasTable(1, &d1));
  EXPECT_EQ(log_count(EXCEEDED), 1);
  EXPECT_EQ(u32_data_conversion_tab_size, 510u);
  EXPECT_EQ(convAddrMap[1], nullptr);
  for (uint16_t i = 0; i < 5; i++) EXPECT_EQ(big.entries[i].rule, i);

  // The same page without its last entry fills the table exactly.
  big.count = 4;
  EXPECT_TRUE(convRegisterVirtualMeasTable(1, &d1));
  EXPECT_EQ(u32_data_conversion_tab_size, 512u);
  EXPECT_EQ(big.entries[0].rule, 508);
  EXPECT_EQ(big.entries[3].rule, 511);
  EXPECT_EQ(log_count("Successfully done. New table size: 512 of 512"), 1);

  // A full table takes no page, not even one whose rules all exist already.
  page_t again(1, 1000);
  const conv_page_desc_t d2 = again.desc();
  EXPECT_FALSE(convRegisterVirtualMeasTable(2, &d2));
  EXPECT_EQ(log_count(EXCEEDED), 2);
  uint16_t index = 0;
  EXPECT_FALSE(appendConvRule(0, -1, &index));
  EXPECT_TRUE(appendConvRule(0, 1000 + 7, &index));
  EXPECT_EQ(index, 7);
}

}  // namespace
