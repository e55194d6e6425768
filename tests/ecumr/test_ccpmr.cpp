// CCP master against a scripted ECU on the simulated bus in stepped time: sequences per MODE and byte order, bytes-only DAQs, failures, retries, watchdog, start conditions.
#include "ccp_ecu.h"
#include "ccpmr.h"
#include "ccpmr_internal.h"
#include "ecumr_env.h"

using namespace ecutest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new EcuUnit);

struct Ccpmr : ::testing::Test {
  CcpEcu ecu;
  int t = 0;
  bool dtos = true;  // the ECU sends a DAQ cycle every 10 ms

  // One DAQ (row 2, ECU list 5, two ODTs, event 1, prescaler 0x0102) with channels 0..2 of sizes 1, 2, 4.
  void configure(uint8_t mode, uint8_t big_endian) {
    CfgMat_CcpMr_CANINT[0] = 0;
    CfgMat_CcpMr_ACTIVE[0] = 1;
    CfgMat_CcpMr_MODE[0] = mode;
    CfgMat_CcpMr_BIGENDIAN[0] = big_endian;
    CfgMat_CcpMr_STATIONADDRESS[0] = 0x1234;
    CfgMat_CcpMr_STARTDELAY[0] = 0;
    CfgMat_CcpMr_CMD_CANID[0] = 0x600;
    CfgMat_CcpMr_CMDRET_CANID[0] = 0x601;
    CfgMat_CcpMr_DAQ_MRID[2] = 0;
    CfgMat_CcpMr_DAQ_ID[2] = 5;
    CfgMat_CcpMr_DAQ_ODT_NUM[2] = 2;
    CfgMat_CcpMr_DAQ_EVT_CHAN[2] = 1;
    CfgMat_CcpMr_DAQ_EVT_PRESC[2] = 0x0102;
    CfgMat_CcpMr_DAQ_CANID[2] = 0x610;
    const uint8_t sizes[3] = {1, 2, 4};
    const uint32_t addrs[3] = {0x1000, 0x2000, 0xA0B0C0D0};
    for (int c = 0; c < 3; c++) {
      CfgMat_CcpMr_CHAN_SIZE[c] = sizes[c];
      CfgMat_CcpMr_CHAN_DAQ[c] = 2;
      CfgMat_CcpMr_CHAN_ADR[c] = addrs[c];
      CfgMat_CcpMr_CHAN_ADEXTR[c] = static_cast<uint8_t>(c + 7);
    }
    ecu.big_endian = big_endian != 0;
    ecu.set(0x1000, 1, 0x11);
    ecu.set(0x2000, 2, 0x2233);
    ecu.set(0xA0B0C0D0, 4, 0x44556677);
  }
  void start(uint8_t mode, uint8_t big_endian = 1) {
    configure(mode, big_endian);
    ASSERT_EQ(ccpmr_ini(), 0);
    ASSERT_EQ(ccpmr_status[0], 3);
  }
  // ms: n milliseconds of the unit's 1 ms receive poll and 10 ms supervision, the ECU answering.
  void ms(int n) {
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(plat_clock_step(1), 0);
      ecu.serve();
      canPoll_1ms();
      if (++t % 10 == 0) {
        ccpmr_10ms();
        if (dtos) ecu.send_dtos();
      }
      ASSERT_EQ(plat_clock_step(0), 0);
    }
  }
  uint32_t slot(int c) { return ccpmr_measdata[c].load(); }
};

constexpr uint8_t CONNECT = 0x01, START_STOP = 0x06, DISCONNECT = 0x07, SET_S = 0x0C, GET_S = 0x0D, SIZE = 0x14,
                  PTR = 0x15, WRITE = 0x16;

