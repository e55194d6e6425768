// Data FIFOs in stepped time: depth and doubling, the hold, dividers under a gating condition,
// latency alignment and pre-fill, duplicates, a full FIFO and the 1 s report, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "appman.h"
#include "fifo_env.h"
#include "meas_fifo_data.h"
#include "led.h"
#include "seram_layout.h"

namespace {

using fifotest::slot;

// Drives the data FIFOs through request, put, get and release on a stepped unit, with clock and
// stamps in 0.1 ms. A slot put in comes out as a record of 4 timestamp bytes followed by the
// channel values, once it has aged past DATADELAY, or without that wait when the caller passes
// hold = false. Gating states come from the condition FIFOs, so both clocks must move together.
// The fixture resets the delay, which some tests change, and releases both kinds of FIFO after
// each test, because the tables outlive a test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n"));

constexpr uint16_t BLK = 11;
constexpr uint8_t COND = 4;

// Starts from zeroed memory, so latencies are 0 unless a test sets them. Channels are 2 bytes
// wide, which makes a two-channel record 4 + 2 x 2 = 8 bytes. A condition of 0 means no gating; n
// stands for condition FIFO n - 1.
std::unique_ptr<fifo_data_request_t> req(uint16_t fifo, uint16_t raster, uint16_t channels, uint16_t true_div = 1,
                                         uint16_t false_div = 1, uint16_t condition = 0) {
  auto r = std::make_unique<fifo_data_request_t>();
  std::memset(r.get(), 0, sizeof *r);
  r->fifo = fifo, r->raster = raster, r->channels = channels, r->true_div = true_div, r->false_div = false_div;
  r->condition = condition, r->pid = 5, r->blk_id = BLK;
  for (int c = 0; c < channels; ++c) r->sizes[c] = 2;
  return r;
}

class DataFifo : public ::testing::Test {
protected:
  void SetUp() override {
    app_pid = 5;
    seram_area.ref.DATADELAY.v = 300;
    meas_fifo_data_init_load_vars();
    fifo_data_time_resync(false);
  }
  void TearDown() override {
    (void)fifo_data_release_all();
    (void)fifo_condition_release_all();
  }
  static void now(uint32_t t) {
    fifo_data_set_curr_ts(t);
    fifo_cond_set_curr_ts(t);
  }
  // Drains every record now due; their timestamps.
  static std::vector<uint32_t> drain(uint32_t fifo, bool hold = true) {
    // Ends at the first result of 0 or less, so a waiting head and an empty FIFO look the same to
    // the caller. Stamps are rebuilt from the record bytes, which checks the output itself.
    std::vector<uint32_t> got;
    uint8_t rec[4096];
    tsyn_timestamp_t ts;
    while (fifo_data_get(fifo, rec, hold, &ts) > 0) got.push_back(uint32_t(rec[0]) << 24 | rec[1] << 16 | rec[2] << 8 | rec[3]);
    return got;
  }
};

TEST_F(DataFifo, DepthFollowsSlotsLatencyAndTheDataDelay) {
  // Latency counts slots, delay is in ms. With a 1 s raster, 32 slots cover 32 s, less than twice
  // the 20 s delay, so the depth goes to 64; at 300 ms the same 32 suffice.
  const struct {
    uint16_t raster, latency;
    uint32_t delay, depth;
    bool doubled;
  } cases[] = {
      {3, 0, 300, 256, false},     // 4 x 64 slots of 10 ms: 2.56 s
      {0, 0, 300, 2048, false},
      {0, 300, 300, 2048, false},  // (300 | 15) x 2 + 2 = 608 stays below 4 x 512
      {0, 2000, 300, 4032, false}, // (2000 | 15) x 2 + 2
      {9, 0, 300, 32, false},      // (0 | 15) x 2 + 2 is above 4 x 2 slots
      {9, 0, 20000, 64, true},     // 32 -> 64: 64 x 10000 >= 400000
      {11, 0, 300, 32, false},
  };
  for (const auto& c : cases) {
    seram_area.ref.DATADELAY.v = c.delay;
    auto r = req(1, c.raster, 3);
    r->latencies[1] = c.latency;
    ASSERT_EQ(fifo_data_request(*r), 0) << c.raster;
    EXPECT_EQ(fifo_data_depth(1), c.depth) << "raster " << c.raster << " latency " << c.latency;
    ASSERT_EQ(fifo_data_release(1), 0);
  }
  EXPECT_EQ(log_count("BLK #11, Fifo #1 was not deep enough for Laptrigger delay (2 x 20000 ms)"), 1);
  EXPECT_EQ(log_count("Old depth: 32 for 32000 ms"), 1);
  EXPECT_EQ(log_count("New depth: 64 for 64000 ms"), 1);
  // A data delay no depth can hold is refused, naming block, raster and delay.
  seram_area.ref.DATADELAY.v = 60000;
  // Twice 60000 ms at 1 ms a slot is 120000 slots, above the limit of 65536.
  EXPECT_EQ(fifo_data_request(*req(2, 0, 3)), MF_ERR_MEM_ALLOC);
  EXPECT_EQ(log_count("fifo_data_request BLK #11 for Fifo #2: Raster R1ms needs more than 65536 slots for "
                      "DATADELAY 60000 ms, refused."), 1);
  EXPECT_EQ(fifo_data_depth(2), 0u);
}

TEST_F(DataFifo, Refusals) {
  ASSERT_EQ(fifo_data_request(*req(499, 3, 2)), 0);
  EXPECT_EQ(fifo_data_request(*req(499, 3, 2)), MF_ERR_FIFO_IN_USE);
  EXPECT_EQ(fifo_data_request(*req(500, 3, 2)), MF_ERR_COND_NUM);
  auto r = req(7, 3, 2);
  r->sizes[1] = 8;
  EXPECT_EQ(fifo_data_request(*r), MF_ERR_TYPE);
  r = req(7, 11, 2);
  // Raster 11 is accepted without latency in the depth test; a latency on it is what gets refused
  // here.
  r->latencies[0] = 1;
  EXPECT_EQ(fifo_data_request(*r), MF_ERR_RASTER);
  EXPECT_EQ(log_count("fifo_data_request BLK #11 for Fifo #7: MF_ERR_RASTER 0xB."), 1);
  EXPECT_EQ(fifo_data_request(*req(7, 13, 2)), MF_ERR_RASTER);
  uint8_t rec[64];
  const auto s = slot(10, {0, 1, 0, 2});
  EXPECT_EQ(fifo_data_put(7, s.data()), MF_ERR_NO_FIFO);
  EXPECT_EQ(log_count("fifo_data_put Fifo #7: MF_ERR_FIFO_INVALID."), 1);
  EXPECT_EQ(fifo_data_put(500, s.data()), MF_ERR_COND_NUM);
  EXPECT_EQ(fifo_data_get(500, rec, true, nullptr), MF_ERR_COND_NUM);
  EXPECT_EQ(fifo_data_get(7, rec, true, nullptr), MF_ERR_NO_FIFO);
  // The missing buffer is reported although the FIFO is also empty; the next call, with a buffer,
  // gets MF_ERR_NOTHING.
  EXPECT_EQ(fifo_data_get(499, nullptr, true, nullptr), MF_ERR_NO_BUFFER);
  EXPECT_EQ(fifo_data_get(499, rec, true, nullptr), MF_ERR_NOTHING);
  EXPECT_EQ(fifo_data_release(7), MF_ERR_RELEASE);
  EXPECT_EQ(fifo_data_release(500), MF_ERR_COND_NUM);
}

TEST_F(DataFifo, HoldsRecordsForTheDataDelayAndLapRastersReleaseAtOnce) {
  ASSERT_EQ(fifo_data_request(*req(0, 3, 2)), 0);
  ASSERT_EQ(fifo_data_request(*req(1, 11, 2)), 0);
  now(10000);
  ASSERT_EQ(fifo_data_put(0, slot(10000, {0x12, 0x34, 0x56, 0x78}).data()), 0);
  ASSERT_EQ(fifo_data_put(0, slot(10000, {9, 9, 9, 9}).data()), 0) << "a duplicate stamp is ignored";
  ASSERT_EQ(fifo_data_put(1, slot(10000, {1, 2, 3, 4}).data()), 0);
  EXPECT_EQ(drain(1, false), std::vector<uint32_t>{10000});
  uint8_t rec[16];
  tsyn_timestamp_t ts = 0;
  // A delay of 300 ms is 3000 ticks and must be exceeded: at 13000 the record is exactly 3000 old
  // and waits, at 13001 it is due.
  for (uint32_t t = 10000; t <= 13000; t += 10) {
    now(t);
    EXPECT_EQ(fifo_data_get(0, rec, true, &ts), MF_ERR_WAIT) << t;
  }
  EXPECT_EQ(ts, 10000u);
  now(13001);
  ASSERT_EQ(fifo_data_get(0, rec, true, &ts), 8);
  // 0x2710 is 10000; the values are those of the first put, so the duplicate did not overwrite
  // them.
  const uint8_t want[8] = {0, 0, 0x27, 0x10, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(std::memcmp(rec, want, 8), 0);
  EXPECT_EQ(fifo_data_get(0, rec, true, &ts), MF_ERR_NOTHING);
  meas_fifo_data_syslog();
  EXPECT_EQ(log_count("New error BLK #11"), 0) << "a duplicate is no error";
  // A head newer than the local time waits (and says so) unless time was just resynchronised.
  ASSERT_EQ(fifo_data_put(0, slot(13500, {0, 0, 0, 0}).data()), 0);
  EXPECT_EQ(fifo_data_get(0, rec, true, &ts), MF_ERR_WAIT);
  EXPECT_EQ(log_count("Localtime is older than datatime BLK #11, Fifo #0! Localtime: 13001, Daten: 13500, Diff: 499."), 1);
  // After a resync a stamp ahead of the clock is no reason to wait, so the record at 13500 leaves
  // at 13001 even with hold set.
  fifo_data_time_resync(true);
  EXPECT_EQ(fifo_data_get(0, rec, true, &ts), 8);
}

TEST_F(DataFifo, DividersFollowTheGatingCondition) {
  // Condition true from 20000 on, 100 ms pretrigger: 120 ms of state 2 before it.
  ASSERT_EQ(fifo_condition_request({COND, 1, 0, FIFO_COND_RASTER, 5, 3, 100}), 0);
  const struct {
    uint16_t true_div, false_div;
    // Ten records make 1000 ticks, so t % 1000 == 0 is one in ten. A divider of 0 drops whatever
    // falls in that state, and 20000 - 1200 = 18800 is where state 2 begins.
    bool (*kept)(uint32_t t); // which 10 ms records survive
  } cases[] = {
      {1, 0, [](uint32_t t) { return t + 1200 >= 20000; }},
      {1, 10, [](uint32_t t) { return t + 1200 >= 20000 || t % 1000 == 0; }},
      // Here the fast state is false: the pretrigger keeps every record; the first true record
      // follows a kept one by one step and is dropped.
      {10, 1, [](uint32_t t) { return t < 20000 || (t % 1000 == 0 && t != 20000); }},
  };
  const uint32_t start = 10000;
  for (const auto& c : cases) {
    (void)fifo_condition_release(COND);
    // The next case runs the same times again, so the condition FIFO starts empty instead of
    // holding entries up to 25000.
    ASSERT_EQ(fifo_condition_request({COND, 1, 0, FIFO_COND_RASTER, 5, 3, 100}), 0);
    ASSERT_EQ(fifo_data_request(*req(5, 3, 1, c.true_div, c.false_div, COND + 1)), 0);
    std::vector<uint32_t> got, want;
    for (uint32_t t = start; t <= 25000; t += 50) {
      now(t);
      ASSERT_EQ(fifo_condition_put(COND, slot(t, {uint8_t(t >= 20000)}).data()), 0);
      if (t % 100 != 0) continue;
      ASSERT_EQ(fifo_data_put(5, slot(t, {1, 2}).data()), 0);
      for (uint32_t g : drain(5)) got.push_back(g);
      // At 25000 a record at 22000 is exactly 3000 old and still waits, so 21900 is the last one
      // expected.
      if (t < 25000 - 3000 && c.kept(t)) want.push_back(t); // held for 300 ms
    }
    EXPECT_EQ(got, want) << "true " << c.true_div << " false " << c.false_div;
    ASSERT_EQ(fifo_data_release(5), 0);
  }
}

TEST_F(DataFifo, SyncRasterDecimationCounter) {
  ASSERT_EQ(fifo_condition_request({COND, 1, 0, FIFO_COND_RASTER, 5, 3, 0}), 0);
  ASSERT_EQ(fifo_data_request(*req(6, 10, 1, 1, 4, COND + 1)), 0);
  now(1000);
  for (uint32_t t = 100; t <= 1000; t += 50) ASSERT_EQ(fifo_condition_put(COND, slot(t, {0}).data()), 0);
  for (uint32_t t = 500; t < 600; t += 10) ASSERT_EQ(fifo_data_put(6, slot(t, {0, 1}).data()), 0);
  // False state, divider 4 against the smaller 1: the counter goes 0 -> 4, 3, 2, 1 (dropped), then
  // keeps one and starts again: one in five.
  EXPECT_EQ(drain(6, false), (std::vector<uint32_t>{540, 590}));
}

TEST_F(DataFifo, LatencyAlignsDelayedChannelsAfterThePreFill) {
  auto r = req(8, 3, 2);
  r->latencies[1] = 2; // the second channel arrives two slots late
  ASSERT_EQ(fifo_data_request(*r), 0);
  now(100000);
  uint8_t rec[16];
  // Channel 0 carries i; channel 1 carries the value belonging two slots earlier, with 0xEE as
  // filler in the first two. Record 3 (stamp 1300) thus joins 3 from slot 3 with 0x83 from slot 5,
  // and 0xEE must not appear in the output.
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t t = 1000 + 100 * i;
    ASSERT_EQ(fifo_data_put(8, slot(t, {0, uint8_t(i), 0, uint8_t(i >= 2 ? 0x80 + i - 2 : 0xEE)}).data()), 0);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(fifo_data_get(8, rec, false, nullptr), 8) << i;
    const uint32_t t = 1000 + 100 * i;
    const uint8_t want[8] = {0, 0, uint8_t(t >> 8), uint8_t(t), 0, uint8_t(i), 0, uint8_t(0x80 + i)};
    EXPECT_EQ(std::memcmp(rec, want, 8), 0) << i;
  }
  EXPECT_EQ(fifo_data_get(8, rec, false, nullptr), MF_ERR_NOTHING) << "the last two wait for their second channel";
  // A gap restarts the pre-fill: the two incomplete slots are dropped and counted as an error.
  ASSERT_EQ(fifo_data_put(8, slot(5000, {0, 9, 0, 0xEE}).data()), 0);
  EXPECT_EQ(log_count("TS-Err BLK #11, Fifo #8, Cnt: 1 PID: 0x5 Curr: 5000 Last: 1500 Rast: 100 Lat: 1"), 1);
  ASSERT_EQ(fifo_data_put(8, slot(5100, {0, 10, 0, 0xEE}).data()), 0);
  ASSERT_EQ(fifo_data_put(8, slot(5200, {0, 11, 0, 0x90}).data()), 0);
  ASSERT_EQ(fifo_data_get(8, rec, false, nullptr), 8);
  // 0x1388 is 5000: its first value 9 waited for 0x90, which came two slots later at 5200.
  const uint8_t want[8] = {0, 0, 0x13, 0x88, 0, 9, 0, 0x90};
  EXPECT_EQ(std::memcmp(rec, want, 8), 0);
  EXPECT_EQ(fifo_data_get(8, rec, false, nullptr), MF_ERR_NOTHING);
}

TEST_F(DataFifo, FullFifoLosesTheSlotAndTheReportClearsTheStatusBit) {
  ASSERT_EQ(fifo_data_request(*req(9, 9, 1)), 0); // 1 s raster: 32 slots
  ASSERT_EQ(fifo_data_depth(9), 32u);
  now(500000);
  meas_fifo_data_syslog();
  // A report without new errors sets the bit; one with new errors clears it, and the bit comes
  // back at the next quiet report.
  EXPECT_TRUE(stateCtrl_getState() & FIFO_STATUS_BIT);
  // Stamps run from 100000 to 410000 and fill the 32 slots. The slot at 420000 is lost, so the
  // report below still names 410000 as the last stamp.
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(fifo_data_put(9, slot(100000 + 10000 * i, {0, 1}).data()), 0);
  meas_fifo_data_update_load_vars();
  EXPECT_EQ(fifo_load_max_R1s, 100);
  EXPECT_EQ(fifo_data_put(9, slot(420000, {0, 1}).data()), MF_ERR_FULL);
  EXPECT_EQ(fifo_full_ctr, 1);
  meas_fifo_data_syslog();
  EXPECT_FALSE(stateCtrl_getState() & FIFO_STATUS_BIT);
  EXPECT_EQ(log_count("New error BLK #11, Fifo #9, PID 0x5, Raster 10000, type 'NO_LATENCY': FullCnt 1, TS ErrCnt 0, "
                      "LastTS 410000 CurTs 500000"), 1);
  EXPECT_EQ(drain(9, false).size(), 32u);
  meas_fifo_data_syslog();
  EXPECT_TRUE(stateCtrl_getState() & FIFO_STATUS_BIT);
  meas_fifo_data_update_load_vars();
  EXPECT_EQ(fifo_load_max_R1s, 100) << "not updated since: kept";
  (void)fifo_data_release_all();
  // Releasing also zeroes the counter and the load figure, which the update alone had kept.
  EXPECT_EQ(fifo_full_ctr, 0);
  EXPECT_EQ(fifo_load_max_R1s, 0);
}

} // namespace
