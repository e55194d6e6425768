// Network input slots and the sensor adjustment: time-outs, decoding, conversions, the error toggle, adjustment cycles, stored records.
#include <cmath>

#include "awm_adjust.h"
#include "awm_net.h"
#include "awm_upn.h"
#include "calc_env.h"
#include "seram.h"
#include "time_util.h"

using namespace calctest;

namespace {
// The first tests call the network input functions directly with byte buffers as the gateway would
// deliver them, then check the linear conversion and the error toggle. The adjustment tests run
// the manager without its tasks: each pass() calls awm_man_adjust once and moves the clock 10 ms,
// so a number of passes is also a time. A request cell in the channel's record drives the cycle
// from idle through seen and sampling to done, and the result goes to the adapt page and to nvram.
// The last two tests cover the same store from the other side, at loading and at downloads.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// The result is a number of periods, the larger of 5 and 50 ms divided by the period: 1 ms gives
// 50, 5 ms gives 10, and from 10 ms on it stays 5. A result of 0 stands for no time-out, on
// rasters that have no period in time.
TEST(NetInput, TimeoutIsFivePeriodsButAtLeast50msAndNeverWithoutAPeriod) {
  const struct {
    uint16_t raster;
    uint32_t periods;
  } rows[] = {{R1ms, 50}, {R2ms, 25}, {R5ms, 10}, {R10ms, 5}, {R50ms, 5}, {R1s, 5}, {RLAP, 0}, {13, 0}, {19, 0}};
  for (const auto& r : rows) EXPECT_EQ(r.periods, awm_man_net_timeout(r.raster)) << "raster " << r.raster;
}

TEST(NetInput, ReceivedValuesDecodeByTheirDataType) {
  struct row_t {
    uint8_t type;
    std::vector<uint8_t> value;  // big-endian, after the slot's timestamp
    float received;
    uint32_t raw;  // host order, in the type's width
  };
  // The same bytes appear under a signed and an unsigned type, so a wrong sign extension shows: FF
  // 38 is -200 as int16 and 65336 as uint16.
  const row_t rows[] = {
      {VC_DT_INT8, {0xFE}, -2.0f, 0xFE},
      {VC_DT_UINT8, {0xFE}, 254.0f, 0xFE},
      {VC_DT_BOOL, {0x01}, 1.0f, 0x01},
      {VC_DT_BOOL, {0x00}, 0.0f, 0x00},
      {VC_DT_INT16, {0xFF, 0x38}, -200.0f, 0xFF38},
      {VC_DT_UINT16, {0xFF, 0x38}, 65336.0f, 0xFF38},
      {VC_DT_INT32, {0xFF, 0xFF, 0xFF, 0xF6}, -10.0f, 0xFFFFFFF6},
      {VC_DT_UINT32, {0x80, 0, 0, 0}, 2147483648.0f, 0x80000000},
      {VC_DT_FLOAT32, {0x3F, 0xC0, 0, 0}, 1.5f, 0x3FC00000},
  };
  for (const row_t& r : rows) {
    vc_input_t s{};
    s.data_type = r.type;
    // NaN compares unequal to everything, so the check below can only pass if the call has written
    // the value.
    s.received = NAN;
    // The first four bytes are the timestamp; the value starts behind them.
    std::vector<uint8_t> slot = {0, 0, 0, 9};
    slot.insert(slot.end(), r.value.begin(), r.value.end());
    EXPECT_EQ(1, awm_man_meas_read(GW_CODE_OK, slot.data(), &s));
    EXPECT_EQ(r.received, s.received) << "type " << int(r.type);
    EXPECT_EQ(1, s.valid);
    // Cleared first because the copy fills only the width of the type. For int8 the three upper
    // bytes must read 0.
    uint32_t raw = 0;
    memcpy(&raw, s.raw, r.value.size());
    EXPECT_EQ(r.raw, raw) << "type " << int(r.type);
    // Converting the stored raw bytes again must give the value that was received, so raw is
    // already in host order.
    EXPECT_EQ(r.received, static_cast<float>(awm_man_conv2double(s.raw, r.type)));
    // An error: -1.0 and invalid, the raw value kept.
    EXPECT_EQ(1, awm_man_meas_read(GW_CODE_NO_DATA, nullptr, &s));
    EXPECT_EQ(-1.0f, s.received);
    EXPECT_EQ(0, s.valid);
    memcpy(&raw, s.raw, r.value.size());
    EXPECT_EQ(r.raw, raw);
  }
  vc_input_t unknown{};
  // A data type that is not known still returns 1, but the input stays invalid and its earlier
  // value is left alone.
  unknown.data_type = 8;
  unknown.received = 5.0f;
  const uint8_t slot[8] = {0, 0, 0, 1, 1, 2, 3, 4};
  EXPECT_EQ(1, awm_man_meas_read(GW_CODE_OK, slot, &unknown));
  EXPECT_EQ(0, unknown.valid);
  EXPECT_EQ(5.0f, unknown.received);
}

// The latency arrives as two bytes, high byte first, and a good start without data sets it to 0.
// The error counter is global, so only its growth is checked: one for the refused start and one
// for the stop that timed out.
TEST(NetInput, StartAndStopCountErrorsAndKeepTheLatency) {
  vc_input_t s{};
  const uint32_t before = awm_man_measerr;
  const uint8_t lat[2] = {0x01, 0x02};
  EXPECT_EQ(1, awm_man_meas_start(GW_CODE_OK, lat, &s));
  EXPECT_EQ(0x0102, awm_man_gw_get_latency(&s));
  EXPECT_EQ(1, awm_man_meas_start(GW_CODE_OK, nullptr, &s));
  EXPECT_EQ(0, awm_man_gw_get_latency(&s));
  EXPECT_EQ(0, awm_man_meas_start(GW_CODE_REFUSED, nullptr, &s));
  EXPECT_EQ(0, awm_man_meas_stop(GW_CODE_TIMEOUT, nullptr, &s));
  EXPECT_EQ(1, awm_man_meas_stop(GW_CODE_OK, nullptr, &s));
  EXPECT_EQ(before + 2, awm_man_measerr);
}

// The factor is conv[1] / conv[5] and the offset conv[2] / conv[5]: 4, 2 and 2 give factor 2 and
// offset 1. The convert flag is set only when the result differs from factor 1 and offset 0. An
// offset as small as 1e-8 is dropped and leaves the value unconverted.
TEST(NetInput, SourceConversionTakesItsLinearForm) {
  const struct {
    float conv[6];
    vc_linear_t want;
  } rows[] = {
      {{0, 1, 0, 0, 0, 1}, {1, 0, 0}},       {{0, 4, 2, 0, 0, 2}, {2, 1, 1}},
      {{0, 2, 0, 0, 0, 2}, {1, 0, 0}},       {{9, 3, 1, 9, 9, 0}, {1, 0, 0}},  // f = 0: logged, unconverted
      {{0, 1, 1e-8f, 0, 0, 1}, {1, 0, 0}},   {{0, -1, 0, 0, 0, 1}, {-1, 0, 1}},
  };
  for (const auto& r : rows) {
    vc_linear_t l{};
    awm_man_quant2fact_offs(r.conv, &l);
    EXPECT_EQ(r.want.factor, l.factor);
    EXPECT_EQ(r.want.offset, l.offset);
    EXPECT_EQ(r.want.convert, l.convert);
  }
  EXPECT_EQ(1, logged("awm_man_quant2fact_offs: quantisation parameter F is 0.0 !!!"));
}

TEST(ErrorToggle, ReadsZeroForTheFirstSecondThenChangesEverySecond) {
  awm_error_toggle_ini();
  for (int pass = 0; pass < 400; pass++) {
    awm_error_toggle_step();
    // A hundred passes of 10 ms make one second: passes 0 to 99 read 0, 100 to 199 the pattern,
    // 200 to 299 read 0 again.
    const uint32_t want = (pass / 100) % 2 == 0 ? 0u : AWM_ERROR_PATTERN;
    ASSERT_EQ(want, error_toggle.load()) << "pass " << pass << " at " << pass * 10 << " ms";
  }
}

// ---- adjustment ------------------------------------------------------------------------
// A module type only these tests have, with the two adjustment slots: get_raw counts up from
// 1, adjustment stores the mean as the record's offset and answers g_result.
constexpr uint16_t ADJ_TYPE = 0x21;
constexpr uint16_t CHAN = 1;
// Differs from the channel number, so a mix-up of channel and record index would reach the wrong
// record.
constexpr uint16_t INDEX = 3;
// Nothing here sets these three back, so the counts the tests expect hold only if each test starts
// with fresh globals.
int g_raw_calls = 0;
std::vector<std::pair<float, uint16_t>> g_adjusted;
int g_result = 1;
// Ten calls from a fresh start return 1 to 10, whose mean is 5.5.
float adj_get_raw(uint16_t) { return static_cast<float>(++g_raw_calls); }
// Finds the channel's record through its index and changes only the offset; the setpoints keep
// their values. The return value decides whether the manager stores the record: 1 does, 0 does
// not.
int adj_adjustment(vc_data_entry_t*, uint16_t chan, float mean, uint16_t request) {
  g_adjusted.emplace_back(mean, request);
  if (adjust_data_t* r = awm_man_get_adj_data(awm_man_get_adj_idx(chan))) r->offset = mean;
  return g_result;
}
// Equal to the test type's length, so a record from test_record() passes the length check after
// only its type was changed.
uint16_t adj_len() { return TEST_LEN; }
// The slots go by position: the length function is second, the adjustment ninth and the raw
// reading last.
constexpr awm_entry_t ADJ_ENTRY = {nullptr, adj_len, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, adj_adjustment, nullptr, adj_get_raw};

// The index table holds two bytes for each channel. Set it before awm_man_ini, which loads the
// stored records through it.
void set_adj_index(uint16_t chan, uint16_t index) {
  memcpy(seram_area.ref.raw + seram_addr::CfgMat_AdjIndex + 2 * chan, &index, 2);
}
// The request cell of channel CHAN (record 1, after one test record) on the reference page,
// the active one here.
void set_cell_request(uint16_t v) { memcpy(CfgMat_VC_config + TEST_LEN + VC_CFG_OFF_ADJ_REQ, &v, 2); }

// One nvram record taken apart: the number of bytes read, four bytes of module type, then the
// adjustment data.
struct stored_t {
  int bytes;
  uint32_t type;
  adjust_data_t data;
};
stored_t stored(uint32_t index) {
  // Zeroed, so a record that was never stored reads as type 0 with zero data.
  uint8_t b[ADJ_NV_SIZE] = {};
  stored_t s{};
  s.bytes = nvram_dbs_read(nvram_awmadj, index, b, sizeof b);
  memcpy(&s.type, b, 4);
  memcpy(&s.data, b + 4, sizeof s.data);
  return s;
}
// Takes any type number, which lets a test plant a record of another module or a marker that an
// overwrite would remove.
void put_stored(uint32_t index, uint32_t type, const adjust_data_t& d) {
  uint8_t b[ADJ_NV_SIZE];
  memcpy(b, &type, 4);
  memcpy(b + 4, &d, sizeof d);
  ASSERT_EQ(static_cast<int>(sizeof b), nvram_dbs_write(nvram_awmadj, index, b, sizeof b));
}

// The manager without its tasks: each pass is one call, 10 ms apart.
void start_adjust_unit() {
  time_util_ini();  // the application start time the cycles are timed from
  // Both types must be in the table before awm_man_ini checks the records.
  ASSERT_EQ(awm_tab_register_test_type(ADJ_TYPE, &ADJ_ENTRY), 1);
  register_test_type();
  vc_record_spec_t a = test_record();
  a.type = ADJ_TYPE;
  // Channel 0 is a plain test channel without the adjustment slots, and channel 1 is the one that
  // has them.
  ASSERT_TRUE(set_records({test_record(), a}));
  set_adj_index(CHAN, INDEX);
  ASSERT_EQ(awm_man_ini(), 1);
}
// The clock moves after the call, so the first pass runs at 0 ms, the fifth at 40 ms and the sixth
// at 50 ms.
void pass() {
  awm_man_adjust();
  ASSERT_EQ(plat_clock_step(10), 0);
}
void passes(int n) {
  for (int i = 0; i < n; i++) pass();
}

// A request must stand for more than 49 ms before sampling begins. The ten values are then
// averaged, and the cycle waits in done until the cell is cleared, so a request left standing is
// carried out once.
TEST(Adjust, AStandingRequestSamplesTenValuesStoresTheResultAndEndsWhenTheCellIsCleared) {
  start_adjust_unit();
  set_cell_request(1);
  pass();  // seen
  EXPECT_EQ(ADJ_SEEN, adjust_states[CHAN].state);
  passes(4);  // 40 ms: not yet
  EXPECT_EQ(ADJ_SEEN, adjust_states[CHAN].state);
  EXPECT_EQ(0, g_raw_calls);
  // The first of these two passes runs at 50 ms, the first time past the limit.
  passes(2);  // past 49 ms
  EXPECT_EQ(ADJ_SAMPLING, adjust_states[CHAN].state);
  passes(10);
  EXPECT_EQ(10, g_raw_calls);
  ASSERT_EQ(1u, g_adjusted.size());
  EXPECT_FLOAT_EQ(5.5f, g_adjusted[0].first) << "the mean of 1..10";
  EXPECT_EQ(1, g_adjusted[0].second);
  EXPECT_EQ(ADJ_DONE, adjust_states[CHAN].state);
  const stored_t s = stored(INDEX);
  EXPECT_EQ(static_cast<int>(ADJ_NV_SIZE), s.bytes);
  EXPECT_EQ(ADJ_TYPE, s.type);
  EXPECT_FLOAT_EQ(5.5f, s.data.offset);
  // The default setpoint is still there, so the whole record was stored and not the offset alone.
  EXPECT_EQ(1000.0f, s.data.setpoint[1]);
  EXPECT_FLOAT_EQ(5.5f, awm_adj_record(INDEX)->offset) << "the adapt page holds it too";
  EXPECT_EQ(ADJ_TYPE, adjust_mem_awmtype[INDEX]);
  EXPECT_EQ(1, logged("awm_man_adjust: calibration for ch #1 finished after:"));
  passes(20);
  EXPECT_EQ(ADJ_DONE, adjust_states[CHAN].state) << "waits for the cell at 0";
  EXPECT_EQ(1u, g_adjusted.size());
  set_cell_request(0);
  pass();
  EXPECT_EQ(ADJ_IDLE, adjust_states[CHAN].state);
  EXPECT_EQ(1, logged("awm_man_adjust: calibration cycle for ch #1 ended after:"));
  // A result other than 1 stores nothing.
  g_result = 0;
  // Type 0x55 marks the stored record. It would read ADJ_TYPE afterwards if the failed adjustment
  // had been written.
  put_stored(INDEX, 0x55, {1, {2, 3, 4, 5, 6, 7}});
  set_cell_request(17);
  // Seven passes take the cycle past the 49 ms and ten more cover the samples.
  passes(7 + 10);
  ASSERT_EQ(2u, g_adjusted.size());
  EXPECT_EQ(17, g_adjusted[1].second);
  EXPECT_EQ(0x55u, stored(INDEX).type);
}

TEST(Adjust, ACellChangedWithin49msCancelsAndTheNextRequestWaitsForZero) {
  start_adjust_unit();
  set_cell_request(1);
  passes(3);
  // The fourth pass runs at 30 ms and finds 2 instead of 1, which ends the cycle before any
  // sampling.
  set_cell_request(2);
  pass();
  EXPECT_EQ(ADJ_DONE, adjust_states[CHAN].state);
  passes(30);
  EXPECT_EQ(0, g_raw_calls) << "no sampling";
  EXPECT_TRUE(g_adjusted.empty());
  EXPECT_EQ(ADJ_DONE, adjust_states[CHAN].state) << "the cell still reads 2";
  set_cell_request(0);
  pass();
  EXPECT_EQ(ADJ_IDLE, adjust_states[CHAN].state);
  // The same value 2 that was ignored before is accepted now, because the cell has read 0 in
  // between.
  set_cell_request(2);
  passes(7 + 10);
  ASSERT_EQ(1u, g_adjusted.size());
  EXPECT_EQ(2, g_adjusted[0].second);
}

// The trigger enters sampling directly, without the wait for a standing cell, and the adjustment
// receives request 1. As the cell was never set, the pass after the samples leads straight to
// idle.
TEST(Adjust, ATriggeredAdjustmentSamplesAtOnceAndChannelsAreBounded) {
  start_adjust_unit();
  awm_man_trigger_adjust(300);  // past the table: nothing
  awm_man_trigger_adjust(CHAN);
  EXPECT_EQ(ADJ_SAMPLING, adjust_states[CHAN].state);
  passes(10);
  ASSERT_EQ(1u, g_adjusted.size());
  EXPECT_EQ(1, g_adjusted[0].second);
  pass();
  EXPECT_EQ(ADJ_IDLE, adjust_states[CHAN].state) << "the cell reads 0";
  // A type without the slots goes through its states and stores nothing.
  memcpy(CfgMat_VC_config + VC_CFG_OFF_ADJ_REQ, "\x01\x00", 2);
  passes(7 + 10);
  EXPECT_EQ(ADJ_DONE, adjust_states[0].state);
}

// A stored record is used only if it has its full length, carries the channel's own module type
// and holds no NaN. Otherwise defaults take its place in the page and in nvram, so the next start
// finds a valid record.
TEST(Adjust, LoadingRepairsShortForeignAndDamagedRecords) {
  register_test_type();
  vc_record_spec_t other = test_record();
  ASSERT_TRUE(set_records({test_record(), test_record(), test_record(), test_record(), test_record()}));
  (void)other;
  const adjust_data_t good = {1.5f, {1, 2, 3, 4, 5, 6}};
  adjust_data_t nan_setpoint = good;
  nan_setpoint.setpoint[4] = NAN;
  put_stored(11, TEST_TYPE, good);          // channel 0: kept
  put_stored(12, 0x03, good);               // channel 1: made for another type
  put_stored(13, TEST_TYPE, nan_setpoint);  // channel 2: damaged
  // channel 3: index 14 was never stored; channel 4: index 255 names no record
  put_stored(255, TEST_TYPE, good);
  const uint16_t idx[5] = {11, 12, 13, 14, 255};
  // Set before awm_man_ini, because the records are loaded during that call.
  for (uint16_t c = 0; c < 5; c++) set_adj_index(c, idx[c]);
  ASSERT_EQ(awm_man_ini(), 1);
  EXPECT_EQ(1.5f, awm_adj_record(11)->offset);
  EXPECT_EQ(6.0f, awm_adj_record(11)->setpoint[5]);
  EXPECT_EQ(1, logged("awm_man_ini(): adjustment data for wrong awm, type (VC=0x01), initializing"));
  for (uint16_t i : {12, 13, 14}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0.0f, awm_adj_record(i)->offset);
    EXPECT_EQ(5000.0f, awm_adj_record(i)->setpoint[5]);
    const stored_t s = stored(i);
    EXPECT_EQ(TEST_TYPE, s.type) << "written back";
    EXPECT_EQ(5000.0f, s.data.setpoint[5]);
    EXPECT_EQ(TEST_TYPE, adjust_mem_awmtype[i]);
  }
  // Index 255 means no record: the stored one is not loaded and the lookup returns null, while 254
  // is still an ordinary index.
  EXPECT_EQ(0.0f, awm_adj_record(255)->setpoint[0]) << "not loaded";
  EXPECT_EQ(nullptr, awm_man_get_adj_data(255));
  EXPECT_EQ(nullptr, awm_man_get_adj_data(0xFFFF));
  EXPECT_EQ(awm_adj_record(254), awm_man_get_adj_data(254));
}

