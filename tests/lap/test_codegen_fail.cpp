// A partition whose conversion page cannot be registered stops the start of the partitions.
#include <gtest/gtest.h>

#include "../frame/unit_env.h"
#include "application_vkt.h"
#include "codegen.h"
#include "conv_pages.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit(""));

int g_steps = 0;
codegen_entry_t hook_p2(int slot) {
  if (slot == 9) return {[] { g_steps++; }, nullptr, nullptr};
  return {};
}

TEST(SimulinkInitialize, PageTakenFailsWithBothLinesAndRunsNoStep) {
  static conv_entry_t other[1] = {};
  static const uint32_t one = 1;
  static const conv_rule_t rule = {2.0f, 0.0f};
  static const conv_page_desc_t taken = {other, &one, &rule, nullptr};
  ASSERT_TRUE(convRegisterVirtualMeasTable(0, &taken));
  ASSERT_TRUE(codegen_addPartition(2, hook_p2));
  EXPECT_EQ(simulink_initialize(), 0);
  EXPECT_EQ(log_count("convRegisterVirtualMeasTable(): Registering virtual conversion table failed for partition 0"),
            1);
  EXPECT_EQ(log_count("codegen_wrapperInit(): Init failed for Partition 1"), 1);
  // later partitions are not started and no raster slot ran
  EXPECT_EQ(g_steps, 0);
  EXPECT_EQ(simulinkFuncs[1][9].fn, nullptr);
}

}  // namespace
