// One time base in a unit on its own: the lists of a 1 ms, a 10 ms and a 100 ms raster are stamped from the core's time, through the virtual-channel sampling.
#include <set>

#include "../awm/awm_env.h"
#include "gw_client.h"
#include "meas_man.h"
#include "tsyn_model.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr int32_t SIG = 0x40000; // the application index in the signal page
constexpr size_t SLOT = 8;
constexpr uint32_t CORE_START = 0x6ABC1230; // far from 0, on a whole millisecond, not on a whole 100 ms

std::vector<uint32_t> g_stamps[3];
std::vector<int32_t> g_lead[3]; // delivery's core time minus the slot's stamp
template <int I>
int on_data(uint32_t code, const void* data, void*) {
  if (code == 0 && data != nullptr) {
    uint32_t ts = be_get32(static_cast<const uint8_t*>(data));
    g_stamps[I].push_back(ts);
    g_lead[I].push_back(static_cast<int32_t>(time_getTimestamp() - ts));
  }
  return 1;
}
template <int I>
constexpr gw_callbacks_t CALLBACKS = {
    {{nullptr, 0}, {on_data<I>, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}};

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
void body100(int) { gw_raster(R100ms); }

TEST(GwOneBase, RastersOfOneUnitStampFromTheCoresTimeWithoutFullSynchronisation) {
  TsynSignal s;
  s.state = 1; // no full synchronisation: the measurement time counts on by itself
  tsyn_model_set_signal(s);
  tsyn_model_set_timestamp(CORE_START);
  gwtest::own_road_ini();
  start_tasks();
  ASSERT_EQ(raster_hookFunction("b1ms", 29, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("b10ms", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("b100ms", 72, 100, body100, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  timeserv_MeasTime_ini();
  gwtest::open_gate();

  const int32_t list[] = {-4, SIG, 0, 0};
  const uint16_t rasters[3] = {R1ms, R10ms, R100ms};
  gw_client_t* c[3] = {gw_connect(&CALLBACKS<0>), gw_connect(&CALLBACKS<1>), gw_connect(&CALLBACKS<2>)};
  for (int i = 0; i < 3; i++) {
    uint32_t h = gw_setup_list(c[i], list, nullptr, sizeof list, rasters[i], gwtest::OWN, 0, 0, 1, 0, SLOT, 0);
    ASSERT_NE(h, 0u);
    gw_start_list(h);
  }
  ASSERT_EQ(plat_clock_step(1000), 0);

  const int32_t period[3] = {10, 100, 1000};
  std::set<uint32_t> on[3];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(period[i]);
    ASSERT_GE(g_stamps[i].size(), 5u);
    int off_base = 0, uneven = 0;
    for (size_t k = 0; k < g_stamps[i].size(); k++) {
      off_base += g_lead[i][k] < 0 || g_lead[i][k] >= period[i] + 20;
      uneven += k > 0 && g_stamps[i][k] - g_stamps[i][k - 1] != static_cast<uint32_t>(period[i]);
    }
    EXPECT_EQ(off_base, 0) << "slots stamped on another base than the core's, first " << g_stamps[i][0];
    EXPECT_EQ(uneven, 0) << "slots not one period apart";
    on[i].insert(g_stamps[i].begin(), g_stamps[i].end());
  }
  for (uint32_t ts : on[2]) {
    EXPECT_EQ(ts % 1000, 0u) << "a 100 ms slot off the whole 100 ms of the core: " << ts;
    EXPECT_TRUE(on[1].count(ts) == 1 && on[0].count(ts) == 1) << "the 100 ms slot's time in no other raster: " << ts;
  }
  for (gw_client_t* k : c) gw_disconnect(k);
}
} // namespace
