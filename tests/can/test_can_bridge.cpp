// The unit's buses reached by python-can through the bridge: decoding, counts, the logged frames, a burst, time-outs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "appman.h"
#include "can_drv.h"
#include "canin.h"
#include "clock.h"
#include "kernel.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

namespace {

constexpr uint16_t SUBSTITUTE = 0xBEEF;
constexpr uint16_t TIMEOUT_MS = 300;

// A unit in real time with the bridge on its default port.
struct BridgeUnit : ::testing::Environment {
  void SetUp() override {
    char tmpl[] = "/tmp/logger_can_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/unit.conf") << "pid = 3\n";
    KernelOptions o;
    o.unit_dir = dir;
    o.app_index = 1;
    ASSERT_EQ(kernel_start(o), 0);
    (void)RtpManUsr_setIndex(1);
    (void)syslog_queue_init();
    ASSERT_EQ(syslog_init(), 0);
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgeUnit);

std::atomic<bool> g_stop{false};
std::mutex g_rx_lock;  // the poll task writes the two records below, the test reads them
std::vector<uint16_t> g_burst;  // counters of the burst's frames, in the order the unit took them
std::vector<std::vector<uint32_t>> g_slots;  // signals 0..2 right after each frame of 0x100 was decoded

int burst_rx(void*, uint32_t, uint8_t, uint32_t, const uint8_t* data) {
  std::lock_guard<std::mutex> g(g_rx_lock);
  g_burst.push_back(static_cast<uint16_t>(data[0] | data[1] << 8));
  return 0;
}

// Registered after CAN input: its record of a frame follows CAN input's in the queue.
int slots_rx(void*, uint32_t, uint8_t, uint32_t, const uint8_t*) {
  std::lock_guard<std::mutex> g(g_rx_lock);
  g_slots.push_back({memory_canin[0], memory_canin[1], memory_canin[2]});
  return 0;
}

// The 1 ms raster's CAN work, as r1ms calls it.
long poll_task(long, long, long, long, long, long, long, long, long, long) {
  while (!g_stop) {
    canPoll_1ms();
    CanIn_supervisor_1ms();
    (void)taskDelay(1);
  }
  return 0;
}

void configure() {
  CanIn_initConfig();
  CanInMailBoxConf[0] = {0, 0x100, 0};
  CanInMailBoxConf[1] = {0, 0x18FF0001 | CAN_ID_EXTENDED_FLAG, 0};
  CanInMailBoxConf[2] = {1, 0x200, 0};
  // 0x100: bytes 0 and 1 (Intel), the signed Motorola word of bytes 2..3; supervised.
  CanInSignalConf[0] = {0, 0, 8, CANIN_UNSIGNED, 0, CANIN_PLAIN, 0, TIMEOUT_MS, SUBSTITUTE};
  CanInSignalConf[1] = {0, 8, 8, CANIN_UNSIGNED, 0, CANIN_PLAIN, 0, TIMEOUT_MS, SUBSTITUTE};
  CanInSignalConf[2] = {0, 16, 16, CANIN_SIGNED, 1, CANIN_PLAIN, 0, TIMEOUT_MS, SUBSTITUTE};
  CanInSignalConf[3] = {1, 0, 16, CANIN_UNSIGNED, 1, CANIN_PLAIN, 0, CANIN_NO_TIMEOUT, 0};
  CanInSignalConf[4] = {2, 0, 8, CANIN_UNSIGNED, 0, CANIN_PLAIN, 0, CANIN_NO_TIMEOUT, 0};
}

bool wait_for(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10 && !done(); i++) usleep(10000);
  return done();
}

TEST(CanBridge, PythonCanClientsReachTheUnit) {
  CAN_BAUDRATES[0] = 250;  // the burst takes about 90 ms of bus time
  ASSERT_EQ(RtpManUsrCan_Init(), 1);
  ASSERT_EQ(can_CtrlInit(), 1);
  configure();
  ASSERT_EQ(CanIn_init(), 0);
  ASSERT_EQ(canRegisterRxFunc(0, CAN_FORMAT_STD, 0x101, burst_rx, nullptr), 0);
  ASSERT_EQ(canRegisterRxFunc(0, CAN_FORMAT_STD, 0x100, slots_rx, nullptr), 0);
  ASSERT_NE(taskSpawn("r_canpoll", 29, 0, 65536, poll_task), TASK_ID_ERROR);

  // python-can's own warnings go to the unit's folder.
  std::string cmd = "/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tests/can/bridge_peer.py' 127.0.0.1 29536 2>'" +
                    kernel_unit_dir() + "/python.err'";
  FILE* py = popen(cmd.c_str(), "r");
  ASSERT_NE(py, nullptr);
  std::vector<std::string> logged;
  char line[256];
  bool done = false;
  while (fgets(line, sizeof line, py)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l == "done") done = true;
    else logged.push_back(l);
  }
  EXPECT_EQ(pclose(py), 0);
  ASSERT_TRUE(done) << (logged.empty() ? "" : logged.back());

  // The logging client got every frame of can0 in the order sent.
  std::vector<std::string> want = {"7FF aa"};
  for (int i = 0; i < 10; i++) {
    char t[32];
    snprintf(t, sizeof t, "100 %02x%02x%02x%02x", i, 0x10 + i, 0x80 | i, 0xFF - i);
    want.push_back(t);
  }
  want.push_back("18FF0001 5aa5");
  for (int i = 0; i < 200; i++) {
    char t[32];
    snprintf(t, sizeof t, "101 %02x%02x000000000000", i & 0xFF, i >> 8);
    want.push_back(t);
  }
  EXPECT_EQ(logged, want);

  // The unit took the burst whole and in order, and decoded the last frame of each message.
  ASSERT_TRUE(wait_for(
      [] {
        std::lock_guard<std::mutex> g(g_rx_lock);
        return can_ReceiveCnt[1] == 1 && g_burst.size() == 200;
      },
      5000));
  std::lock_guard<std::mutex> g(g_rx_lock);  // nothing more arrives for these two
  for (uint16_t i = 0; i < 200; i++) ASSERT_EQ(g_burst[i], i);
  EXPECT_EQ(can_ReceiveCnt[0], 221u);  // 0x100 twice (two registrations), not the unregistered 0x7FF
  EXPECT_EQ(kernel_can_overruns(0), 0u);
  ASSERT_EQ(g_slots.size(), 10u);
  for (uint32_t i = 0; i < 10; i++) {
    uint32_t word = (0x80 | i) << 8 | (0xFF - i);
    uint32_t signed_word = word | 0xFFFF0000u;  // bit 15 is set: sign-extended
    EXPECT_EQ(g_slots[i], (std::vector<uint32_t>{i, 0x10 + i, signed_word})) << i;
  }
  EXPECT_EQ(memory_canin[3], 0x5AA5u);
  EXPECT_EQ(memory_canin[4], 0x42u);

  // The frames of 0x100 stopped: its signals get their substitute, written once.
  ASSERT_TRUE(wait_for([] { return memory_canin[0] == 0xEF && memory_canin[1] == 0xEF; }, 10000))
      << std::hex << memory_canin[0];
  EXPECT_EQ(memory_canin[2], 0xFFFF0000u | SUBSTITUTE);  // the width of 16 bits: the upper bytes stay
  memory_canin[0] = 0x77;
  usleep(500000);
  EXPECT_EQ(memory_canin[0], 0x77u);
  g_stop = true;
}

}  // namespace
