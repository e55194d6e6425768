// Start-up of the model partitions: the order of initialise, conversion page, event initialisation and
// the first raster steps; partitions that are missing or have no initialise; the partition's addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "application_vkt.h"
#include "codegen.h"
#include "conv_pages.h"
#include "lap_model_ops.h"
#include "seram_meas_config.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit(""));

std::vector<std::string> g_calls;

// Partition 3: every raster slot, the lap slot and terminate record themselves; no initialise.
template <int Slot>
void record_slot() {
  g_calls.push_back("P3 slot " + std::to_string(Slot));
}
codegen_entry_t hook_p3(int slot) {
  switch (slot) {
    case 0: return {record_slot<0>, nullptr, nullptr};
    case 5: return {record_slot<5>, nullptr, nullptr};
    case 9: return {record_slot<9>, nullptr, nullptr};
    case CODEGEN_SLOT_LAP: return {record_slot<16>, nullptr, nullptr};
    case CODEGEN_SLOT_EVENT_INIT: return {record_slot<21>, nullptr, nullptr};
    default: return {};
  }
}

// Partition 1 shows its order through the calls it makes into its neighbours.
lap_model_ops_t recording_ops() {
  lap_model_ops_t o{};
  o.lapfunc_ini_lof = [] {
    // the model is initialised and its page registered before the event initialisation
    g_calls.push_back(std::string("P1 ini_lof page0=") + (convAddrMap[0] ? "set" : "free") +
                      " best=" + std::to_string(static_cast<int>(*laptimebest)));
    LAP_CTR_INIT = 7.0f;
  };
  o.fuelcons_getFuel = [] {
    g_calls.push_back("P1 step2");
    return 0.0f;
  };
  o.lapfunc_getSpeed = [] {
    g_calls.push_back("P1 step1");
    return 0.0f;
  };
  o.lapfunc_getTrigger = [] {
    g_calls.push_back("P1 step0");
    return uint8_t{0};
  };
  return o;
}

TEST(SimulinkInitialize, RunsEachPartitionsStartInOrderThenTheRasterSlotsOnce) {
  const lap_model_ops_t ops = recording_ops();
  lap_model_set_ops(&ops);
  ASSERT_TRUE(codegen_addPartition(3, hook_p3)); // partition 2 stays missing
  EXPECT_FALSE(codegen_addPartition(1, hook_p3));
  EXPECT_FALSE(codegen_addPartition(4, hook_p3));
  ASSERT_EQ(simulink_initialize(), 1);
  const std::vector<std::string> want = {
      "P1 ini_lof page0=set best=100000", "P3 slot 21", "P3 slot 9", "P1 step2", "P3 slot 5", "P1 step1",
      "P1 step0",  "P3 slot 0",
  };
  EXPECT_EQ(g_calls, want);
  // the counters took their first values in that first call, after the event initialisation
  EXPECT_EQ(lapcurr, 7.0f);
  EXPECT_EQ(log_count("codegen_wrapperInit(): No model initialize!"), 1);
  EXPECT_EQ(log_count("convRegisterVirtualMeasTable(): Successfully done. New table size: 1 of 512"), 1);

  // the slots as the hooks gave them; the raster bodies run indexes 0 and 1 only
  EXPECT_EQ(simulinkFuncs[0][0].fn, application_vkt_step0);
  EXPECT_EQ(simulinkFuncs[0][3].fn, application_vkt_step1);
  EXPECT_EQ(simulinkFuncs[0][6].fn, application_vkt_step2);
  EXPECT_EQ(simulinkFuncs[0][CODEGEN_SLOT_CONV_TABLE].table, &ConvInitTab_P1);
  EXPECT_EQ(simulinkFuncs[0][CODEGEN_SLOT_INITIALIZE].init, application_vkt_initialize);
  EXPECT_EQ(simulinkFuncs[0][CODEGEN_SLOT_TERMINATE].fn, application_vkt_terminate);
  EXPECT_EQ(simulinkFuncs[0][CODEGEN_SLOT_LAP].fn, nullptr);
  EXPECT_EQ(simulinkFuncs[1][0].fn, nullptr);
  g_calls.clear();
  codegen_rasterSlot(CODEGEN_SLOT_LAP);
  codegen_rasterSlot(0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"P1 step0"});
  callSimulinkFunc(CODEGEN_SLOT_LAP, 2);
  callSimulinkFunc(CODEGEN_SLOT_CONV_TABLE, 0); // a data slot is not called
  callSimulinkFunc(CODEGEN_SLOT_LAP, 3);        // out of range: nothing
  callSimulinkFunc(-1, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"P1 step0", "P3 slot 16"}));
  lap_model_set_ops(nullptr);

  // partition 1's page: two entries without source, read as the error cell; a third is refused
  const uint32_t page0 = SERAM_MEAS_CONV_BIT;
  EXPECT_TRUE(convCheckAdr(page0));
  EXPECT_TRUE(convCheckAdr(page0 + 1));
  EXPECT_FALSE(convCheckAdr(page0 + 2));
  EXPECT_EQ(log_count("conversion_checkadr(): Virtual address does not exist, measuring 0x800002"), 1);
  uint8_t a[4] = {}, b[4] = {};
  convMeasCopy(page0, a, sizeof a);
  convMeasCopy(page0 + 1, b, sizeof b);
  uint8_t cell[4] = {};
  convMeasCopy(page0 + 2, cell, sizeof cell); // an unknown entry gives the error cell too
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 4), std::string(reinterpret_cast<char*>(cell), 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string(reinterpret_cast<char*>(cell), 4));
  EXPECT_EQ(convList[ConvInitTab_P1.entries[0].rule].factor, 1.0f);
  EXPECT_EQ(convList[ConvInitTab_P1.entries[1].rule].offset, 0.0f);
}

}  // namespace
