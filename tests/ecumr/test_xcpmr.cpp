// XCP master against a scripted ECU on UDP (loopback) and on the simulated CAN bus in stepped time: sequences, DTO identification, time stamps and clock, failures with SYNCH, foreign and runt datagrams.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ecumr_env.h"
#include "tsyn.h"
#include "xcp_ecu.h"
#include "xcpmr.h"
#include "xcpmr_internal.h"

using namespace ecutest;

uint32_t XcpEcu::ecu_time() const {
  return static_cast<uint32_t>(static_cast<int64_t>(time_getTimestamp()) * 100 + clock_offset_us);
}

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new EcuUnit);

// Waits (real time, at most limit_ms) until counter() reaches want; → whether it did.
template <class F>
bool wait_for(F counter, uint32_t want, int limit_ms = 1000) {
  for (int i = 0; i < limit_ms && counter() < want; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return counter() >= want;
}

struct Xcpmr : ::testing::Test {
  XcpEcu ecu;
  int t = 0;
  bool dtos = true;

  // Instance 0 with two DAQs (rows 4 and 6; row 5 of no channel lies between) and channels 0..3
  // of sizes 4, 2, 1, 4 (0..2 in row 4, 3 in row 6).
  void configure(bool can, uint8_t big_endian = 0) {
    CfgMat_XcpMr_ACTIVE[0] = 1;
    CfgMat_XcpMr_TransportLayer[0] = can ? 1 : 0;
    CfgMat_XcpMr_CANINTF[0] = 0;
    CfgMat_XcpMr_CMD_CANID[0] = 0x700;
    CfgMat_XcpMr_CMDRET_CANID[0] = 0x701;
    CfgMat_XcpMr_UDP_ADDRESS[0] = 0x7F000001;
    CfgMat_XcpMr_BIGENDIAN[0] = big_endian;
    CfgMat_XcpMr_STARTDELAY[0] = 0;
    CfgMat_XcpMr_TIMESTAMP_SIZE[0] = 4;
    CfgMat_XcpMr_TIMESTAMP_RESOLUTION[0] = 3;  // 1 us
    CfgMat_XcpMr_TIMESTAMP_TICKS[0] = 1;
    for (uint8_t row : {4, 5, 6}) {
      CfgMat_XcpMr_DAQ_MRID[row] = 0;
      CfgMat_XcpMr_DAQ_ODT_NUM[row] = 2;
      CfgMat_XcpMr_DAQ_EVT_CHAN[row] = row;
      CfgMat_XcpMr_DAQ_EVT_PRESC[row] = 1;
      CfgMat_XcpMr_DAQ_CANID[row] = 0x710u + row;
    }
    const uint8_t sizes[4] = {4, 2, 1, 4}, rows[4] = {4, 4, 4, 6};
    for (int c = 0; c < 4; c++) {
      CfgMat_XcpMr_CHAN_SIZE[c] = sizes[c];
      CfgMat_XcpMr_CHAN_DAQ[c] = rows[c];
      CfgMat_XcpMr_CHAN_ADR[c] = 0x1000u * (c + 1);
    }
    ecu.on_can = can;
    ecu.big_endian = big_endian != 0;
    if (!can) {
      ecu.open_udp();
      CfgMat_XcpMr_UDP_PORT[0] = ecu.port;
    }
    ecu.set(0x1000, 4, 0x11223344);
    ecu.set(0x2000, 2, 0x5566);
    ecu.set(0x3000, 1, 0x77);
    ecu.set(0x4000, 4, 0x8899AABB);
  }
  void start(bool can, uint8_t big_endian = 0) {
    configure(can, big_endian);
    ASSERT_EQ(xcpmr_ini(), 0);
    ASSERT_EQ(xcpmr_status[0], 3);
  }
  // deliver: packets from the ECU, waited for until the master's receive side has taken them.
  void deliver(const std::vector<std::vector<uint8_t>>& packets, uint32_t can_id = 0) {
    uint32_t f0 = xcpmr_frames(0), d0 = xcpmr_dtos(0);
    ecu.send_packets(packets, can_id);
    if (ecu.on_can) canPoll_1ms();
    uint32_t cto = 0, dto = 0;
    for (const auto& p : packets) (p[0] >= 0xFC ? cto : dto)++;
    ASSERT_TRUE(wait_for([] { return xcpmr_frames(0); }, f0 + cto, 10000));
    // DTOs the master ignores are not counted: a short wait only.
    if (dto) (void)wait_for([] { return xcpmr_dtos(0); }, d0 + dto, 30);
    ASSERT_EQ(plat_clock_step(0), 0);
  }
  void ms(int n) {
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(plat_clock_step(1), 0);
      uint32_t f0 = xcpmr_frames(0), sent0 = ecu.ctos_sent;
      (void)ecu.serve();
      if (ecu.on_can) canPoll_1ms();
      // Every packet the ECU sent is taken before time goes on, however loaded the host.
      ASSERT_TRUE(wait_for([] { return xcpmr_frames(0); }, f0 + (ecu.ctos_sent - sent0), 10000));
      ASSERT_EQ(plat_clock_step(0), 0);
      if (++t % 10 == 0) {
        xcpmr_10ms();
        if (dtos) cycle();
      }
    }
  }
  void cycle() {
    auto d = ecu.dtos();
    if (d.empty()) return;
    if (ecu.on_can) {
      for (size_t n = 0, k = 0; n < ecu.lists.size(); n++)
        for (size_t o = 0; ecu.lists[n].running && o < ecu.lists[n].odts.size(); o++, k++)
          deliver({d[k]}, 0x710u + (n == 0 ? 4 : 6));
    } else {
      deliver(d);
    }
  }
  uint32_t slot(int c) { return xcpmr_measdata[c].load(); }
};

