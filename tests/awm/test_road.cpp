// An analog value's whole road: simulated pin, sampling ring, a virtual channel and ana01, served lists, a consumer callback.
#include "ana.h"
#include "awm_env.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr size_t SLOT = 12;  // timestamp, the channel's float, ana01
std::vector<std::vector<uint8_t>> g_slots;
int on_data(uint32_t code, const void* data, void*) {
  if (code == 0 && data != nullptr)
    g_slots.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + SLOT);
  return 1;
}
constexpr gw_callbacks_t CALLBACKS = {
    {{nullptr, 0}, {on_data, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}};

// The raster bodies as far as this road goes.
void body1(int) {
  timeserv_MeasTime_1ms();
  adc_fifo_1ms();
  gw_raster(R1ms);
}
void body10(int) {
  gw_raster(R10ms);
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}
void body100(int) {
  ana_100ms();
  gw_raster(R100ms);
}

float be_float(const uint8_t* p) {
  const uint32_t u = be_get32(p);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

TEST(Road, ARampOnAPinReachesTheConsumerThroughAChannelAndAna01) {
  meas_man_ini();
  meas_man_virtChan_registered();
  meas_man_CanIO_initialized();
  gw_meas_ini();
  meas_man_state2_ini();
  ASSERT_EQ(dynkomm_ini(), 1);
  register_test_type();
  ASSERT_TRUE(set_records({test_record(0x0101)}));
  start_tasks();
  ASSERT_EQ(awm_man_ini(), 1);
  ASSERT_EQ(raster_hookFunction("t1ms", 29, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t10ms", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t100ms", 72, 100, body100, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();

  const int32_t list[] = {-4, static_cast<int32_t>(vc_addr(0, 1)), static_cast<int32_t>(seram_addr::ana01), 0, 0};
  gw_client_t* c = gw_connect(&CALLBACKS);
  const uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R100ms, gwtest::OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(h, 0u);
  gw_start_all(c);
  // One count more on input 1 every millisecond.
  for (int ms = 0; ms < 1500; ms++) {
    madc_model_set_counts(0, static_cast<int16_t>(ms), static_cast<int16_t>(ms));
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  ASSERT_GE(g_slots.size(), 5u);
  const float mv = 5000.0f / 4096, volts = 5.0f / 4096;
  for (size_t i = 1; i < g_slots.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(be_get32(g_slots[i].data()) - be_get32(g_slots[i - 1].data()), 1000u) << "one slot per 100 ms";
    EXPECT_NEAR(be_float(g_slots[i].data() + 4) - be_float(g_slots[i - 1].data() + 4), 100 * mv, 1e-2);
    EXPECT_NEAR(be_float(g_slots[i].data() + 8) - be_float(g_slots[i - 1].data() + 8), 100 * volts, 1e-4);
  }
  const float last = be_float(g_slots.back().data() + 4);
  EXPECT_GT(last, 1000 * mv) << "the ramp's value of that slot";
  EXPECT_EQ(gw_kill_list(h), 1);
}
}  // namespace
