// Sensor channels: curves, the members' scalings and outputs, adjustments, network sources and bad records.
#include <cmath>
#include <limits>

#include "awm_fir.h"
#include "awm_sensor.h"
#include "calc_env.h"

using namespace calctest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
// 1024 * 5000 / 4096 = 1250.
constexpr int16_t MV1250 = 1024;  // counts of 1250 mV

TEST(SensorCurves, InterpolateInsideAndExtrapolateOutside) {
  // The slopes are 0.01 and then 0.03. Outside the points the nearest segment is prolonged: 3000
  // gives 40 + 1000 * 0.03 = 70 and -500 gives -5.
  const float x[] = {0, 1000, 2000}, y[] = {0, 10, 40};
  const struct {
    float in, curve;
  } rows[] = {{1500, 25}, {-500, -5}, {3000, 70}, {0, 0}, {1000, 10}, {2000, 40}, {250, 2.5f}};
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(awm_0x02_lookup(x, y, 3, r.in), r.curve) << r.in;
    EXPECT_FLOAT_EQ(awm_0x03_lookup(x, y, 3, r.in), r.curve) << r.in;
  }
  // A single point has no slope, so its value holds for whatever input.
  const float one_x[] = {500}, one_y[] = {7};
  for (float in : {-1e6f, 0.0f, 500.0f, 1e6f}) {
    EXPECT_EQ(awm_0x02_lookup(one_x, one_y, 1, in), 7.0f);
    EXPECT_EQ(awm_0x03_lookup(one_x, one_y, 1, in), 7.0f);
  }
  // Sixteen points: the search looks no further than the last.
  float xs[16], ys[16];
  // y is 0.03 x throughout, so 1600, past the last point at 1500, prolongs the final segment to
  // 48.
  for (int i = 0; i < 16; i++) xs[i] = 100.0f * i, ys[i] = 3.0f * i;
  EXPECT_FLOAT_EQ(awm_0x02_lookup(xs, ys, 16, 1450), 43.5f);
  EXPECT_FLOAT_EQ(awm_0x02_lookup(xs, ys, 16, 1600), 48);
  // Set points that do not increase give the segment's start instead of a division by zero.
  const float flat_x[] = {1000, 1000, 2000}, flat_y[] = {5, 9, 20};
  EXPECT_EQ(awm_0x03_lookup(flat_x, flat_y, 3, 500), 5.0f);
  // Comparisons with NaN are false, so the search can end without a segment; that path is logged.
  const float bad_x[] = {0, NaNf, 2000};
  // Compared with the count before the call, so earlier log lines don't matter.
  const int logged_before = logged("awm_0x02_lookup() invalid code path");
  (void)awm_0x02_lookup(bad_x, y, 3, 1000);
  EXPECT_EQ(logged("awm_0x02_lookup() invalid code path"), logged_before + 1);
}

TEST(SensorWrites, RoundHalfAwayAndSaturateEveryOutputType) {
  EXPECT_EQ(sens_round_u16(1234.4), 1234);
  EXPECT_EQ(sens_round_u16(1234.5), 1235);
  EXPECT_EQ(sens_round_u16(-3), 0);
  EXPECT_EQ(sens_round_u16(NaNf), 0);
  // Rounding away from zero gives -32769, which is then held at the lowest int16.
  EXPECT_EQ(sens_round_i16(-32768.5), -32768);
  const double inf = std::numeric_limits<double>::infinity();
  // The rows pair an output type with the edges of its range, plus halves: -2.5 becomes -3, and
  // -0.5 on an unsigned type ends at 0. NaN gives 0. The wanted value is 64 bits wide so that both
  // INT32_MIN and UINT32_MAX fit.
  const struct {
    uint16_t type;
    double raw;
    int64_t want;
  } rows[] = {{0, 300, 127},       {0, -300, -128},       {1, -1, 0},          {1, 255.4, 255},
              {2, 40000, 32767},   {3, -0.5, 0},          {3, 65534.5, 65535}, {4, inf, INT32_MAX},
              {4, -inf, INT32_MIN}, {5, 4294967296.0, UINT32_MAX}, {5, NAN, 0}, {2, -2.5, -3}};
  for (const auto& r : rows) {
    uint8_t out[4] = {};
    sens_write_raw(r.type, r.raw, 0, out);
    int64_t got = 0;
    // Reads back with the width and sign of the type; the wrong one would turn -128 into 128.
    switch (r.type) {
      case 0: got = static_cast<int8_t>(out[0]); break;
      case 1: got = out[0]; break;
      case 2: got = read_as<int16_t>(out); break;
      case 3: got = read_as<uint16_t>(out); break;
      case 4: got = read_as<int32_t>(out); break;
      default: got = read_as<uint32_t>(out); break;
    }
    EXPECT_EQ(got, r.want) << "type " << r.type << " raw " << r.raw;
  }
  uint8_t f[4];
  // Type 6 takes the fourth argument's neighbour, the physical value, and ignores raw: NaN becomes
  // 0 despite the 1e9, and infinity becomes the largest finite float.
  sens_write_raw(6, 1e9, NAN, f);
  EXPECT_EQ(read_as<float>(f), 0.0f);
  sens_write_raw(6, 0, inf, f);
  EXPECT_EQ(read_as<float>(f), std::numeric_limits<float>::max());
  uint8_t b[4] = {};
  sens_write_raw(7, 1, 1, b);
  EXPECT_EQ(b[0], 0) << "a bool output stays 0";
  EXPECT_EQ(sens_velocity_limit(0, 300), 127);
  // The limit for type 5 is 2 to the 32nd, one above UINT32_MAX; sens_write_raw brings that value
  // down to UINT32_MAX, as the table above shows.
  EXPECT_EQ(sens_velocity_limit(5, 1e12), 4294967296.0);
  EXPECT_EQ(sens_velocity_limit(4, -1e12), -2147483648.0);
}