// The whole sequence of MODE 15 and its CRO bytes in the ECU's byte order; then values in the slots and a stop.
void full_sequence(Ccpmr& f, uint8_t be) {
  f.start(15, be);
  f.ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  std::vector<uint8_t> want = {CONNECT, SET_S, SIZE, PTR, WRITE, PTR, WRITE, PTR, WRITE, SET_S, START_STOP};
  ASSERT_EQ(f.ecu.commands(), want);
  const auto& L = f.ecu.log;
  EXPECT_EQ(L[0][2], 0x34);  // station address little-endian whatever the ECU's order
  EXPECT_EQ(L[0][3], 0x12);
  EXPECT_EQ(L[1][2], 0x00);
  EXPECT_EQ(L[2][2], 5);  // ECU list
  EXPECT_EQ(f.ecu.lists[5].dto_id, 0x610u) << "DTO identifier in the ECU's order";
  // The 4-byte channel first (element 0 of ODT 0), then the 2-byte one, then the 1-byte one.
  EXPECT_EQ(L[3][3], 0);
  EXPECT_EQ(L[3][4], 0);
  EXPECT_EQ(L[4][2], 4);
  EXPECT_EQ(L[4][3], 9);  // address extension of channel 2
  EXPECT_EQ(f.ecu.lists[5].odts[0][0].addr, 0xA0B0C0D0u) << "address in the ECU's order";
  EXPECT_EQ(L[5][4], 1);
  EXPECT_EQ(L[7][4], 2);
  EXPECT_EQ(L[9][2], 0x02);
  EXPECT_EQ(L[10][2], 1);  // start
  EXPECT_EQ(L[10][4], 0);  // last ODT
  EXPECT_EQ(L[10][5], 1);  // event channel
  EXPECT_EQ(f.ecu.lists[5].presc, 0x0102) << "prescaler in the ECU's order";
  for (size_t i = 1; i < L.size(); i++) EXPECT_EQ(static_cast<uint8_t>(L[i][1] - L[i - 1][1]), 1) << "counter";
  f.ms(30);
  EXPECT_EQ(f.slot(0), 0x11u);
  EXPECT_EQ(f.slot(1), 0x2233u);
  EXPECT_EQ(f.slot(2), 0x44556677u);
  f.ecu.set(0x2000, 2, 0xBEEF);
  f.ms(20);
  EXPECT_EQ(f.slot(1), 0xBEEFu);
  // Stopped by the activation flag: DISCONNECT, status 3; its answer changes nothing.
  CfgMat_CcpMr_ACTIVE[0] = 0;
  f.ms(100);
  EXPECT_EQ(ccpmr_status[0], 3);
  EXPECT_EQ(f.ecu.commands().back(), DISCONNECT);
  EXPECT_FALSE(f.ecu.lists[5].running);
  EXPECT_EQ(ccpmr_state(0), 3);
}
TEST_F(Ccpmr, Mode15WithABigEndianEcu) { full_sequence(*this, 1); }
TEST_F(Ccpmr, Mode15WithALittleEndianEcu) { full_sequence(*this, 0); }

TEST_F(Ccpmr, Mode0StartsWithGetDaqSizeAndEndsWithStartStop) {
  start(0);
  ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  EXPECT_EQ(ecu.commands(), (std::vector<uint8_t>{SIZE, PTR, WRITE, PTR, WRITE, PTR, WRITE, START_STOP}));
  ms(5000);
  EXPECT_EQ(ecu.commands().size(), 8u) << "no keep-alive, no watchdog";
  CfgMat_CcpMr_ACTIVE[0] = 0;
  ms(50);
  EXPECT_EQ(ccpmr_status[0], 3);
  EXPECT_EQ(ecu.commands().back(), START_STOP) << "no DISCONNECT without MODE bit 0";
}

TEST_F(Ccpmr, BytesOnlyWritesEachByteOfAChannelAsItsOwnElement) {
  start(0x10);
  ms(60);
  ASSERT_EQ(ccpmr_status[0], 5);
  // 4 + 2 + 1 bytes: seven SET_DAQ_PTR/WRITE_DAQ pairs of size 1, element numbers 0..6.
  std::vector<uint8_t> want = {SIZE};
  for (int i = 0; i < 7; i++) want.insert(want.end(), {PTR, WRITE});
  want.push_back(START_STOP);
  ASSERT_EQ(ecu.commands(), want);
  for (int i = 0; i < 4; i++) {
    const auto& ptr = ecu.log[1 + 2 * i];
    const auto& wr = ecu.log[2 + 2 * i];
    EXPECT_EQ(ptr[4], i);
    EXPECT_EQ(wr[2], 1);
    EXPECT_EQ(ecu.get32(&wr[4]), 0xA0B0C0D0u + i);
  }
  ms(30);
  EXPECT_EQ(slot(2), 0x44556677u);
  EXPECT_EQ(slot(1), 0x2233u);
}

