// A create reply that comes after its request timed out, or after its list was killed and freed: the own unit with the real server.
#include "../gateway/gw_env.h"
#include "gw_internal.h"
#include "meas_man.h"

using namespace gwtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

constexpr int32_t SIG = 0x40000;
int g_timeouts = 0;
int on_start(uint32_t code, const void*, void*) {
  g_timeouts += code == GW_CODE_TIMEOUT;
  return 0;
}
constexpr gw_callbacks_t CALLBACKS = {
    {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {on_start, 0}, {nullptr, 0}, {nullptr, 0}}};

// The test drives the gateway's 10 ms functions itself, so that the server's answer to the
// create request is taken only after the request is gone.
TEST(GwLateReply, IsAnsweredWithAStopForItsServerHandleAndTheServerFreesTheList) {
  own_road_ini();
  open_gate();
  const int32_t list[] = {-4, SIG, 0, 0};
  gw_client_t* c = gw_connect(&CALLBACKS);
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed and freed" : "timed out");
    const int logged = log_count("with no request waiting: stopped");
    uint32_t h = gw_setup_list(c, list, nullptr, sizeof list, R10ms, OWN, 0, 0, 1, 0, 8, 0);
    ASSERT_NE(h, 0u);
    gw_start_list(h);
    // The reply waits for the list lock, held here from the create request on.
    for (int i = 0; i < 4 && pid_states[OWN].requested == 0; i++) {
      ASSERT_TRUE(gw_lock("%s"));
      gw_meas_monitoring(); // the state request, then the create request
      if (pid_states[OWN].requested != 0) break;
      ASSERT_TRUE(gw_unlock());
      settle();
    }
    ASSERT_EQ(pid_states[OWN].requested, 1);
    g_timeouts = 0;
    if (kill) {
      ASSERT_EQ(gw_kill_list(h), 1);
      for (int i = 0; i < GW_KILL_DELAY_MS / 10 + 3 && pid_states[OWN].lists != nullptr; i++) gw_meas_monitoring();
      ASSERT_EQ(pid_states[OWN].lists, nullptr) << "the list is freed before its reply";
    } else {
      for (int i = 0; i <= GW_REQUEST_TIMEOUT_MS / 10; i++) gw_request_timeout();
      EXPECT_EQ(g_timeouts, 1);
    }
    ASSERT_TRUE(gw_unlock());
    settle(); // the reply is taken now
    EXPECT_EQ(meas_man_measlist[R10ms].load(), nullptr) << "the late list is still served";
    EXPECT_EQ(log_count("with no request waiting: stopped"), logged + 1);
    if (!kill) {
      EXPECT_EQ(gw_kill_list(h), 1);
    }
    for (int i = 0; i <= GW_KILL_DELAY_MS / 10 + 1; i++) {
      gw_meas_monitoring();
      gw_request_timeout();
      settle();
    }
    pid_states[OWN].requested = 0;
    pid_states[OWN].running = 0;
  }
  gw_disconnect(c);
}
} // namespace
