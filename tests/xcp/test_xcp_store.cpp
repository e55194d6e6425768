// XCP slave store request: FREEZE required, the pending store seen by the tool, the stored data
// set and the restart request, and the two store failures that leave the session usable.
#include <fstream>
#include <iterator>

#include "../timebase/unit_fixture.h"
#include "cal_env.h"
#include "kernel.h"
#include "kfx_syscall.h"
#include "sem.h"
#include "task.h"
#include "xcp_cal.h"

using namespace xcptest;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CalEnv);

constexpr uint32_t PARAM = 0x10510;
const Bytes VALUE = {0xA1, 0xB2, 0xC3, 0xD4};
const Bytes FREEZE = {0xE6, 1, 0};
const Bytes STORE = {0xF9, 1, 0x34, 0x12};

// Keeps the processor from the store task (a lower priority) while the slave still answers.
std::atomic<bool> g_hold{false};
long hog(long, long, long, long, long, long, long, long, long, long) {
  while (g_hold.load()) (void)taskDelay(0);
  return 0;
}

Bytes stored_param() {
  std::ifstream f(kernel_unit_dir() + "/nv/dataset.bin", std::ios::binary);
  Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (all.size() < PARAM + 4) return {};
  return Bytes(all.begin() + PARAM, all.begin() + PARAM + 4);
}
bool restart_requested() { return semTake(semPostrun, NO_WAIT) == OK; }

class XcpStore : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER);
    ASSERT_EQ(tool.ask(short_download(tool_addr(seramGetVirtualWorkpageAddr() + PARAM), VALUE)), OK_ANSWER);
  }
  // The answer while other tasks may not settle: waits for it on the socket.
  Bytes ask_live(const Bytes& packet) {
    uint16_t ctr = tool.send(packet);
    for (int i = 0; i < 4000 && xcpHandle.transport->rxCtr.load() != ctr; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 2000; i++) {
      std::vector<Datagram> got = tool.pending();
      if (!got.empty()) return got[0].packet;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }
  // The store went through: the restart is requested one second after the page was stored.
  void expect_stored() {
    settle();
    EXPECT_EQ(stored_param(), VALUE);
    EXPECT_EQ(log_count("xcpStoreCalReqCallback called, result is 0x00000000"), 1);
    ASSERT_EQ(plat_clock_step(sysClkRateGet() - 10), 0);
    EXPECT_FALSE(restart_requested());
    ASSERT_EQ(plat_clock_step(20), 0);
    EXPECT_TRUE(restart_requested());
  }
  Tool tool;
};

TEST_F(XcpStore, WithoutFreezeNothingHappens) {
  EXPECT_EQ(tool.ask(STORE), err(0x22));
  EXPECT_EQ(tool.ask(GET_STATUS), (Bytes{0xFF, 0, 0, 0, 0x34, 0x12})); // the id is taken all the same
  EXPECT_EQ(xcp_no_reconnect_flag.load(), 0);
  EXPECT_NE(memory(PARAM, 4), VALUE);
  EXPECT_EQ(tool.ask({0xF9, 2, 0, 0}), err(0x22)); // only STORE_CAL_REQ
}

TEST_F(XcpStore, APendingStoreIsShownAndRefusesAnotherThenTheUnitRestartsWithTheWorkingPage) {
  ASSERT_EQ(tool.ask(FREEZE), OK_ANSWER);
  g_hold.store(true);
  ASSERT_NE(taskSpawn("t_hog", XCP_TASK_PRIORITY + 5, 0, 0x10000, hog), TASK_ID_ERROR);
  EXPECT_EQ(ask_live(STORE), OK_ANSWER); // answered before anything is stored
  EXPECT_EQ(ask_live(GET_STATUS), (Bytes{0xFF, 0x01, 0, 0, 0x34, 0x12}));
  EXPECT_EQ(ask_live(STORE), err(0x10));
  EXPECT_TRUE(ask_live(CONNECT).empty()); // no reconnect once a store was asked for
  EXPECT_EQ(memory(PARAM, 4), VALUE);    // the working page is the reference page now
  g_hold.store(false);
  expect_stored();
  EXPECT_EQ(tool.ask(GET_STATUS), (Bytes{0xFF, 0, 0, 0, 0x34, 0x12}));
}

struct Failure {
  const char* what;
  void (*inject)();
  Bytes answer;
  const char* log;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }
class XcpStoreFailure : public XcpStore, public ::testing::WithParamInterface<Failure> {};

TEST_P(XcpStoreFailure, LeavesBothPagesTheSessionAndASecondStoreWorking) {
  const Failure& f = GetParam();
  ASSERT_EQ(tool.ask(FREEZE), OK_ANSWER);
  const Bytes before = stored_param();
  f.inject();
  EXPECT_EQ(tool.ask(STORE), f.answer);
  settle();
  EXPECT_EQ(log_count(f.log), 1);
  EXPECT_GE(log_count("no restart; the virtual channels stay stopped until the next start"), 1);
  ASSERT_EQ(plat_clock_step(2 * sysClkRateGet()), 0);
  EXPECT_FALSE(restart_requested());
  EXPECT_EQ(stored_param(), before);
  EXPECT_EQ(memory(PARAM, 4), VALUE);
  EXPECT_EQ(memory(seramGetVirtualWorkpageAddr() + PARAM, 4), VALUE);
  bool media = false;
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock) media |= e.path == 0x2100 && e.type == 0x0142;
  EXPECT_TRUE(media) << "SYSTEM / Media error in the error memory";
  EXPECT_EQ(error_mgr_path_event[XCP_ERR_PATH_SYSTEM].text, std::string("SYSTEM"));
  EXPECT_EQ(error_mgr_type_event[XCP_ERR_TYPE_MEDIA].text, std::string("Media error"));

  EXPECT_EQ(tool.ask(GET_STATUS), (Bytes{0xFF, 0, 0, 0, 0x34, 0x12}));
  EXPECT_EQ(tool.ask(CONNECT), CONNECT_ANSWER);
  EXPECT_EQ(tool.ask(FREEZE), OK_ANSWER);
  EXPECT_EQ(tool.ask(STORE), OK_ANSWER);
  expect_stored();
}

INSTANTIATE_TEST_SUITE_P(
    Both, XcpStoreFailure,
    ::testing::Values(
        Failure{"store call fails", [] { kernel_fail_call(KFX_SYSCALL(42, 0), 1); }, OK_ANSWER,
                "xcpStoreCalReqCallback called, result is 0xffffffff"},
        Failure{"store task refused", [] { task_fail_create("r_seram"); }, err(0x31),
                "xcpStoreCalReq: the store could not be started"}),
    [](const ::testing::TestParamInfo<Failure>& i) { return i.index == 0 ? "StoreCall" : "StoreTask"; });

}  // namespace