TEST_F(Ccpmr, AnEcuWithFewerOdtsGivesTheSmallerCountAndItsFirstPid) {
  CfgMat_CcpMr_DAQ_ODT_NUM[2] = 3;
  ecu.odt_count[5] = 1;
  ecu.first_pid[5] = 0x40;
  configure(0, 1);
  CfgMat_CcpMr_DAQ_ODT_NUM[2] = 3;
  ASSERT_EQ(ccpmr_ini(), 0);
  ms(40);
  EXPECT_EQ(log_count("CCPMR: number of ODT differ"), 1);
  EXPECT_EQ(ccpmr_store::inst[0].daqs[0].odt_num, 1);
  EXPECT_EQ(ccpmr_store::inst[0].daqs[0].first_pid.load(), 0x40);
  ASSERT_EQ(ccpmr_status[0], 5);
  ms(30);
  EXPECT_EQ(slot(2), 0x44556677u);
}

// DTOs with PIDs outside the DAQ's range change no slot and do not feed the watchdog: a stop 1 s
// after the last good one, then the next start.
TEST_F(Ccpmr, ForeignPidsAreIgnoredAndTheWatchdogRestartsASilentStream) {
  start(15);
  ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  ms(30);
  ASSERT_EQ(slot(1), 0x2233u);
  dtos = false;
  ecu.set(0x2000, 2, 0x5555);
  for (int i = 0; i < 120; i++) {
    ecu.send_dtos(1);  // PID 0x11: beyond the one used ODT
    ms(10);
  }
  EXPECT_EQ(slot(1), 0x2233u);
  size_t disconnects = 0;
  for (const auto& c : ecu.log) disconnects += c[0] == DISCONNECT;
  EXPECT_EQ(disconnects, 1u) << "stopped by the watchdog";
  dtos = true;
  ms(100);
  EXPECT_EQ(ccpmr_status[0], 5) << "started again";
  EXPECT_EQ(slot(1), 0x5555u);
}

// Keep-alive GET_S_STATUS every 2 s while running (MODE bit 2).
TEST_F(Ccpmr, KeepAliveAskesTheStatusEveryTwoSeconds) {
  start(15);
  ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  size_t before = ecu.log.size();
  ms(6000);
  size_t checks = 0;
  for (size_t i = before; i < ecu.log.size(); i++) checks += ecu.log[i][0] == GET_S;
  EXPECT_EQ(checks, 3u);
  EXPECT_EQ(ccpmr_status[0], 5);
}

// Failures: silence, negative codes, a wrong counter, short answers, event messages in place of
// answers; three in a row give status 6, then 0 after 1 s, then a new start.
TEST_F(Ccpmr, ThreeFailuresInARowGiveTheErrorStateAndARestartAfterASecond) {
  struct Fault {
    const char* name;
    void (*set)(CcpEcu&);
  } faults[] = {
      {"silent", [](CcpEcu& e) { e.silent = -1; }},
      {"negative", [](CcpEcu& e) { e.return_code = 0x33; }},
      {"wrong counter", [](CcpEcu& e) { e.wrong_ctr = true; }},
      {"short", [](CcpEcu& e) { e.short_answer = true; }},
      {"events", [](CcpEcu& e) { e.event_instead = true; }},
  };
  start(15);
  ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    CfgMat_CcpMr_ACTIVE[0] = 0;
    ms(100);
    ASSERT_EQ(ccpmr_status[0], 3);
    ecu = CcpEcu{};
    configure(15, 1);
    f.set(ecu);
    CfgMat_CcpMr_ACTIVE[0] = 1;
    bool seen6 = false;
    for (int i = 0; i < 100 && !seen6; i++) {
      ms(10);
      seen6 = ccpmr_status[0] == 6;
    }
    ASSERT_TRUE(seen6) << "no stall in status 4";
    auto cmds = ecu.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CONNECT), 3) << "three tries";
    ecu = CcpEcu{};
    configure(15, 1);
    ms(900);
    EXPECT_EQ(ccpmr_status[0], 6) << "a second in the error state";
    ms(200);
    EXPECT_EQ(ccpmr_status[0], 5) << "measured again once the ECU answers";
  }
}