constexpr uint8_t CONNECT = 0xFF, DISCONNECT = 0xFE, GET_STATUS = 0xFD, SYNCH = 0xFC, PROC_INFO = 0xDA, FREE = 0xD6,
                  ALLOC_DAQ = 0xD5, ALLOC_ODT = 0xD4, ALLOC_ENTRY = 0xD3, PTR = 0xE2, WRITE = 0xE1, MODE = 0xE0,
                  SELECT = 0xDE, SYNCH_START = 0xDD, CLOCK = 0xDC;

TEST_F(Xcpmr, OnUdpTheWholeSequenceRunsAndTheValuesArrive) {
  start(false);
  ms(200); // DISCONNECT first, whose answer is not waited for
  ASSERT_EQ(xcpmr_status[0], 5);
  std::vector<uint8_t> want = {DISCONNECT, CONNECT, GET_STATUS, PROC_INFO, FREE, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT,
                               ALLOC_ENTRY, ALLOC_ENTRY, PTR, WRITE, WRITE, WRITE, PTR, WRITE, MODE, MODE, SELECT,
                               SELECT, CLOCK, SYNCH_START};
  ASSERT_EQ(ecu.commands(), want);
  // Two lists allocated: the DAQ without channels takes no list number.
  ASSERT_EQ(ecu.lists.size(), 2u);
  EXPECT_EQ(ecu.lists[0].odts.size(), 1u);
  EXPECT_EQ(ecu.lists[0].odts[0].size(), 3u);
  EXPECT_EQ(ecu.lists[1].odts[0][0].addr, 0x4000u);
  EXPECT_EQ(ecu.lists[0].mode, 0x10) << "time stamps on UDP";
  EXPECT_EQ(ecu.lists[1].evt, 6);
  ms(30);
  EXPECT_EQ(slot(0), 0x11223344u);
  EXPECT_EQ(slot(1), 0x5566u);
  EXPECT_EQ(slot(2), 0x77u);
  EXPECT_EQ(slot(3), 0x8899AABBu);
  EXPECT_EQ(xcpmr_timestamp[0], 3) << "clocks in step";
  CfgMat_XcpMr_ACTIVE[0] = 0;
  ms(200);
  EXPECT_EQ(xcpmr_status[0], 3);
  EXPECT_EQ(ecu.commands().back(), DISCONNECT);
  EXPECT_EQ(xcpmr_timestamp[0], 0);
}

TEST_F(Xcpmr, OnCanNoProcessorInfoNoClockAndModeZero) {
  start(true, 1);
  ms(250);
  ASSERT_EQ(xcpmr_status[0], 5);
  auto cmds = ecu.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), PROC_INFO), 0);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CLOCK), 0);
  EXPECT_EQ(ecu.lists[0].mode, 0);
  ms(30);
  EXPECT_EQ(slot(0), 0x11223344u);
  EXPECT_EQ(slot(3), 0x8899AABBu);
  // A PID no selection mapped is ignored.
  ecu.set(0x4000, 4, 1);
  uint32_t d0 = xcpmr_dtos(0);
  deliver({{0x30, 0, 0, 0, 9}}, 0x716);
  EXPECT_EQ(xcpmr_dtos(0), d0);
  EXPECT_EQ(slot(3), 0x8899AABBu);
}