// Common start for the records: code 0x0101 is the first analog input, 0x0301 a digital one, and
// the network tests pass 0 with a source instead.
vc_sensor_def_t board(uint16_t type, uint16_t out_type, uint16_t code = 0x0101) {
  vc_sensor_def_t s;
  s.type = type;
  s.board_channel = code;
  s.out_type = out_type;
  return s;
}

// Every member on one analog input of 1250 mV, each output as its formula gives it.
TEST(Sensors, EachMemberScalesTheInputItsWay) {
  // At 1250 mV this is 75, written as 750. Outputs 0 and 1 carry the scaled value, filtered and
  // unfiltered; outputs 2 and 3 the input itself, 1250.
  vc_sensor_def_t offs = board(0x01, 3);  // (x - 500) / 10, raw 10 v as u16
  offs.p[0] = 500;
  offs.p[1] = 10;
  offs.out_conv[1] = 10;
  vc_sensor_def_t curve = board(0x02, 6);
  curve.n = 3;
  curve.x = {0, 1000, 2000};
  curve.y = {0, 10, 40};
  vc_sensor_def_t as_float = offs;  // factor 10, yet float32 writes v
  as_float.out_type = 6;
  vc_sensor_def_t as_bool = offs;
  as_bool.out_type = 7;
  vc_sensor_def_t velo = board(0x05, 0);  // 240 (x - 0) / (1 * 1000) = 300 → int8 127
  velo.p[0] = 1;
  velo.p[1] = 0;
  velo.p[2] = 240;
  // 1250 / 2 - 1000 = -375, which an unsigned output can't show.
  vc_sensor_def_t rev = board(0x06, 3);  // x / 2 - 1000 as u16: negative gives 0
  rev.p[0] = 2;
  rev.out_conv[2] = -1000;
  // The curve gives 10 + 250 * 0.03 = 17.5, and 17.5 / 0.5 = 35.
  vc_sensor_def_t freq = curve;  // rational: raw = v / 0.5 as u16
  freq.type = 0x12;
  freq.out_type = 3;
  freq.out_conv[5] = 0.5f;
  vc_sensor_def_t mpx = board(0x03, 6);  // over the default set points 0, 1000, 2000 mV
  mpx.n = 3;
  mpx.y = {0, 10, 40};
  vc_sensor_def_t digital = offs;
  digital.board_channel = 0x0301;
  // A record's place here is its channel number in the output() calls below, so a new record
  // belongs at the end.
  start_unit({vc_sensor_record(offs), vc_sensor_record(curve), vc_sensor_record(as_float), vc_sensor_record(as_bool),
              vc_sensor_record(velo), vc_sensor_record(rev), vc_sensor_record(freq), vc_sensor_record(mpx),
              vc_sensor_record(digital)});
  // The table holds one two-byte index per channel, low byte first: channel 7 gets adjustment
  // record 2. It has to be written before awm_man_adj_load.
  memcpy(seram_area.ref.raw + seram_addr::CfgMat_AdjIndex + 2 * 7, "\x02\x00", 2);  // the multiplexer's record
  awm_man_adj_load();
  madc_model_set_counts(0, MV1250, MV1250);
  const void* out0 = output(0, 0, 0x01);
  const void* out1 = output(0, 1, 0x01);
  const void* out2 = output(0, 2, 0x01, R1ms);
  const void* out3 = output(0, 3, 0x01);
  const void* out5 = output(0, 5, 0x01);
  // The unfiltered output is awaited first, then the filtered one, which takes longer to settle.
  // By then the other outputs of this channel have been computed too.
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(out1) == 750; }));
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(out0) == 750; }));
  EXPECT_EQ(read_as<uint16_t>(out2), 1250);
  EXPECT_EQ(read_as<uint16_t>(out3), 1250);
  EXPECT_EQ(read_as<uint32_t>(out5), 0u);
  EXPECT_GT(logged("awm_0x01_sens_offs_meas() SC_NUM 0x5 invalid"), 0);
  const void* c1 = output(1, 1, 0x02);
  const void* f1 = output(2, 1, 0x01);
  const void* b1 = output(3, 1, 0x01);
  const void* v1 = output(4, 1, 0x05);
  const void* r1 = output(5, 1, 0x06);
  const void* r3 = output(5, 3, 0x06);
  const void* q1 = output(6, 1, 0x12);
  const void* m1 = output(7, 1, 0x03);
  const void* d1 = output(8, 1, 0x01);
  // Waiting for nonzero is enough here, since the unfiltered curve outputs go straight from 0 to
  // their value.
  ASSERT_TRUE(run_until([&] { return read_as<float>(c1) != 0.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<float>(m1) != 0.0f; }));
  EXPECT_FLOAT_EQ(read_as<float>(c1), 17.5f);
  EXPECT_FLOAT_EQ(read_as<float>(f1), 75.0f);
  EXPECT_EQ(read_as<uint8_t>(b1), 0);
  EXPECT_EQ(read_as<int8_t>(v1), 127);
  EXPECT_EQ(read_as<uint16_t>(r1), 0);
  EXPECT_EQ(read_as<uint16_t>(r3), 1250);
  EXPECT_EQ(read_as<uint16_t>(q1), 35);
  EXPECT_FLOAT_EQ(read_as<float>(m1), 17.5f);
  EXPECT_EQ(read_as<uint16_t>(d1), 0) << "digital input low: (0 - 500) / 10 * 10 as u16";
  // Latencies: the filter's for the filtered outputs, none for the unfiltered ones.
  void* v = nullptr;
  // Starting a measurement by hand gives access to its handle. Each successful start is paired
  // with a shutdown, so the filter count taken below isn't disturbed by it.
  awm_meas_t* m = awm_man_AWM_start(vc_addr(0, 0), R100ms, 0x01, &v);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(awm_man_AWM_getLatency(m), 20);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m), 1);
  m = awm_man_AWM_start(vc_addr(0, 1), R100ms, 0x01, &v);
  EXPECT_EQ(awm_man_AWM_getLatency(m), 0);
  EXPECT_EQ(awm_man_AWM_shutdownMeasure(m), 1);
  // A digital input has no filtered output: refused whole, nothing left behind.
  const int filters = awm_fir_filter_count();
  EXPECT_EQ(awm_man_AWM_start(vc_addr(8, 0), R10ms, 0x01, &v), nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(awm_fir_filter_count(), filters);
}