// One lost answer now and then does not add up: the count is of failures in a row.
TEST_F(Ccpmr, IsolatedLostAnswersDoNotAddUp) {
  start(15);
  ms(40);
  ASSERT_EQ(ccpmr_status[0], 5);
  for (int i = 0; i < 4; i++) {
    ecu.silent = 1;  // the next keep-alive goes unanswered
    ms(4000);
  }
  auto cmds = ecu.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CONNECT), 5) << "each loss restarts once";
  EXPECT_EQ(ccpmr_status[0], 5);
}

// Start conditions: AND, OR, XOR, the first one alone, one valid alone; none valid: measured.
TEST_F(Ccpmr, StartConditionsCombineByTheirOperator) {
  configure(0, 1);
  CfgMat_CcpMr_Cond1_Val[0] = 10;
  CfgMat_CcpMr_Cond1_Op[0] = 2;  // value > 10
  CfgMat_CcpMr_Cond2_Val[0] = 5;
  CfgMat_CcpMr_Cond2_Op[0] = 0;  // value < 5
  ASSERT_EQ(ccpmr_ini(), 0);
  ms(1100);  // past the first second
  ecumr_cond_t* c = ccpmr_store::conds[0];
  struct Case {
    uint8_t comb;
    int v1, v2;  // -1: no valid value
    bool measured;
  } cases[] = {
      {0, 11, 4, true}, {0, 11, 6, false}, {1, 9, 4, true},  {1, 9, 6, false}, {2, 11, 6, true},
      {2, 11, 4, false}, {7, 11, 6, true}, {7, 9, 4, false}, {0, -1, 4, true}, {0, 9, -1, false},
      {0, -1, -1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.comb) << " " << k.v1 << " " << k.v2);
    CfgMat_CcpMr_CondComb_Op[0] = k.comb;
    for (int j = 0; j < 2; j++) {
      int v = j == 0 ? k.v1 : k.v2;
      c[j].configured = 1;
      c[j].width = 4;
      c[j].value.store(static_cast<uint32_t>(v));
      c[j].valid.store(v >= 0);
    }
    ms(60);
    EXPECT_EQ(ccpmr_status[0] == 5, k.measured);
  }
}

// A slow ECU: measured while it answers within the 35 ms, not beyond; a late answer gives no value.
TEST_F(Ccpmr, ASlowEcuIsMeasuredWithinTheTimeOutAndNeverFromALateAnswer) {
  CfgMat_CcpMr_CHAN_DEFAULT[1] = 0x0BAD;
  configure(15, 1);
  ecu.delay_ms = 20;
  ASSERT_EQ(ccpmr_ini(), 0);
  ms(600);
  EXPECT_EQ(ccpmr_status[0], 5) << "answers 20 ms late are in time";
  ms(30);
  EXPECT_EQ(slot(1), 0x2233u);
  CfgMat_CcpMr_ACTIVE[0] = 0;
  ms(200);
  ASSERT_EQ(ccpmr_status[0], 3);
  ccpmr_measdata[1].store(0x0BAD);
  ecu.delay_ms = 50;
  CfgMat_CcpMr_ACTIVE[0] = 1;
  bool running = false;
  for (int i = 0; i < 300; i++) {
    ms(10);
    running |= ccpmr_status[0] == 5;
  }
  EXPECT_FALSE(running) << "answers 50 ms late are failures";
  EXPECT_EQ(slot(1), 0x0BADu) << "no value from a late answer";
  EXPECT_GE(log_count("CCPMR: got negative response"), 1) << "a late answer meets the next command";
}

} // namespace