// Identification fields 01, 10, 11 (and 00 in the test above), both byte orders.
TEST_F(Xcpmr, EveryIdentificationTypeReachesItsDaqAndOdt) {
  for (uint8_t key : {0x40, 0x80, 0xC0}) {
    SCOPED_TRACE(int(key));
    if (xcpmr_handle[0] == nullptr) {
      ecu.key = key;
      start(false, key == 0x80);
    } else {
      CfgMat_XcpMr_ACTIVE[0] = 0;
      ms(200);
      ecu.key = key;
      CfgMat_XcpMr_ACTIVE[0] = 1;
    }
    ms(250);
    ASSERT_EQ(xcpmr_status[0], 5);
    uint32_t v = 0x01020300u + key;
    ecu.set(0x4000, 4, v);
    ms(20);
    EXPECT_EQ(slot(3), v);
  }
}

TEST_F(Xcpmr, FirstPid250MapsOnlyPids250And251) {
  CfgMat_XcpMr_CHAN_SIZE[5] = 4;  // four 4-byte channels of row 4 in four ODTs on CAN
  configure(true);
  for (int c = 4; c < 7; c++) {
    CfgMat_XcpMr_CHAN_SIZE[c] = 4;
    CfgMat_XcpMr_CHAN_DAQ[c] = 4;
    CfgMat_XcpMr_CHAN_ADR[c] = 0x9000u + 4 * c;
  }
  CfgMat_XcpMr_CHAN_SIZE[1] = CfgMat_XcpMr_CHAN_SIZE[2] = 0;
  CfgMat_XcpMr_DAQ_ODT_NUM[4] = 4;
  ecu.first_pid = 250;
  ASSERT_EQ(xcpmr_ini(), 0);
  dtos = false;
  ms(250);
  ASSERT_EQ(xcpmr_status[0], 5);
  xcpmr_handle_t* h = xcpmr_handle[0];
  EXPECT_EQ(h->pid_map[250].load(), 0u << 8 | 0);
  EXPECT_EQ(h->pid_map[251].load(), 0u << 8 | 1);
  EXPECT_EQ(h->pid_map[249].load(), XCP_PID_NONE << 8);
}

// A clock 2 s off is corrected (state 2, the DAQ stamped near the unit's time); 10 ms off is in step.
TEST_F(Xcpmr, TheClockOffsetCorrectsTheStampsBeyondHalfASecond) {
  struct Case {
    int64_t offset_us;
    uint8_t state;
    int32_t wander;
  } cases[] = {{2000000, 2, -20000}, {10000, 3, -100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset_us);
    ecu.clock_offset_us = k.offset_us;
    if (xcpmr_handle[0] == nullptr) {
      start(false);
    } else {
      CfgMat_XcpMr_ACTIVE[0] = 0;
      ms(200);
      CfgMat_XcpMr_ACTIVE[0] = 1;
    }
    ms(200);
    ASSERT_EQ(xcpmr_status[0], 5);
    EXPECT_EQ(xcpmr_timestamp[0], k.state);
    EXPECT_NEAR(xcpmr_wander[0], k.wander, 2);
    uint32_t now = time_getTimestamp();
    ms(10);
    ecumr_daq_t* d = &xcpmr_store::inst[0].daqs[0];
    EXPECT_NEAR(static_cast<double>(d->cycle_ts), static_cast<double>(now), k.state == 2 ? 200.0 : 300.0);
  }
}

// Error packets are failures; event packets do not end the wait; every failure sends SYNCH and
// takes nothing before its answer; three failures give status 6, 0 after 1 s, then a new start.
TEST_F(Xcpmr, FailuresRetryTheStepAndSynchAfterATimeOut) {
  start(false);
  ecu.error = 0x22;
  ms(300);
  EXPECT_EQ(xcpmr_status[0], 6) << "three ERR answers";
  auto cmds = ecu.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), CONNECT), 3) << "the same step twice again";
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(cmds[2], SYNCH) << "before the step again";
  ecu.error = 0;
  ecu.log.clear();
  ecu.silent = 2;       // DISCONNECT (never waited for) and CONNECT unanswered
  ecu.event_first = true;
  ms(1300);
  EXPECT_EQ(xcpmr_status[0], 5);
  cmds = ecu.commands();
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(cmds[1], CONNECT);
  EXPECT_EQ(cmds[2], SYNCH) << "after the time-out";
  EXPECT_EQ(cmds[3], CONNECT) << "then the same step";
}

// An answer of the set-up that comes late (after the master's time-out, the ECU held up: its SYNCH
// answer too, after a second SYNCH, or past the session's end), twice (the same datagram again), or
// never (the command was carried out), at each step: the DAQ lists the ECU ends with are those of
// an undisturbed start, and the values that arrive afterwards are right.
struct Disturbed {
  XcpEcu::Disturb kind;
  uint32_t ms;
  const char* name;
};
struct XcpmrDisturbed : Xcpmr, ::testing::WithParamInterface<Disturbed> {};