// Output 5 of every member writes nothing; all but the curve log it.
TEST(Sensors, AnOutputPastThreeWritesNothingAndIsLogged) {
  std::vector<vc_record_spec_t> recs;
  for (uint16_t t : {0x01, 0x02, 0x03, 0x05, 0x06, 0x12}) recs.push_back(vc_sensor_record(board(t, 4)));
  start_unit(recs);
  madc_model_set_counts(0, MV1250, MV1250);
  // In the order of the records; the null entry belongs to 0x02, which is checked for silence at
  // the end.
  const char* logs[] = {"awm_0x01_sens_offs_meas() SC_NUM 0x5 invalid", nullptr,
                        "awm_0x03_mpx_meas() SC_NUM 0x5 invalid", "awm_0x05_velocity_meas() SC_NUM 0x5 invalid",
                        "awm_0x06_revolution_meas: invalid subchannel 0x5 measurement request",
                        "awm_0x12_curve_meas: invalid subchannel 0x5 measurement request"};
  std::vector<const void*> outs;
  // The record's own type is passed on, because each channel here is of a different member.
  for (uint32_t ch = 0; ch < recs.size(); ch++) outs.push_back(output(ch, 5, recs[ch].type));
  (void)run_until([] { return false; }, 50);
  for (uint32_t ch = 0; ch < recs.size(); ch++) {
    EXPECT_EQ(read_as<uint32_t>(outs[ch]), 0u) << ch;
    if (logs[ch] != nullptr) {
      EXPECT_GT(logged(logs[ch]), 0) << logs[ch];
    }
  }
  EXPECT_EQ(logged("awm_0x02_curve_meas"), 0);
}

