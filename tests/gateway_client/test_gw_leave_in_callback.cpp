// A consumer that kills its list, or disconnects, from inside its data callback: the own unit with the real server, in stepped or real time.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "../gateway/gw_env.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "gw_internal.h"
#include "gw_state_cmd.h"
#include "meas_man.h"

using namespace gwtest;

namespace {
#ifdef GW_REAL_TIME
constexpr bool STEPPED = false;
#else
constexpr bool STEPPED = true;
#endif
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit(STEPPED));

constexpr int32_t SIG = 0x40000; // the application index in the signal page
constexpr size_t SLOT = 8;       // timestamp, one 4-byte value
constexpr int LEAVE_AT = 5;      // the slot whose callback leaves

enum class Leave { kill, disconnect };
Leave g_leave = Leave::kill;
gw_client_t* g_client = nullptr;
uint32_t g_handle = 0;
std::atomic<int> g_slots{0};      // slots seen before the leave
std::atomic<int> g_after{0};      // calls of the data entry after the leave returned
std::atomic<bool> g_left{false};
std::atomic<bool> g_fifo_kept{false}, g_slot_kept{false};
std::atomic<uint32_t> g_fifo{0};

int on_data(uint32_t code, const void* data, void*) {
  if (g_left.load()) {
    g_after++;
    return 1;
  }
  if (code != 0 || data == nullptr || ++g_slots < LEAVE_AT) return 1;
  uint8_t before[SLOT];
  std::memcpy(before, data, SLOT);
  uint32_t fifo = gw_handle_mhandle(g_handle)->mlist->fifo_handle;
  g_fifo.store(fifo);
  if (g_leave == Leave::kill) {
    EXPECT_EQ(gw_kill_list(g_handle), 1);
  } else {
    gw_disconnect(g_client);
    g_client = nullptr;
  }
  // The consumer still works on its slot a while: the slot stays valid for the whole call, and
  // the FIFO until delivery has let it go.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  dynkomm_fifo_t* f = nullptr;
  g_fifo_kept.store(dynkomm_get_fifo(fifo, &f) == 1);
  g_slot_kept.store(std::memcmp(before, data, SLOT) == 0);
  g_left.store(true);
  return 1;
}
constexpr gw_callbacks_t CALLBACKS = {
    {{nullptr, 0}, {on_data, 100}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}};

// The delivering raster is less urgent than the command task: in stepped time the stop is
// served the moment it is queued, as the other core would in real time.
constexpr int DELIVERY_PRIORITY = STEPPED ? 90 : 29;

void body1(int) {
  meas_man_copy(R1ms, 0);
  gw_raster(R1ms);
}
void body10(int) {
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
}

void pass_ms(int ms) {
  if (STEPPED)
    ASSERT_EQ(plat_clock_step(ms), 0);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// In real time a loaded host may hold the rasters back for long: the test waits for states,
// and only a hang ends the wait.
constexpr int HANG_GUARD_MS = 60 * 1000;

// eventually → whether done() held, read under the list lock, before the hang guard ran out.
template <class Done> bool eventually(Done done) {
  for (int waited = 0;; waited += 10) {
    EXPECT_TRUE(gw_lock("%s"));
    bool now = done();
    EXPECT_TRUE(gw_unlock());
    if (now || waited >= HANG_GUARD_MS) return now;
    pass_ms(10);
  }
}

void unit_once() {
  static bool done = false;
  if (done) return;
  done = true;
  own_road_ini();
  ASSERT_EQ(raster_hookFunction("gwl1", DELIVERY_PRIORITY, 1, body1, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_hookFunction("gwl10", 67, 10, body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
  ASSERT_EQ(raster_initializeStep1(), 1);
  comint_status.store(true);
  pass_ms(sysClkRateGet() / 10 + 1);
}

struct GwLeave : ::testing::TestWithParam<Leave> {};

TEST_P(GwLeave, NoSlotAfterTheLeaveAndTheListIsStoppedAtTheServer) {
  unit_once();
  g_leave = GetParam();
  g_slots = 0;
  g_after = 0;
  g_left = false;
  g_fifo_kept = false;
  g_slot_kept = false;
  const int32_t list[] = {-4, SIG, 0, 0};
  g_client = gw_connect(&CALLBACKS);
  g_handle = gw_setup_list(g_client, list, nullptr, sizeof list, R1ms, OWN, 0, 0, 1, 0, SLOT, 0);
  ASSERT_NE(g_handle, 0u);
  gw_start_list(g_handle);
  ASSERT_TRUE(eventually([] { return g_left.load(); })) << "no consumer left";
  EXPECT_TRUE(g_fifo_kept.load()) << "the FIFO went while delivery still held it";
  EXPECT_TRUE(g_slot_kept.load());
  EXPECT_EQ(gw_handle_mhandle(g_handle), nullptr);
  // The gateway frees the list once its kill delay has passed on the 10 ms raster; from then on
  // nothing of it can be delivered.
  EXPECT_TRUE(eventually([] { return pid_states[OWN].lists == nullptr; })) << "the gateway keeps the list";
  EXPECT_EQ(g_after.load(), 0) << "a slot after the consumer left";
  EXPECT_TRUE(eventually([] { return meas_man_measlist[R1ms].load() == nullptr; })) << "still served";
  EXPECT_TRUE(eventually([] {
    dynkomm_fifo_t* f = nullptr;
    return dynkomm_get_fifo(g_fifo.load(), &f) != 1;
  })) << "the FIFO was not freed";
  if (g_client != nullptr) gw_disconnect(g_client);
  g_client = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Rows, GwLeave, ::testing::Values(Leave::kill, Leave::disconnect),
                         [](const auto& info) { return info.param == Leave::kill ? "kill" : "disconnect"; });
} // namespace