TEST_P(XcpmrDisturbed, NoEntryIsMappedWrongly) {
  struct Step {
    uint8_t cmd;
    int nth;
  } steps[] = {{CONNECT, 1}, {GET_STATUS, 1}, {PROC_INFO, 1}, {FREE, 1},  {ALLOC_DAQ, 1}, {ALLOC_ODT, 2},
               {ALLOC_ENTRY, 1}, {PTR, 2},    {WRITE, 1},     {WRITE, 2}, {WRITE, 4},     {MODE, 1},
               {SELECT, 1},  {SELECT, 2},     {CLOCK, 1},     {SYNCH_START, 1}};
  const Disturbed k = GetParam();
  ecu.lenient_writes = true; // a WRITE_DAQ carried out twice shows as an entry too many
  start(false);
  ms(300);
  ASSERT_EQ(xcpmr_status[0], 5);
  auto layout = [&] {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& l : ecu.lists)
      for (const auto& o : l.odts) {
        out.emplace_back();
        for (const auto& e : o) out.back().push_back(e.addr << 8 | e.size);
      }
    return out;
  };
  const auto want = layout();
  ASSERT_EQ(want.size(), 2u);
  uint32_t n = 0;
  for (const Step& c : steps) {
    SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << int(c.cmd) << std::dec << " #" << c.nth);
    CfgMat_XcpMr_ACTIVE[0] = 0;
    ms(200);
    ASSERT_EQ(xcpmr_status[0], 3);
    ecu.disturb = {k.kind, c.cmd, c.nth, k.ms};
    ecu.disturb_seen = 0;
    n++;
    const uint32_t v[4] = {0x11000000u + n, 0x2200u + n, n, 0x44000000u + n};
    ecu.set(0x1000, 4, v[0]);
    ecu.set(0x2000, 2, v[1]);
    ecu.set(0x3000, 1, v[2]);
    ecu.set(0x4000, 4, v[3]);
    CfgMat_XcpMr_ACTIVE[0] = 1;
    for (int w = 0; w < 400 && !(xcpmr_status[0] == 5 && ecu.held.empty()); w++) ms(10);
    ASSERT_EQ(xcpmr_status[0], 5);
    ASSERT_TRUE(ecu.held.empty());
    ms(30);
    EXPECT_EQ(layout(), want);
    for (int ch = 0; ch < 4; ch++) EXPECT_EQ(slot(ch), v[ch]) << "channel " << ch;
    ecu.disturb.kind = XcpEcu::Disturb::none;
  }
}

void PrintTo(const Disturbed& d, std::ostream* os) { *os << d.name; }
INSTANTIATE_TEST_SUITE_P(AnswersOfTheSetUp, XcpmrDisturbed,
                         ::testing::Values(Disturbed{XcpEcu::Disturb::late, 150, "LateWithinTheSynch"},
                                           Disturbed{XcpEcu::Disturb::late, 300, "LatePastTheSynch"},
                                           Disturbed{XcpEcu::Disturb::late, 1500, "LatePastTheSession"},
                                           Disturbed{XcpEcu::Disturb::twice, 0, "Twice"},
                                           Disturbed{XcpEcu::Disturb::dropped, 0, "Lost"}),
                         [](const ::testing::TestParamInfo<Disturbed>& i) { return std::string(i.param.name); });

// An answer shorter than its command needs is a failure: CONNECT cut to one byte, three times.
TEST_F(Xcpmr, AShortAnswerIsAFailure) {
  start(false);
  ecu.short_answer = true;
  ms(600);
  EXPECT_EQ(xcpmr_status[0], 6);
  EXPECT_GE(log_count("XCPMR: answer of 1 bytes to command 0xFF, 8 expected"), 1);
  auto cmds = ecu.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), GET_STATUS), 0) << "no step past CONNECT";
}

