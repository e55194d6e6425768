// Time service: master distribution and export, master selection, multiple masters, taking the master's date, user time, measurement time.
#include <cstdio>
#include <string>

#include "crc.h"
#include "gw_env.h"
#include "timeserv.h"
#include "tsyn_model.h"

using namespace gwtest;

namespace {
// Drives the time service as master or slave, through delivered commands and stepped clocks, and
// checks its qualifier, master choice, system and hardware clock writes and outgoing messages.
// dist builds the 0x0600 distribution with a date relative to the current clock, and set_sync
// tells the model what state the synchronisation core reports. Apart from the measurement time
// test, each test first calls timeserv_init, whose second argument makes the unit master (1) or
// slave (0), and then opens the gate before delivering. Within a test the steps build on each
// other, since qualifier, master and counters carry over from one message to the next.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

constexpr uint32_t ID_A = 0xA0A0A0A0, ID_B = 0xB0B0B0B0;

date_kfx_t clock_plus(int64_t seconds) {
  timespec now{};
  EXPECT_EQ(plat_clock_gettime(CLOCK_REALTIME, &now), 0);
  now.tv_sec += seconds;
  date_kfx_t d{};
  EXPECT_EQ(conv_time_to_date(&now, &d), 1);
  return d;
}

// Whole seconds only, so a difference of two readings can be off by one.
int64_t clock_s() {
  timespec now{};
  EXPECT_EQ(plat_clock_gettime(CLOCK_REALTIME, &now), 0);
  return now.tv_sec;
}

// A 0x0600 from src; len cuts the payload (32 is whole).
ci_msg_t dist(uint16_t src, uint32_t q, uint32_t id = ID_A, int64_t ahead_s = 0, uint16_t len = 32,
              uint32_t next_gap = 0x12340000) {
  // Payload layout: next gap at 0, seven 16-bit date fields from 4 to 17, two zero bytes,
  // qualifier at 20, master identity at 24 and one more word at 28. A len of 24 thus ends right
  // after the qualifier and drops the identity.
  std::vector<uint8_t> p(32, 0);
  // The date is worked out when the message is built, so ahead_s is the lead over the clock at
  // that moment.
  date_kfx_t d = clock_plus(ahead_s);
  put32(p, 0, next_gap);
  const uint16_t f[7] = {d.YEAR, d.MONTH, d.DAY, d.HOUR, d.MINUTE, d.SECOND, d.MILLISECOND};
  for (int i = 0; i < 7; i++) put16(p, 4 + 2 * i, f[i]);
  put32(p, 20, q);
  put32(p, 24, id);
  put32(p, 28, 77);
  p.resize(len);
  return msg(0x0600, p, src);
}

void set_sync(uint8_t state, bool external = false) {
  TsynSignal s;
  s.state = state;
  s.external = external;
  tsyn_model_set_signal(s);
}

// Returns 0 when the service has no master to report, so 0 cannot serve as a test identity.
uint32_t master_id() {
  uint32_t id = 0, boot = 0;
  return timeserv_getMasterIds(&id, &boot) == 1 ? id : 0;
}

// Blocks until the decoder writes a line. End of file gives an empty string, which fails the
// caller's comparison.
std::string read_line(FILE* f) {
  char buf[256] = {};
  return fgets(buf, sizeof buf, f) != nullptr ? std::string(buf) : std::string();
}

TEST(TimeServ, MasterDistributesAndExportsItsTimeOncePerPeriod) {
  ASSERT_EQ(timeserv_init(1, 1), 1);
  EXPECT_TRUE(timeserv_isMaster());
  EXPECT_EQ(timeserv_getQualifier(), 1u); // the clock says 2024
  open_gate();
  // The independent decoder joins the group on the unit's interface before the period ends.
  FILE* py = popen("/usr/bin/python3 '" LOGGER_SOURCE_DIR "/tests/gateway/export_decode.py' 127.0.0.7 2>&1", "r");
  ASSERT_NE(py, nullptr);
  // Waiting for this line makes sure the decoder listens before the clock is stepped; otherwise
  // the single export could pass unseen.
  ASSERT_EQ(read_line(py), "ready\n");
  (void)sent(0);
  ASSERT_EQ(plat_clock_step(1000), 0);
  std::vector<ci_msg_t> d = sent(0x0600);
  ASSERT_EQ(d.size(), 1u) << "one distribution per synchronisation period";
  const ci_msg_t& m = d[0];
  EXPECT_EQ(ci_src(m), OWN);
  EXPECT_EQ(ci_dst(m), PID_BROADCAST);
  EXPECT_EQ(ci_length(m), 32);
  const uint8_t rom[8] = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // The master's identity is the CRC-32 of the eight ROM bytes. It stands at byte 44, which is 20
  // header bytes plus payload offset 24.
  EXPECT_EQ(be_get32(m.bytes + 44), crc32_bsd(rom, sizeof rom));
  EXPECT_EQ(be_get32(m.bytes + 48), 4660u);
  EXPECT_EQ(be_get32(m.bytes + 40), 1u);
  EXPECT_EQ(be_get16(m.bytes + 24), 2024);
  EXPECT_EQ(be_get16(m.bytes + 38), 0);
  char want[160];
  // The expected line is built from the distributed message, so the exported date and gap must
  // agree with what the other units were told.
  std::snprintf(want, sizeof want, "mark=1 next_gap=%u date=%04u-%02u-%02u %02u:%02u:%02u\n", be_get32(m.bytes + 20),
                be_get16(m.bytes + 24), be_get16(m.bytes + 26), be_get16(m.bytes + 28), be_get16(m.bytes + 30),
                be_get16(m.bytes + 32), be_get16(m.bytes + 34));
  EXPECT_EQ(read_line(py), want);
  // pclose waits for the decoder and returns its exit status, so an error after the printed line
  // also fails the test.
  EXPECT_EQ(pclose(py), 0);
  EXPECT_EQ(be_get32(m.bytes + 20) % TSYN_MODEL_PERIOD, 0u);
  EXPECT_EQ(tsyn_model_next_gap_written(), be_get32(m.bytes + 20)) << "the own copy reaches the core";
}

TEST(TimeServ, MultipleMastersAreReportedOnceAfterMoreThanTenForeignMessagesNetOfOwnOnes) {
  ASSERT_EQ(timeserv_init(1, 1), 1);
  open_gate();
  // A foreign message adds 2 and an own one takes off 1: ten foreign give 20, the own one 19, and
  // the next foreign one 21, the first value above 20.
  for (int i = 0; i < 10; i++) deliver(dist(PEER, 1), PEER);
  deliver(dist(OWN, 1), OWN); // 20 - 1
  EXPECT_EQ(log_count("multiple time masters detected"), 0);
  EXPECT_EQ(sync_error(), 0);
  deliver(dist(PEER, 1), PEER); // 21
  EXPECT_EQ(log_count("timeserv_distributeTime_cmd: multiple time masters detected"), 1);
  uint8_t flags = 0;
  EXPECT_EQ(sync_error(&flags), 0x0131) << "SYNC / Multiple time master";
  EXPECT_EQ(flags & (ERROR_MGR_ACTIVE | ERROR_MGR_MIL), ERROR_MGR_ACTIVE | ERROR_MGR_MIL);
  // 15 own and 15 foreign messages raise the balance by another 15, and still no second report may
  // appear.
  for (int i = 0; i < 30; i++) deliver(dist(i % 2 ? PEER : OWN, 1), i % 2 ? PEER : OWN);
  EXPECT_EQ(log_count("multiple time masters detected"), 1);
}

TEST(TimeServ, SlaveChangesMasterOnlyAfterTenConsecutiveMessagesOfTheNewOne) {
  ASSERT_EQ(timeserv_init(1, 0), 1);
  EXPECT_FALSE(timeserv_isMaster());
  open_gate();
  // The gap at offset 0 reaches the core even though the message is too short to name a master.
  deliver(dist(PEER, 1, ID_A, 0, 24), PEER);
  EXPECT_EQ(master_id(), 0u) << "a 24-byte payload carries no identity";
  EXPECT_EQ(tsyn_model_next_gap_written(), 0x12340000u);
  // With no master known yet, the first identity is accepted at once; the count of ten applies
  // only to replacing one.
  deliver(dist(PEER, 1, ID_A), PEER);
  EXPECT_EQ(master_id(), ID_A);
  for (int i = 0; i < 5; i++) deliver(dist(OTHER, 1, ID_B), OTHER);
  deliver(dist(PEER, 1, ID_A), PEER); // restarts the count, for A
  // Nine in a row are not enough, although ID_B has sent 14 by now: the single message from A
  // wiped out the first five.
  for (int i = 0; i < 9; i++) deliver(dist(OTHER, 1, ID_B), OTHER);
  EXPECT_EQ(master_id(), ID_A);
  deliver(dist(OTHER, 1, ID_B), OTHER);
  EXPECT_EQ(master_id(), ID_B);
  // B starts two runs, but the attempt is expected in the log just once. Both lines name the
  // sender's PID, not its identity.
  EXPECT_EQ(log_count("timeserv_distributeTime_cmd: trying to change time master PID to 0x0A"), 1);
  EXPECT_EQ(log_count("timeserv_distributeTime_cmd: changing time master to PID 0x0A"), 1);
}

TEST(TimeServ, TimeCommandsFromASenderThatDoesNotMatchItsChannelAreIgnored) {
  ASSERT_EQ(timeserv_init(1, 0), 1);
  open_gate();
  // Claims PEER but arrives from OTHER, so neither the master nor the gap in the core may change.
  deliver(dist(PEER, 1, ID_A, 0, 32, 0x5550000), OTHER);
  EXPECT_EQ(master_id(), 0u);
  EXPECT_EQ(tsyn_model_next_gap_written(), 0u);
  std::vector<uint8_t> p;
  put16(p, 0, 2030);
  put16(p, 2, 1);
  put16(p, 4, 1);
  put32(p, 16, 9);
  deliver(msg(0x0602, p, OWN), PEER); // claims to be this unit
  // The refused message offered qualifier 9; staying at 1 shows that nothing of it was used.
  EXPECT_EQ(timeserv_getQualifier(), 1u);
  EXPECT_EQ(log_count("does not match its channel, ignored"), 2);
}

TEST(TimeServ, InFullSyncTheMastersDateIsTakenOnceAndThenOnlyFromABetterClock) {
  ASSERT_EQ(timeserv_init(1, 0), 1);
  open_gate();
  set_sync(3);
  struct Step {
    const char* what;
    uint8_t state;
    uint32_t q;
    int64_t ahead_s;
    bool clock_moves; // the system clock ends near the message's time
    uint32_t q_after;
    const char* log;
  };
  // The rows must run in this order, as each starts from the qualifier the previous one left: 1,
  // then 3, 3, 4, 5, 5, 5. The row without sync is what makes the last one count as a first
  // message again, so a worse clock that is behind may still set the system time.
  const Step steps[] = {
      {"first message after sync: equal-or-better clock ahead is taken", 3, 3, 3600, true, 3,
       "Sync on timemaster systemtime: "},
      {"not better: ignored", 3, 3, 7200, false, 3, nullptr},
      {"better but behind: qualifier only", 3, 4, -600, false, 4, nullptr},
      {"better and ahead: rtc written", 3, 5, 1800, true, 5, "update rtc on better qualifier: "},
      {"sync lost: nothing", 1, 9, 900, false, 5, nullptr},
      {"regained, worse clock: system time only", 3, 2, -60, true, 5, "Sync on timemaster systemtime w/o RTC update: "},
  };
  int rtc_writes = kernel_count("rtc set to");
  for (const Step& s : steps) {
    set_sync(s.state);
    int64_t before = clock_s();
    int before_log = s.log ? log_count(s.log) : 0;
    deliver(dist(PEER, s.q, ID_A, s.ahead_s), PEER);
    int64_t moved = clock_s() - before;
    // One second of tolerance covers the cut to whole seconds and the time the step takes.
    EXPECT_NEAR(moved, s.clock_moves ? s.ahead_s : 0, 1) << s.what;
    EXPECT_EQ(timeserv_getQualifier(), s.q_after) << s.what;
    if (s.log) {
      EXPECT_EQ(log_count(s.log), before_log + 1) << s.what;
    }
  }
  // Only the first and the fourth row write the hardware clock; the last one moves the system time
  // alone.
  EXPECT_EQ(kernel_count("rtc set to"), rtc_writes + 2);
}

TEST(TimeServ, UserTimeSetsQualifierFiveAndTheMasterTakesOnlyABetterSuggestion) {
  ASSERT_EQ(timeserv_init(1, 1), 1);
  open_gate();
  // Each argument packs two fields, the earlier one in the low 16 bits: 2031 and month 3, day 4
  // and hour 5, minute 6 and second 7, then 8 ms. That gives 2031-03-04 05:06:07.008.
  timeserv_newSystemTime(2031u | 3u << 16, 4u | 5u << 16, 6u | 7u << 16, 8u);
  settle();
  std::vector<ci_msg_t> s = sent(0x0602);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(ci_length(s[0]), 20);
  EXPECT_EQ(be_get32(s[0].bytes + 36), 5u);
  EXPECT_EQ(kernel_count("rtc set to 2031-03-04 05:06:07.008"), 1);
  EXPECT_EQ(timeserv_getQualifier(), 5u);

  auto suggestion = [](uint32_t q, uint16_t year) {
    std::vector<uint8_t> p(40, 0);
    put16(p, 0, year);
    put16(p, 2, 1);
    put16(p, 4, 2);
    put32(p, 16, q);
    return msg(0x0603, p, PEER);
  };
  // 4 is below the 5 that the user's time has just set, so the date of 2040 is dropped; the 6 that
  // follows is taken together with its date.
  deliver(suggestion(4, 2040), PEER);
  EXPECT_EQ(timeserv_getQualifier(), 5u);
  deliver(suggestion(6, 2041), PEER);
  EXPECT_EQ(timeserv_getQualifier(), 6u);
  EXPECT_EQ(kernel_count("rtc set to 2041-01-02"), 1);

  // The 14 bytes end after the milliseconds, so this message carries no qualifier either.
  std::vector<uint8_t> bad(14, 0); // day 0 does not convert
  put16(bad, 0, 2032);
  put16(bad, 2, 1);
  deliver(msg(0x0602, bad, PEER), PEER);
  EXPECT_EQ(timeserv_getQualifier(), 6u);
  EXPECT_EQ(log_count("timeserv_setTime: Illegal date values, RTC not set!"), 1);
}

TEST(TimeServ, SlaveWithTheBetterClockSuggestsItsTime) {
  ASSERT_EQ(timeserv_init(1, 0), 1);
  open_gate();
  std::vector<uint8_t> p(20, 0);
  put16(p, 0, 2030);
  put16(p, 2, 6);
  put16(p, 4, 7);
  put16(p, 6, 8);
  put16(p, 8, 9);
  put16(p, 10, 10);
  put16(p, 12, 321);
  put32(p, 16, 5);
  // Gives the slave qualifier 5, so that the master's distribution with 2 is the worse clock and
  // provokes the 0x0603.
  deliver(msg(0x0602, p, PEER), PEER);
  (void)sent(0);
  deliver(dist(PEER, 2), PEER);
  std::vector<ci_msg_t> s = sent(0x0603);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(ci_length(s[0]), 40);
  EXPECT_EQ(be_get16(s[0].bytes + 20), 2030);
  EXPECT_EQ(be_get32(s[0].bytes + 36), 5u);
  // The tail repeats date fields in the other byte order: minute 9 sits in tail[0], where a
  // big-endian word would have it in tail[3].
  const uint8_t* tail = s[0].bytes + 40; // minute, hour, ms, second, day as little-endian words
  EXPECT_EQ(tail[0], 9);
  EXPECT_EQ(tail[4], 8);
  EXPECT_EQ(tail[12], 10);
  EXPECT_EQ(tail[16], 7);
  deliver(dist(PEER, 5), PEER);
  EXPECT_TRUE(sent(0x0603).empty()) << "an equal clock is no better";
}

TEST(TimeServ, MeasurementTimeStartsFromTheCoreFollowsItInFullSyncAndCountsOnWithoutIt) {
  set_sync(1); // a unit on its own: no full synchronisation
  tsyn_model_set_timestamp(0x7FFF0000);
  timeserv_MeasTime_ini();
  timeserv_MeasTime_1ms();
  const uint32_t first = time_getTimestamp_reg();
  EXPECT_GE(first, 0x7FFF0000u);
  EXPECT_EQ(timeserv_getMeasTime(), first) << "the first measurement time is the latched timestamp";
  timeserv_MeasTime_1ms();
  // One millisecond is 10 units of measurement time.
  EXPECT_EQ(timeserv_getMeasTime(), first + 10);
  set_sync(3);
  for (int i = 0; i < 5; i++) {
    timeserv_MeasTime_1ms();
    // Compared before the clock is stepped, so the core's register has not moved on since the tick
    // that copied it.
    EXPECT_EQ(timeserv_getMeasTime(), time_getTimestamp_reg());
    ASSERT_EQ(plat_clock_step(1), 0);
  }
  EXPECT_EQ(log_count("timeserv_MeasTime_1ms: Initial sync:"), 1);
  uint32_t last = timeserv_getMeasTime();
  set_sync(1);
  tsyn_model_set_timestamp(900000); // the free-running core jumps; the measurement time does not
  // Without sync the time continues from its last value by 10 per tick, up to last + 200, whatever
  // the core now shows.
  for (uint32_t i = 1; i <= 20; i++) {
    timeserv_MeasTime_1ms();
    EXPECT_EQ(timeserv_getMeasTime(), last + 10 * i);
  }
  set_sync(3, true);
  timeserv_MeasTime_1ms();
  // The comparison with the core comes only after a second tick in external sync, and the two
  // ticks together log the change once.
  timeserv_MeasTime_1ms();
  EXPECT_EQ(timeserv_getMeasTime(), time_getTimestamp_reg());
  EXPECT_EQ(log_count("timeserv_MeasTime_1ms: External sync:"), 1);
}

} // namespace