// Adjustments through each member's slot, as the manager calls them with the sampled mean.
TEST(Sensors, AdjustmentsMoveTheOffsetOrASetPoint) {
  vc_sensor_def_t offs = board(0x01, 6);
  offs.p[0] = 500;
  offs.p[1] = 10;
  offs.adj_target = 100;
  vc_sensor_def_t curve = board(0x02, 6);
  curve.n = 3;
  curve.x = {0, 1000, 2000};
  curve.y = {0, 10, 40};
  curve.adj_target = 30;
  vc_sensor_def_t mpx = board(0x03, 6);
  mpx.n = 3;
  mpx.y = {0, 10, 40};
  mpx.adj_target = 20;
  // A copy of the curve with a network source, to show that its adjustment is refused even though
  // it has an adjustment record.
  vc_sensor_def_t networked = curve;
  networked.src = src(0);
  // Same settings as channel 0, but as channel 4 it is left out of the index loop and so has no
  // adjustment record.
  vc_sensor_def_t no_record = offs;
  start_unit({vc_sensor_record(offs), vc_sensor_record(curve), vc_sensor_record(mpx), vc_sensor_record(networked),
              vc_sensor_record(no_record)});
  // Channels 0 to 3 each get the adjustment record of their own number, so adj(ch) below reads the
  // right one.
  for (uint16_t ch = 0; ch < 4; ch++) memcpy(seram_area.ref.raw + seram_addr::CfgMat_AdjIndex + 2 * ch, &ch, 2);
  awm_man_adj_load();
  // These call the members directly with a chosen mean, so no sampling or settling takes part in
  // the expected offsets.
  auto entry = [](uint16_t ch) { return awm_man_get_cfg_by_chan(ch); };
  auto adj = [](uint16_t ch) { return awm_man_get_adj_data(ch); };
  // Offset = target - physical value of the mean.
  EXPECT_EQ(entry_0x01_sens_offs.adjustment(entry(0), 0, 1250, 1), 1);
  // (1250 - 500) / 10 = 75 against a target of 100.
  EXPECT_FLOAT_EQ(adj(0)->offset, 100 - 75);
  EXPECT_EQ(entry_0x01_sens_offs.adjustment(entry(0), 0, 1250, 2), 0) << "only code 1 adjusts";
  // 1500 lies halfway along the second segment: 10 + 500 * 0.03 = 25.
  EXPECT_EQ(entry_0x02_curve.adjustment(entry(1), 1, 1500, 1), 1);
  EXPECT_FLOAT_EQ(adj(1)->offset, 30 - 25);
  EXPECT_EQ(logged("awm_0x02_curve_adjustment: offset adjustment value: 5.000000"), 1);
  // A refusal returns 0 and leaves a log line.
  EXPECT_EQ(entry_0x02_curve.adjustment(entry(3), 3, 1500, 1), 0);
  EXPECT_EQ(logged("awm_0x02_curve_adjustment: tried offset adjustment on TypII-AWM"), 1);
  EXPECT_EQ(entry_0x01_sens_offs.adjustment(entry(4), 4, 1250, 1), 0);
  EXPECT_EQ(logged("awm_0x01_sens_offs_adjustment: adjData NULL"), 1);
  // The multiplexer: code 18 takes the mean as set point 2 and clears the offset.
  EXPECT_EQ(entry_0x03_mpx.adjustment(entry(2), 2, 1500, 1), 1);
  EXPECT_FLOAT_EQ(adj(2)->offset, 20 - 25);
  // Set point 2 is index 1. The offset of -5 was worked out against the old set points, so it goes
  // when one of them changes.
  EXPECT_EQ(entry_0x03_mpx.adjustment(entry(2), 2, 1600, 18), 1);
  EXPECT_FLOAT_EQ(adj(2)->setpoint[1], 1600);
  EXPECT_EQ(adj(2)->offset, 0.0f);
  EXPECT_EQ(logged("awm_0x03_mpx_adjustment: SETPOINT2 adjustment value: 1600.000000"), 1);
  // Set to a nonzero value first, as the call before had already left 0 and the clearing would not
  // show.
  adj(2)->offset = 3;
  EXPECT_EQ(entry_0x03_mpx.adjustment(entry(2), 2, 1600, 9), 1);
  EXPECT_EQ(adj(2)->offset, 0.0f) << "any other code clears it";
  // Channel 4 has no adjustment record to store a set point in.
  EXPECT_EQ(entry_0x03_mpx.adjustment(entry(4), 4, 1600, 18), 0);
  // After the adjustment the channel shows the target for the sampled input.
  madc_model_set_counts(0, MV1250, MV1250);
  // Repeats the adjustment with an offset of 25 already in place. The channel still shows 100
  // afterwards, so the offset is derived from the unadjusted value; otherwise the second call
  // would cancel the first.
  EXPECT_EQ(entry_0x01_sens_offs.adjustment(entry(0), 0, 1250, 1), 1);
  const void* shown = output(0, 1, 0x01);
  ASSERT_TRUE(run_until([&] { return read_as<float>(shown) != 0.0f; }));
  EXPECT_FLOAT_EQ(read_as<float>(shown), 100);
  // The get_raw slots: the unfiltered input of the channel.
  EXPECT_FLOAT_EQ(entry_0x01_sens_offs.get_raw(0), 1250);
}

