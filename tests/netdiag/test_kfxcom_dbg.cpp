// Network diagnostics: the observed units' variables and the ping, driven tick by tick in stepped time.
#include <gtest/gtest.h>

#include <cstring>

#include "../frame/unit_env.h"
#include "bc2.h"
#include "clock.h"
#include "gw_internal.h"
#include "kfxcom_be.h"
#include "kfxcom_dbg.h"
#include "seram_layout.h"
#include "tsyn.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 3\n"));

constexpr uint8_t OWN = 3;  // always connected to itself, so pings to it are sent

void set(uint8_t& param, uint8_t v) { param = v; }  // the reference page is active

// A bounce as the pinged unit sends it back: timestamp, index, round.
void reply(uint16_t index, uint16_t round, uint16_t length = KFXCOM_PING_PAYLOAD) {
  uint8_t p[8];
  be_put32(p, 0);
  be_put16(p + 4, index);
  be_put16(p + 6, round);
  pingCallBack(p, length);
}

void tick(int n = 1) {
  for (int i = 0; i < n; i++) {
    plat_clock_step(10);
    kfxcom_dbg_10ms();
  }
}

TEST(NetDiag, ObservedUnitsReadTheTransportAndTheGatewayAndPidZeroReadsZero) {
  ASSERT_EQ(AppMan_init(), 1);
  hosts_list[5].version.store(0x0205);
  be_put32(hosts_list[5].record + BC2_OFF_COUNTER, 0x01020304);
  pid_states[5].state = PID_MEAS;
  pid_states[5].requested = 4;
  pid_states[5].running = 3;
  for (int s = 0; s <= GW_ML_STATES; s++) pid_states[5].stats[s] = static_cast<uint16_t>(10 + s);
  gw_delivered_online[5].store(70001);  // shown in 16 bits
  gw_no_data_reports[5].store(9);
  set(KFXCOM_DBG_PID_1, 5);
  set(KFXCOM_DBG_PID_2, 0);
  kfxcom_gw_mlistCnt_2 = 77;  // stale values of an observed PID of 0 are cleared
  kfxcom_remote_ver_2 = 77;
  kfxcom_dbg_bcRemSeqCnt_2 = 77;
  kfxcom_dbg();
  EXPECT_EQ(kfxcom_remote_ver_1, 0x0205);
  EXPECT_EQ(kfxcom_dbg_bcRemSeqCnt_1, 0x01020304u);
  EXPECT_EQ(kfxcom_gw_pid_state_1, PID_MEAS);
  EXPECT_EQ(kfxcom_gw_pid_state_req_1, 4);
  EXPECT_EQ(kfxcom_gw_pid_state_run_1, 3);
  EXPECT_EQ(kfxcom_gw_mlistCnt_1, 10 + GW_ML_STATES);
  EXPECT_EQ(kfxcom_gw_mlistCnt_cfg_1, 10);
  EXPECT_EQ(kfxcom_gw_mlistCnt_meas_1, 10 + GW_ML_MEAS);
  EXPECT_EQ(kfxcom_gw_mlistCnt_mlist_err_1, 10 + GW_ML_ST_ERR);
  EXPECT_EQ(kfxcom_gw_dataCntOnline_1, static_cast<uint16_t>(70001));
  EXPECT_EQ(kfxcom_gw_noDataCnt_1, 9);
  EXPECT_EQ(kfxcom_dbg_cmdState_1, 0) << "no channel record: 0";
  EXPECT_EQ(kfxcom_cmdTxCnt_1, 0);
  EXPECT_EQ(kfxcom_gw_mlistCnt_2, 0);
  EXPECT_EQ(kfxcom_remote_ver_2, 0);
  EXPECT_EQ(kfxcom_dbg_bcRemSeqCnt_2, 0u);
  // A PID beyond the network's reads as none.
  set(KFXCOM_DBG_PID_1, 200);
  kfxcom_dbg();
  EXPECT_EQ(kfxcom_remote_ver_1, 0);
  EXPECT_EQ(kfxcom_gw_mlistCnt_meas_1, 0);
  // The parameters follow the active page.
  auto* work = reinterpret_cast<uint8_t*>(&seram_area.work);
  memcpy(work, &seram_area.ref, SERAM_PAGE_SIZE);
  work[seram_addr::KFXCOM_DBG_PID_1] = 5;
  seramActiveOffset.store(SERAM_WORKPAGE_ADDR);
  kfxcom_dbg();
  seramActiveOffset.store(SERAM_REFPAGE_ADDR);
  EXPECT_EQ(kfxcom_remote_ver_1, 0x0205);
  set(KFXCOM_DBG_PID_1, 0);
}

