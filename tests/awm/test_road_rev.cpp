// A frequency's whole road: the revolution core model, the sampling ring, a channel over frequency input 1, a consumer callback.
#include "road_env.h"
#include "revc_model.h"
#include "rotspeed.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr size_t SLOT = 8; // timestamp, the channel's float

TEST(RoadRev, AFrequencyOnTheCoreReachesTheConsumerThroughAChannelOverFrequencyInput1) {
  revc_model_reset();
  ASSERT_TRUE(RotationalSpeed_Init());
  revc_model_set_frequency(0, 437.5);
  g_slot_size = SLOT;
  gwtest::own_unit_ini();
  register_test_type();
  ASSERT_TRUE(set_records({test_record(0x0201)}));
  start_tasks();
  ASSERT_EQ(awm_man_ini(), 1); // configures the used revolution inputs on the core
  ASSERT_EQ(revc_model_channel(0).timing2 & 0xFFFFFFu, 0xFFFFFFu);
  ASSERT_EQ(raster_hookFunction("t1ms", 29, 1, road_body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t10ms", 67, 10, road_body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();

  const int32_t list[] = {-4, static_cast<int32_t>(vc_addr(0, 1)), 0, 0};
  gw_client_t* c = gw_connect(&KEEP_SLOTS);
  const uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R10ms, gwtest::OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(h, 0u);
  gw_start_all(c);
  for (int ms = 0; ms < 300; ms++) ASSERT_EQ(plat_clock_step(1), 0);
  revc_model_set_frequency(0, 0.0); // the signal stops
  for (int ms = 0; ms < 300; ms++) ASSERT_EQ(plat_clock_step(1), 0);
  ASSERT_GE(g_slots.size(), 20u);
  size_t seen = 0, stopped = 0;
  for (const auto& s : g_slots) {
    const float hz = be_float(s.data() + 4);
    if (hz == 50e6f / 114286.0f) seen++; // 50 MHz / 437.5 Hz, in whole ticks
    else if (hz == 0.0f) stopped++;
    else ADD_FAILURE() << "slot with " << hz << " Hz";
  }
  EXPECT_GE(seen, 10u);
  EXPECT_GE(stopped, 10u);
  EXPECT_EQ(be_float(g_slots.back().data() + 4), 0.0f);
  EXPECT_EQ(gw_kill_list(h), 1);
}
}  // namespace