// Network sources: the source conversion of the received value, -1.0 until one arrived.
TEST(Sensors, NetworkSourcesFeedEveryOutputAndTheAdjustableValue) {
  // Channel code 0: the value comes from cell 0 instead of a board input.
  vc_sensor_def_t offs = board(0x01, 6, 0);
  offs.src = src(0);
  offs.p[0] = 500;
  offs.p[1] = 10;
  vc_sensor_def_t curve = board(0x02, 6, 0);
  // 750 in the cell becomes 1500 through the source conversion, and the curve makes 25 of it.
  curve.src = src(1, 2);  // int16, through the source conversion 2 x
  curve.src.conv[1] = 2;
  curve.n = 3;
  curve.x = {0, 1000, 2000};
  curve.y = {0, 10, 40};
  vc_sensor_def_t adjust = board(0x14, 2, 0);  // x + offset, limited, raw 10 v as int16
  adjust.src = src(2);
  adjust.upper = 50;
  adjust.out_conv[1] = 10;
  adjust.adj_target = 42;
  start_unit({vc_sensor_record(offs), vc_sensor_record(curve), vc_sensor_record(adjust)});
  // Index 5 differs from the channel number 2 on purpose of the lookup: the offset must turn up in
  // record 5.
  memcpy(seram_area.ref.raw + seram_addr::CfgMat_AdjIndex + 2 * 2, "\x05\x00", 2);
  awm_man_adj_load();
  const void* o1 = output(0, 1, 0x01);
  const void* o3 = output(0, 3, 0x01);
  const void* o0 = output(0, 0, 0x01);
  const void* c1 = output(1, 1, 0x02);
  const void* a0 = output(2, 0, 0x14);
  const void* a1 = output(2, 1, 0x14);
  // Before the cells are set the output is 0, not the (-1 - 500) / 10 = -50.1 that a source of
  // -1.0 works out to.
  EXPECT_FLOAT_EQ(read_as<float>(o0), 0.0f);
  set_cell<float>(0, 1250.0f);
  set_cell<int16_t>(1, 750);
  set_cell<float>(2, 40.0f);
  // Waits for the exact value: with the source at -1.0 until data arrives, a mere nonzero test
  // could stop too early.
  ASSERT_TRUE(run_until([&] { return read_as<float>(o1) == 75.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<float>(c1) == 25.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<int16_t>(a0) == 400; }));
  EXPECT_FLOAT_EQ(read_as<float>(o0), 75.0f) << "no filter: the source value";
  EXPECT_EQ(read_as<uint16_t>(o3), 1250);
  EXPECT_EQ(read_as<uint32_t>(a1), 0u) << "0x14 has output 0 only";
  // The adjustment below relies on the received value, so it is awaited first.
  ASSERT_TRUE(run_until([] { return awm_0x14_adjust_get_raw(2) == 40.0f; }));
  EXPECT_EQ(entry_0x14_adjust.adjustment(awm_man_get_cfg_by_chan(2), 2, 40.0f, 1), 1);
  // Target 42 less the received 40; the output then goes from 400 to 420.
  EXPECT_FLOAT_EQ(awm_man_get_adj_data(5)->offset, 2.0f);
  ASSERT_TRUE(run_until([&] { return read_as<int16_t>(a0) == 420; }));
  // 100 + 2 is held at 50 and written as 500. The limit comes after the offset, or 520 would
  // appear.
  set_cell<float>(2, 100.0f);
  ASSERT_TRUE(run_until([&] { return read_as<int16_t>(a0) == 500; })) << "the upper limit";
}

