// DAQ entries on virtual channels: each entry holds a channel measurement of the manager, which
// a rewritten entry, reallocated entries and FREE_DAQ give back.
#include "../awm/awm_env.h"
#include "xcp.h"
#include "xcp_proto.h"

using namespace awmtest;

namespace {
// Calls the protocol layer's functions directly, with no tool or transport, and follows
// g_live_objects, which counts the measurement objects alive. Each accepted entry on the channel
// adds one, and each way of dropping an entry has to take it away again. The steps share one
// handle, so every expected count depends on the steps before it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// The unit's own PID goes into the top byte, matching the xcp_pid set in the test.
uint32_t tool(uint32_t virt) { return uint32_t{gwtest::OWN} << 24 | virt; }

TEST(XcpDaqChannels, RewrittenReallocatedAndFreedEntriesGiveTheirMeasurementsBack) {
  register_test_type();
  ASSERT_TRUE(set_records({test_record()}));
  ASSERT_EQ(awm_man_ini(), 1);
  start_tasks();
  ASSERT_EQ(xcpProtocolLayerInit(&xcpHandle, 0), 0);
  xcp_pid = gwtest::OWN;
  xcpHandle_t* x = &xcpHandle;
  const uint32_t chan = vc_addr(0, 1); // each set-up makes a measurement object of its own
  ASSERT_EQ(xcpAllocDAQ(x, 1), XCP_OK);
  ASSERT_EQ(xcpAllocODT(x, 0, 2), XCP_OK);
  ASSERT_EQ(xcpAllocODTEntry(x, 0, 0, 2), XCP_OK);
  ASSERT_EQ(xcpAllocODTEntry(x, 0, 1, 1), XCP_OK);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 4, 0, tool(chan)), XCP_OK);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 4, 0, tool(chan)), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 2);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 8, 0, tool(chan)), XCP_ERR_OUT_OF_RANGE) << "pointer past the entries";
  ASSERT_EQ(xcpSetDAQPtr(x, 0, 0, 1), XCP_OK);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 8, 0, tool(chan)), XCP_ERR_OUT_OF_RANGE) << "a channel value has 4 bytes";
  EXPECT_EQ(g_live_objects.load(), 2) << "a refusal sets nothing up";
  // This address is plain memory and needs no measurement, so the count falls from 2 to 1 instead
  // of staying.
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 4, 0, tool(0x40000)), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 1) << "the rewritten entry's channel measurement ended";
  // Entry 0 has 4 bytes; entry 1 returned its 4 before taking 4 again: 8, not 12.
  EXPECT_EQ(x->daq.lists[0].odts[0].bytesUsed, 8) << "its size was taken back";
  ASSERT_EQ(xcpSetDAQPtr(x, 0, 1, 0), XCP_OK);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 2, 0, tool(chan)), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 2);
  EXPECT_EQ(xcpAllocODTEntry(x, 0, 1, 3), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 1) << "the ODT's old entries went";
  EXPECT_EQ(xcpAllocODT(x, 0, 1), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 0) << "the list's old ODTs went";
  ASSERT_EQ(xcpAllocODTEntry(x, 0, 0, 1), XCP_OK);
  ASSERT_EQ(xcpSetDAQPtr(x, 0, 0, 0), XCP_OK);
  EXPECT_EQ(xcpWriteDAQ(x, 0xFF, 4, 0, tool(chan)), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 1);
  EXPECT_EQ(xcpFreeDAQ(x), XCP_OK);
  EXPECT_EQ(g_live_objects.load(), 0);
}
}  // namespace