class Ping : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(AppMan_init(), 1);  // the own PID, to which the unit is always connected
    set(KFXCOM_DBG_PING_PID, 0);
    tick();  // inactive: the next active call starts a clean table
    set(KFXCOM_DBG_PING_PID, OWN);
  }
  void TearDown() override { set(KFXCOM_DBG_PING_PID, 0); }
};

TEST_F(Ping, EveryHundredMillisecondsAnAnswerGivesItsRoundTrip) {
  set(KFXCOM_DBG_PING_FREQ, KFXCOM_PING_EVERY_100MS);
  const uint32_t cnt0 = kfxcom_dbg_ping_cnt;
  tick(25);  // pings at calls 1, 11, 21
  EXPECT_EQ(kfxcom_ping_entry(0).state, KFXCOM_PING_SENT);
  EXPECT_EQ(kfxcom_ping_entry(2).state, KFXCOM_PING_SENT);
  EXPECT_EQ(kfxcom_ping_entry(3).state, KFXCOM_PING_FREE);
  const uint32_t sent0 = kfxcom_ping_entry(0).send_ts;
  EXPECT_EQ(kfxcom_ping_entry(1).send_ts - sent0, 1000u) << "100 ms apart, in 100 us units";
  reply(1, 0);
  EXPECT_EQ(kfxcom_ping_entry(1).state, KFXCOM_PING_ANSWERED);
  EXPECT_EQ(kfxcom_ping_entry(1).rtt, time_getTimestamp() - kfxcom_ping_entry(1).send_ts);
  tick(6);  // the 4th ping: the maximum over entry 0 (open) and entry 1 (answered)
  EXPECT_EQ(kfxcom_dbg_ping_cnt, cnt0 + 1);
  EXPECT_EQ(kfxcom_ping_entry(1).state, KFXCOM_PING_FREE) << "an answered entry is freed by the period";
  EXPECT_EQ(kfxcom_dbg_ping_max, time_getTimestamp() - sent0);
  // Another frequency sends nothing.
  set(KFXCOM_DBG_PING_FREQ, 0);
  tick(30);
  EXPECT_EQ(kfxcom_ping_entry(4).state, KFXCOM_PING_FREE);
}

TEST_F(Ping, UnansweredPingsAreLostWhenTheirEntriesComeRoundAndLateAnswersAreOver) {
  set(KFXCOM_DBG_PING_FREQ, KFXCOM_PING_EVERY_10MS);
  const uint16_t err0 = kfxcom_dbg_ping_error, over0 = kfxcom_dbg_ping_over;
  tick(KFXCOM_PING_ENTRIES);
  EXPECT_EQ(kfxcom_dbg_ping_error, err0) << "nothing lost within the first round";
  reply(7, 0);  // answered in time
  tick(10);     // entries 0..9 come round: 9 of them still open
  EXPECT_EQ(kfxcom_dbg_ping_error, err0 + 9);
  EXPECT_EQ(kfxcom_ping_entry(3).round, 1);
  reply(3, 0);  // the answer of round 0, after its entry was sent again
  tick();
  EXPECT_EQ(kfxcom_dbg_ping_over, over0 + 1);
  EXPECT_EQ(kfxcom_ping_entry(3).state, KFXCOM_PING_SENT) << "a late answer leaves the new ping open";
  EXPECT_LT(kfxcom_dbg_ping_max, KFXCOM_PING_RTT_MAX);
}

TEST_F(Ping, BadRepliesCountAsErrorsAndAnUnconnectedUnitIsNotPinged) {
  set(KFXCOM_DBG_PING_FREQ, KFXCOM_PING_EVERY_10MS);
  tick(2);
  const uint16_t err0 = kfxcom_dbg_ping_error;
  const uint32_t cnt0 = kfxcom_dbg_ping_cnt;
  reply(KFXCOM_PING_ENTRIES, 0);
  reply(0xFFFF, 0);
  reply(0, 0, 7);  // too short to name an entry
  pingCallBack(nullptr, 8);
  tick();
  EXPECT_EQ(kfxcom_dbg_ping_error, err0 + 4);
  EXPECT_EQ(kfxcom_dbg_ping_cnt, cnt0);
  EXPECT_EQ(kfxcom_ping_entry(0).state, KFXCOM_PING_SENT);

  // PID 9 is not connected: the entry gets its timestamp but keeps its state, nothing is sent.
  const uint16_t missing0 = kfxcom_dbg_ping_missing;
  const kfxcom_ping_entry_t before = kfxcom_ping_entry(3);
  set(KFXCOM_DBG_PING_PID, 9);
  tick();
  EXPECT_EQ(kfxcom_ping_entry(3).state, before.state);
  EXPECT_EQ(kfxcom_ping_entry(3).state, KFXCOM_PING_FREE);
  EXPECT_EQ(kfxcom_dbg_ping_missing, missing0 + 1);
  EXPECT_EQ(kfxcom_ping_entry(3).send_ts, time_getTimestamp());
}
}  // namespace