// Bad records start with their log lines and compute inside their own fields.
TEST(Sensors, BadRecordsStartWithTheirLogLines) {
  // The record claims 40 points but supplies 16, the most a curve holds. With y = x / 100, the
  // input of 1250 must still give 12.5.
  vc_sensor_def_t long_curve = board(0x02, 6);
  long_curve.n = 40;
  for (int i = 0; i < 16; i++) long_curve.x.push_back(100.0f * i), long_curve.y.push_back(1.0f * i);
  vc_sensor_def_t empty_mpx = board(0x03, 6);
  vc_sensor_def_t zero_divisor = board(0x01, 3);
  zero_divisor.p[1] = 0;
  // With infinite limits the quotient of the zero divisor gets through to the output stage, where
  // the u16 saturates.
  zero_divisor.lower = -std::numeric_limits<float>::infinity();
  zero_divisor.upper = std::numeric_limits<float>::infinity();
  vc_sensor_def_t nonlinear = board(0x01, 3);
  // A nonzero out_conv[0] makes this conversion illegal for the member. It is logged, and the
  // physical value is written unscaled.
  nonlinear.out_conv[0] = 1;
  nonlinear.out_conv[1] = 10;
  vc_sensor_def_t empty_curve = board(0x12, 6);
  empty_curve.lower = 2;
  start_unit({vc_sensor_record(long_curve), vc_sensor_record(empty_mpx), vc_sensor_record(zero_divisor),
              vc_sensor_record(nonlinear), vc_sensor_record(empty_curve)});
  // Channel 1, the multiplexer without points, gets adjustment record 1.
  memcpy(seram_area.ref.raw + seram_addr::CfgMat_AdjIndex + 2 * 1, "\x01\x00", 2);
  awm_man_adj_load();
  madc_model_set_counts(0, MV1250, MV1250);
  const void* lc = output(0, 1, 0x02);
  const void* em = output(1, 1, 0x03);
  const void* zd = output(2, 1, 0x01);
  const void* nl = output(3, 1, 0x01);
  const void* ec = output(4, 1, 0x12);
  // The setup lines are there as soon as the outputs are started, before the test waits for a
  // computed value, and each appears once.
  EXPECT_EQ(logged("awm_0x02_curve_setupmeas: excessive data table size 'curve.len': 40, MAX: 16"), 1);
  EXPECT_EQ(logged("awm_0x03_mpx_setupmeas: empty data table of channel 1: physical value 0.0"), 1);
  EXPECT_EQ(logged("awm_0x01_sens_offs_setupmeas: illegal conversion channel 0x03h"), 1);
  // A nonzero value here shows that the channels have been computed, so the zero expected from the
  // empty multiplexer isn't just an untouched buffer.
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(nl) != 0; }));
  // Sixteen points from offset 80, then y from 144: 1250 lies between x[12] and x[13].
  EXPECT_FLOAT_EQ(read_as<float>(lc), 12.5f);
  EXPECT_EQ(read_as<float>(em), 0.0f);
  EXPECT_EQ(read_as<uint16_t>(zd), UINT16_MAX) << "x / 0 saturates";
  EXPECT_EQ(read_as<uint16_t>(nl), 1250) << "factor 1, offset 0, not b / f";
  EXPECT_FLOAT_EQ(read_as<float>(ec), 2.0f) << "no points: 0.0, then the lower limit";
}

}  // namespace