TEST(Adjust, ADownloadIntoTheAdaptPageStoresTheRecordsItTouches) {
  register_test_type();
  ASSERT_TRUE(set_records({test_record()}));
  ASSERT_EQ(awm_man_ini(), 1);
  const adjust_data_t mark = {9, {9, 9, 9, 9, 9, 9}};
  const auto reset = [&] {
    // Type 0x77 marks all six records before each download, so one that was written back can be
    // told by its changed type.
    for (uint32_t i = 0; i < 6; i++) put_stored(i, 0x77, mark);
  };
  const auto written = [&] {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < 6; i++)
      if (stored(i).type != 0x77) w.push_back(i);
    return w;
  };
  const uint32_t rec0 = seram_addr::adjust_data_nv_copy;
  // Records are 28 bytes long and a download stores each one it overlaps. From byte 82, 30 bytes
  // reach from record 2 (56 to 83) through record 3 (84 to 111). A range that ends before record 0
  // stores nothing, and byte 167 is the last of record 5.
  const struct {
    int64_t at;  // from record 0
    uint16_t len;
    std::vector<uint32_t> records;
  } rows[] = {{3 * 28, 28, {3}}, {3 * 28 - 2, 30, {2, 3}}, {-20, 10, {}}, {-4, 8, {0}}, {5 * 28 + 27, 1, {5}}};
  std::vector<uint8_t> bytes(64, 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.at);
    reset();
    ASSERT_EQ(1, seramDownload(static_cast<uint32_t>(rec0 + r.at), bytes.data(), r.len));
    EXPECT_EQ(r.records, written());
  }
  // The last record of the page is as far as it goes.
  const adjust_data_t last = {4, {1, 2, 3, 4, 5, 6}};
  // Record 255 starts at byte 7140. A download can store it, although no channel can use that
  // index.
  ASSERT_EQ(1, seramDownload(rec0 + 255 * 28, &last, sizeof last));
  EXPECT_EQ(4.0f, stored(255).data.offset);
}
}  // namespace
