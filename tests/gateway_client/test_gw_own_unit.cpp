// The own unit's whole road: a consumer's list through the own command queue to the server, sampled per raster, delivered in that raster's task.
#include <set>
#include <string>

#include "../gateway/gw_env.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "gw_internal.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "seram.h"
#include "syslog.h"

using namespace gwtest;

namespace {
// The registration must happen before the tests run, and GoogleTest deletes the environment
// itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

constexpr int32_t CAL = 0x20100; // working page
constexpr int32_t SIG = 0x40000; // the application index in the signal page
constexpr size_t SLOT = 14;      // timestamp, two 4-byte values, one 2-byte value

// One callback, copied out: the checks run after the clock step, when the pointer given to the
// callback may no longer be used.
struct Seen {
  uint32_t code;
  std::string task;
  std::vector<uint8_t> data;
};
// Index 0 belongs to the 1 ms consumer and index 1 to the 10 ms one.
std::vector<Seen> g_data[2], g_started[2];

template <int R>
int on_data(uint32_t code, const void* data, void*) {
  char task[32];
  get_task_name(task, sizeof task);
  Seen s{code, task, {}};
  // The callback gets no length, so the copy relies on the slot size given at set-up being SLOT.
  if (data != nullptr) s.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + SLOT);
  g_data[R].push_back(s);
  return 1;
}
template <int R>
int on_start(uint32_t code, const void* data, void*) {
  Seen s{code, "", {}};
  // Three addresses in the list at two bytes of latency each.
  if (data != nullptr) s.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + 6);
  g_started[R].push_back(s);
  return 0;
}
template <int R>
constexpr gw_callbacks_t CALLBACKS = {
    {{nullptr, 0}, {on_data<R>, 100}, {nullptr, 0}, {on_start<R>, 100}, {nullptr, 0}, {nullptr, 0}}};

// The raster bodies of this unit as far as the gateway goes: sampling, then delivery; the
// 10 ms raster also runs the monitoring and the time-outs.
void body1(int) {
  meas_man_copy(R1ms, 0);
  gw_raster(R1ms);
}
void body10(int) {
  meas_man_copy(R10ms, 0);
  gw_raster(R10ms);
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}

TEST(GwOwnUnit, ListsOfCalibrationAndSignalAddressesReachTheirConsumersInTheirRastersTask) {
  own_road_ini();
  // Stored low byte first: the 4-byte value 0x44332211 and the 2-byte value 0xB2A1. The consumers
  // must see them high byte first.
  const uint8_t cal[6] = {0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2};
  ASSERT_EQ(seramDownload(CAL, cal, sizeof cal), 1);
  ASSERT_EQ(raster_hookFunction("gw1", 29, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("gw10", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  open_gate();

  // Two 4-byte values and one 2-byte value behind the 4-byte timestamp: 4 + 4 + 4 + 2 = 14 = SLOT.
  const int32_t list[] = {-4, CAL, SIG, 0, -2, CAL + 4, 0, 0};
  gw_client_t* c1 = gw_connect(&CALLBACKS<0>);
  gw_client_t* c10 = gw_connect(&CALLBACKS<1>);
  uint32_t h1 = gw_setup_list(c1, list, nullptr, sizeof list, R1ms, OWN, 0, 0, 1, 0, SLOT, 0);
  uint32_t h10 = gw_setup_list(c10, list, nullptr, sizeof list, R10ms, OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(h1, 0u);
  ASSERT_NE(h10, 0u);
  gw_start_all(c1);
  gw_start_all(c10);
  ASSERT_EQ(plat_clock_step(100), 0);
  for (int r = 0; r < 2; r++) {
    ASSERT_EQ(g_started[r].size(), 1u) << r;
    EXPECT_EQ(g_started[r][0].code, 0u);
    EXPECT_EQ(g_started[r][0].data.size(), 6u) << "one latency per address";
  }
  // The first 100 ms include requesting and starting the lists; dropping them leaves a stretch in
  // which every tick should deliver.
  for (auto& d : g_data) d.clear();
  ASSERT_EQ(plat_clock_step(100), 0);

  const std::vector<uint8_t> values = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 1, 0xB2, 0xA1};
  const char* const task[2] = {"r_gw1", "r_gw10"};
  for (int r = 0; r < 2; r++) {
    SCOPED_TRACE(task[r]);
    // 100 ms hold 100 ticks of 1 ms or 10 of 10 ms; one slot fewer is allowed at the edge of the
    // step.
    EXPECT_GE(g_data[r].size(), r == 0 ? 99u : 9u);
    EXPECT_LE(g_data[r].size(), r == 0 ? 100u : 10u);
    std::set<uint32_t> stamps;
    for (const Seen& s : g_data[r]) {
      EXPECT_EQ(s.code, 0u);
      // Shows that the callback runs in the task of its own raster, whose name is the hooked name
      // behind "r_".
      EXPECT_EQ(s.task, task[r]);
      ASSERT_EQ(s.data.size(), SLOT);
      EXPECT_EQ(std::vector<uint8_t>(s.data.begin() + 4, s.data.end()), values);
      stamps.insert(be_get32(s.data.data()));
    }
    EXPECT_EQ(stamps.size(), g_data[r].size()) << "every slot once";
    ASSERT_GT(stamps.size(), 1u);
    // Mean distance in units of 0.1 ms: 100 slots of the 1 ms raster span 990, and 990 / 99 = 10.
    // The check above for more than one stamp keeps the divisor from being 0.
    EXPECT_EQ((*stamps.rbegin() - *stamps.begin()) / (stamps.size() - 1), r == 0 ? 10u : 100u) << "one per tick";
  }
  EXPECT_EQ(gw_kill_list(h1), 1);
  EXPECT_EQ(gw_kill_list(h10), 1);
  gw_disconnect(c1);
  gw_disconnect(c10);
}
} // namespace
