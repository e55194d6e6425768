// An analog value's whole road: simulated pin, sampling ring, virtual channels and ana01, served lists, consumer callbacks.
#include <array>
#include <cmath>

#include "../gateway/gw_own_unit.h"
#include "ana.h"
#include "awm_env.h"
#include "awm_sensor.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"

using namespace awmtest;

namespace {
// Registered during static initialization, so before the tests run; gtest takes ownership of the
// environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr size_t SLOT = 12;  // timestamp, the channel's float, ana01
// At file scope because this road's list is set up with a null user pointer, so on_data has
// nowhere else to put its slots.
std::vector<std::vector<uint8_t>> g_slots;
// Keeps a copy of SLOT bytes per delivery for the checks after the run, so the list must be set up
// with that same slot size. A nonzero code or null data adds no slot, yet still returns 1.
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

// The word is put together from big-endian bytes first, then its bits are copied into the float;
// memcpy avoids the aliasing a pointer cast would bring.
float be_float(const uint8_t* p) {
  const uint32_t u = be_get32(p);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// The tasks, the channels and the rasters of the road, the command gate open.
void start_road() {
  // All three rasters are hooked before raster_initializeStep1, and the gate opens last, before a
  // test sets up its lists. The fatal assertions need a void function, so the helper returns
  // nothing.
  start_tasks();
  ASSERT_EQ(awm_man_ini(), 1);
  ASSERT_EQ(raster_hookFunction("t1ms", 29, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t10ms", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("t100ms", 72, 100, body100, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  gwtest::open_gate();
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
  start_road();

  // This list starts with -4 and its slots carry four-byte values; the sensor road's list starts
  // with -2 and carries two-byte ones.
  const int32_t list[] = {-4, static_cast<int32_t>(vc_addr(0, 1)), static_cast<int32_t>(seram_addr::ana01), 0, 0};
  gw_client_t* c = gw_connect(&CALLBACKS);
  const uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R100ms, gwtest::OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(h, 0u);
  gw_start_all(c);
  // One count more on input 1 every millisecond.
  for (int ms = 0; ms < 1500; ms++) {
    // The ramp ends at 1499 counts, about 1830 mV, well inside the 4096 counts of 5000 mV, so no
    // limit bends it.
    madc_model_set_counts(0, static_cast<int16_t>(ms), static_cast<int16_t>(ms));
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  ASSERT_GE(g_slots.size(), 5u);
  const float mv = 5000.0f / 4096, volts = 5.0f / 4096;
  // Neighbouring slots are compared, so a constant delay between pin and consumer cancels out and
  // just the slope and the cadence count.
  for (size_t i = 1; i < g_slots.size(); i++) {
    SCOPED_TRACE(i);
    // Timestamps run in tenths of a millisecond: 1000 is 100 ms. In that time the ramp gains 100
    // counts, 122.07 mV on the channel and 0.12207 V on ana01.
    EXPECT_EQ(be_get32(g_slots[i].data()) - be_get32(g_slots[i - 1].data()), 1000u) << "one slot per 100 ms";
    EXPECT_NEAR(be_float(g_slots[i].data() + 4) - be_float(g_slots[i - 1].data() + 4), 100 * mv, 1e-2);
    EXPECT_NEAR(be_float(g_slots[i].data() + 8) - be_float(g_slots[i - 1].data() + 8), 100 * volts, 1e-4);
  }
  // The differences above would also hold for a shifted ramp; this pins the level, as 1000 counts
  // are 1220.7 mV.
  const float last = be_float(g_slots.back().data() + 4);
  EXPECT_GT(last, 1000 * mv) << "the ramp's value of that slot";
  EXPECT_EQ(gw_kill_list(h), 1);
}

constexpr size_t SENSOR_SLOT = 4 + 4 * 2;  // timestamp, outputs 0..3 as u16
// One per list, handed over as the user pointer, so it has to stay at its address until the list
// is killed.
struct consumer_t {
  uint16_t raster;
  // Counted in periods of the list's own raster: 20 at 100 ms means 2000 ms.
  std::vector<uint16_t> latencies;
  std::vector<std::array<uint32_t, 5>> slots;  // timestamp, outputs 0..3
};
int on_sensor_data(uint32_t code, const void* data, void* user) {
  if (code != 0 || data == nullptr) return 1;
  const auto* p = static_cast<const uint8_t*>(data);
  std::array<uint32_t, 5> s{be_get32(p)};
  // Outputs follow the timestamp as big-endian pairs: bytes 4 and 5 are output 0, and 0x01 0xF4
  // there gives 500.
  for (int i = 0; i < 4; i++) s[1 + i] = static_cast<uint32_t>(p[4 + 2 * i] << 8 | p[5 + 2 * i]);
  static_cast<consumer_t*>(user)->slots.push_back(s);
  return 1;
}
// The start data holds one big-endian u16 latency per listed output and no timestamp, hence the
// offsets from 0. Clearing first makes a repeated start replace the latencies instead of appending
// to them.
int on_sensor_start(uint32_t code, const void* data, void* user) {
  if (code != 0 || data == nullptr) return 1;
  const auto* p = static_cast<const uint8_t*>(data);
  auto* c = static_cast<consumer_t*>(user);
  c->latencies.clear();
  for (int i = 0; i < 4; i++) c->latencies.push_back(static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]));
  return 1;
}
constexpr gw_callbacks_t SENSOR_CALLBACKS = {
    {{nullptr, 0}, {on_sensor_data, 0}, {nullptr, 0}, {on_sensor_start, 0}, {nullptr, 0}, {nullptr, 0}}};

// The channel: (x - 500 mV) / 10, raw 10 v as u16; so outputs 0 and 1 read mV - 500.
TEST(SensorRoad, AStepOnAPinReachesConsumersOnThreeRastersWithTheTablesLatencies) {
  gwtest::own_unit_ini();
  vc_sensor_def_t s;
  s.type = 0x01;
  s.board_channel = 0x0101;
  s.out_type = 3;
  s.out_conv[1] = 10;
  s.p[0] = 500;
  s.p[1] = 10;
  ASSERT_TRUE(set_records({vc_sensor_record(s)}));
  start_road();

  // Rounded, outputs 0 and 1 go from 0 to 4000 and outputs 2 and 3 from 500 to 4500. The low level
  // stays just above 500 mV, so the unsigned outputs don't saturate at 0. Both counts add up to
  // 4096, which puts the midpoint at 2500 mV, or 2000 on output 0.
  const int16_t low = 410, high = 3686;  // 500.49 and 4499.51 mV
  madc_model_set_counts(0, low, low);
  consumer_t consumers[] = {{R1ms, {}, {}}, {R10ms, {}, {}}, {R100ms, {}, {}}};
  const int32_t list[] = {-2, static_cast<int32_t>(vc_addr(0, 0)), static_cast<int32_t>(vc_addr(0, 1)),
                          static_cast<int32_t>(vc_addr(0, 2)), static_cast<int32_t>(vc_addr(0, 3)), 0, 0};
  gw_client_t* c = gw_connect(&SENSOR_CALLBACKS);
  uint32_t handles[3];
  for (int i = 0; i < 3; i++) {
    handles[i] = gw_setup_list(c, list, &consumers[i], sizeof list, consumers[i].raster, gwtest::OWN, 0, 0, 1, 0, SENSOR_SLOT, 0);
    ASSERT_NE(handles[i], 0u);
  }
  gw_start_all(c);
  ASSERT_EQ(plat_clock_step(3000), 0);  // past the warm-up of every stage on the low input
  madc_model_set_counts(0, high, high);
  ASSERT_EQ(plat_clock_step(4500), 0);  // past the raster-6 filter's whole span

  const double mv_low = low * 5000.0 / 4096, mv_high = high * 5000.0 / 4096;
  // Rows are the 1, 10 and 100 ms lists. Outputs 0 and 2 are filtered and carry a latency, 1 and 3
  // are unfiltered and have none.
  const uint16_t lat[3][4] = {{21, 0, 21, 0}, {22, 0, 22, 0}, {20, 0, 20, 0}};
  const double period[3] = {1, 10, 100};
  // The step's sample: the first raster-0 slot whose unfiltered input is high.
  uint32_t step_ts = 0;
  // Output 3 is unfiltered and this list is the finest, so its first 4500 dates the step to the
  // millisecond. Zero stands for not found.
  for (const auto& sl : consumers[0].slots)
    if (step_ts == 0 && sl[4] == std::lround(mv_high)) step_ts = sl[0];
  ASSERT_NE(step_ts, 0u);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(consumers[i].raster);
    const consumer_t& k = consumers[i];
    ASSERT_EQ(k.latencies.size(), 4u);
    for (int a = 0; a < 4; a++) EXPECT_EQ(k.latencies[a], lat[i][a]) << "output " << a;
    ASSERT_GT(k.slots.size(), 5u);
    const auto& last = k.slots.back();
    EXPECT_EQ(last[2], std::lround(mv_high - 500)) << "output 1";
    EXPECT_EQ(last[4], std::lround(mv_high)) << "output 3";
    EXPECT_EQ(last[1], std::lround(mv_high - 500)) << "output 0 settled";
    EXPECT_EQ(last[3], std::lround(mv_high)) << "output 2 settled";
    // Before the step every output reads the low input's values.
    EXPECT_EQ(k.slots[2][1], std::lround(mv_low - 500));
    EXPECT_EQ(k.slots[2][3], std::lround(mv_low));
    // The filtered output crosses half way within one period of the latency less raster 0's.
    const double mid = (mv_low + mv_high) / 2 - 500;
    bool crossed = false;
    for (size_t j = 1; j < k.slots.size(); j++) {
      if (k.slots[j][0] < step_ts || k.slots[j][1] < mid) continue;
      // Converted to double before subtracting: the slot before the crossing may be older than the
      // step, and unsigned arithmetic would wrap.
      const double t0 = (static_cast<double>(k.slots[j - 1][0]) - step_ts) / 10, t1 = (static_cast<double>(k.slots[j][0]) - step_ts) / 10;
      const double y0 = k.slots[j - 1][1], y1 = k.slots[j][1];
      // Linear interpolation between the slots around the midpoint: 1500 at 1900 ms and 2500 at
      // 2000 ms would cross 2000 at 1950 ms.
      const double crossing = t0 + (t1 - t0) * (mid - y0) / (y1 - y0);
      // For the three lists this gives 0, 220 - 21 = 199 and 2000 - 21 = 1979 ms.
      const double want = lat[i][0] * period[i] - 21;
      EXPECT_NEAR(crossing, want, period[i]) << "crossing after " << crossing << " ms";
      crossed = true;
      break;
    }
    // Without this a filter that never reached the midpoint would skip the timing check unnoticed.
    EXPECT_TRUE(crossed);
    for (size_t j = 1; j < k.slots.size(); j++)
      ASSERT_EQ(k.slots[j][0] - k.slots[j - 1][0], static_cast<uint32_t>(10 * period[i])) << "no slot lost";
  }
  for (uint32_t h : handles) EXPECT_EQ(gw_kill_list(h), 1);
}
}  // namespace