TEST_F(Xcpmr, OnlyDatagramsOfTheEcuAreTakenAndRuntsAreDropped) {
  start(false);
  ms(200); // DISCONNECT first, whose answer is not waited for
  ASSERT_EQ(xcpmr_status[0], 5);
  ms(20);
  ASSERT_EQ(slot(3), 0x8899AABBu);
  // The same DTO from another port of the ECU's host.
  ecu.set(0x4000, 4, 0xDEADBEEF);
  XcpEcu other;
  other.open_udp();
  other.master = ecu.master;
  other.have_master = true;
  auto d = ecu.dtos();
  std::vector<uint8_t> dgram;
  for (const auto& p : d) {
    dgram.insert(dgram.end(), {static_cast<uint8_t>(p.size()), 0, 0, 0});
    dgram.insert(dgram.end(), p.begin(), p.end());
  }
  uint32_t dropped = xcpmr_udp_dropped(0);
  other.send_raw(dgram);
  ASSERT_TRUE(wait_for([] { return xcpmr_udp_dropped(0); }, dropped + 1));
  // A runt: LEN beyond what came, and a LEN of 0.
  ecu.send_raw({8, 0, 0, 0, 1, 2});
  ASSERT_TRUE(wait_for([] { return xcpmr_udp_dropped(0); }, dropped + 2));
  ecu.send_raw({0, 0, 0, 0});
  ASSERT_TRUE(wait_for([] { return xcpmr_udp_dropped(0); }, dropped + 3));
  ASSERT_EQ(plat_clock_step(0), 0);
  EXPECT_EQ(slot(3), 0x8899AABBu) << "nothing written";
  EXPECT_GE(log_count("xcpmr_UdpReceivePacket(): runt header"), 1);
}

TEST_F(Xcpmr, InactiveAndFailedInstancesLeaveTheOthers) {
  configure(false);
  CfgMat_XcpMr_ACTIVE[0] = 0;
  CfgMat_XcpMr_ACTIVE[1] = 1;
  CfgMat_XcpMr_TransportLayer[1] = 0;
  CfgMat_XcpMr_TIMESTAMP_SIZE[1] = 3;
  ASSERT_EQ(xcpmr_ini(), 0);
  EXPECT_EQ(xcpmr_status[1], 7);
  EXPECT_EQ(log_count("xcpmr_handler_ini: instance 1: timestamp size invalid 3"), 1);
  EXPECT_EQ(xcpmr_status[0], 3);
  ms(300);
  EXPECT_EQ(xcpmr_status[0], 3) << "present, not measured";
  EXPECT_EQ(xcpmr_status[1], 7);
  EXPECT_TRUE(ecu.log.empty());
}

} // namespace

namespace {
// Bad data sets: each named; the instance they concern is not started, the others are.
TEST_F(Xcpmr, BadDataSetsAreNamedAndOnlyTheirInstanceIsNotStarted) {
  configure(false);  // instance 0 as in the other cases: fine
  for (uint32_t i : {1u, 2u}) {
    CfgMat_XcpMr_ACTIVE[i] = 1;
    CfgMat_XcpMr_TransportLayer[i] = 1;  // CAN: 7-byte ODTs
    CfgMat_XcpMr_CMD_CANID[i] = 0x720 + 2 * i;
    CfgMat_XcpMr_CMDRET_CANID[i] = 0x721 + 2 * i;
    CfgMat_XcpMr_DAQ_MRID[10 + i] = static_cast<uint8_t>(i);
    CfgMat_XcpMr_DAQ_ODT_NUM[10 + i] = 1;
  }
  CfgMat_XcpMr_CHAN_SIZE[100] = 3;  // instance 1: a size no entry has
  CfgMat_XcpMr_CHAN_DAQ[100] = 11;
  for (uint32_t c = 200; c < 202; c++) {  // instance 2: eight bytes in one 7-byte ODT
    CfgMat_XcpMr_CHAN_SIZE[c] = 4;
    CfgMat_XcpMr_CHAN_DAQ[c] = 12;
  }
  CfgMat_XcpMr_CHAN_SIZE[300] = 2;  // a DAQ row beyond the table
  CfgMat_XcpMr_CHAN_DAQ[300] = 77;
  CfgMat_XcpMr_DAQ_MRID[20] = 9;    // an instance beyond the eight
  ASSERT_EQ(xcpmr_ini(), 0);
  EXPECT_EQ(xcpmr_status[0], 3);
  EXPECT_EQ(xcpmr_status[1], 7);
  EXPECT_EQ(xcpmr_status[2], 7);
  EXPECT_EQ(log_count("XCPMR: channel 100 of DAQ row 11 has size 3, not 1, 2 or 4"), 1);
  EXPECT_EQ(log_count("XCPMR: daq_add_chan: more channels in daq than possible"), 1);
  EXPECT_EQ(log_count("XCPMR: channel 300 names DAQ row 77, beyond the 32 rows: not measured"), 1);
  EXPECT_EQ(log_count("XCPMR: DAQ row 20 names instance 9, beyond the 8 instances: not used"), 1);
  ms(300);
  EXPECT_EQ(xcpmr_status[0], 5) << "the sound instance is measured";
}
} // namespace
