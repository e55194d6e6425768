// Math and condfunc channels over network inputs of the own unit: results, limits, conversions, fallbacks and refused records.
#include <cmath>

#include "calc_env.h"

using namespace calctest;

namespace {
// GoogleTest takes ownership of the environment, so nothing here deletes it; the initializer
// registers it before main can start the tests.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr uint16_t MATH = 0x10, COND = 0x11;
// Programs are postfix: 16 and 17 push inputs 0 and 1, and 64 replaces the two by their sum, so
// cells of 2 and 3 leave 5.
const std::vector<uint8_t> SUM01 = vc_program({{16}, {17}, {64}});

TEST(Calc, MathSumsItsInputsThenLimitsAndConvertsTheResult) {
  vc_calc_def_t plain;
  // Cell 0 is read as data type 2, int16, which is why the test writes it through
  // set_cell<int16_t>; src(1) keeps the default type and is written as a float.
  plain.in[0] = src(0, 2);
  plain.in[1] = src(1);
  plain.prog = SUM01;
  vc_calc_def_t limited = plain;
  limited.upper = 4.0f;
  vc_calc_def_t scaled = plain;  // raw = 10 v as int16
  scaled.out_type = 2;
  scaled.out_conv[1] = 10;
  // The numerator factor stays 10, so the sum of 5 becomes 50 / 0, which has to end at the int16
  // limit instead of wrapping.
  vc_calc_def_t no_denominator = scaled;
  no_denominator.out_conv[5] = 0;
  // Here numerator and denominator are both zero, so the conversion has no defined value and the
  // int16 output has to be 0.
  vc_calc_def_t nan_conv = scaled;
  nan_conv.out_conv[1] = 0;
  nan_conv.out_conv[5] = 0;
  vc_calc_def_t converted = plain;  // x0 through b / f = 2, c / f = 1
  // With cell 0 at 2 the converted input is (4 * 2 + 2) / 2 = 5, and adding x1 = 3 gives the 8
  // expected below.
  converted.in[0].conv[1] = 4;
  converted.in[0].conv[2] = 2;
  converted.in[0].conv[5] = 2;
  vc_calc_def_t tiny = plain;  // uint8 of a large result saturates
  tiny.out_type = 1;
  tiny.prog = vc_program({{16}, {0, 0x4F000000u /* 2^31 as float */}, {66}});
  (void)start_unit({vc_math_record(plain), vc_math_record(limited), vc_math_record(scaled),
                    vc_math_record(no_denominator), vc_math_record(nan_conv), vc_math_record(converted),
                    vc_math_record(tiny)});
  set_cell<int16_t>(0, 2);
  set_cell<float>(1, 3.0f);
  // The arguments are channel, subchannel and channel type. The returned address stays the same
  // while the measurement runs, so later polls through it see newly computed values.
  const void* sum = output(0, 0, MATH);
  const void* truth = output(1, 1, MATH);
  // Inputs reach the unit only as time is stepped, so the first sum has to be awaited before the
  // remaining outputs are read once.
  ASSERT_TRUE(run_until([&] { return read_as<float>(sum) == 5.0f; }));
  EXPECT_EQ(5.0f, read_as<float>(sum));
  EXPECT_EQ(2.0f, read_as<float>(output(0, 2, MATH))) << "x0 as float32";
  EXPECT_EQ(3.0f, read_as<float>(output(0, 3, MATH))) << "x1";
  EXPECT_EQ(0.0f, read_as<float>(output(0, 4, MATH))) << "x2 is not used";
  EXPECT_EQ(4.0f, read_as<float>(output(1, 0, MATH))) << "upper limit";
  EXPECT_EQ(1, read_as<uint8_t>(truth));
  EXPECT_EQ(50, read_as<int16_t>(output(2, 0, MATH)));
  EXPECT_EQ(INT16_MAX, read_as<int16_t>(output(3, 0, MATH))) << "a zero denominator saturates";
  EXPECT_EQ(0, read_as<int16_t>(output(4, 0, MATH))) << "0 / 0 gives 0";
  EXPECT_EQ(2 * 2 + 1 + 3.0f, read_as<float>(output(5, 0, MATH))) << "linear source conversion";
  EXPECT_EQ(UINT8_MAX, read_as<uint8_t>(output(6, 0, MATH)));
  // Six outputs: a seventh reads the error toggle.
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, 6, MATH));
  EXPECT_EQ(1, logged("awm_0x10_math_setupmeas: invalid subchannel measurement request"));
  // -3 + 3 gives exactly 0, the value at which the truth byte in output 1 has to drop to 0.
  set_cell<int16_t>(0, -3);
  ASSERT_TRUE(run_until([&] { return read_as<float>(sum) == 0.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<uint8_t>(truth) == 0; }));
  // -7 + 3 = -4 checks that a negative sum passes the int16 conversion with its sign: -4 * 10 =
  // -40.
  set_cell<int16_t>(0, -7);
  ASSERT_TRUE(run_until([&] { return read_as<float>(sum) == -4.0f; }));
  EXPECT_EQ(-40, read_as<int16_t>(output(2, 0, MATH)));
}

TEST(Calc, MathWithoutChannelComputationComputesPerMeasurementWithoutState) {
  vc_calc_def_t deriv;
  // Raster 0xFFFF leaves the channel without a cyclic computation; the result is computed for the
  // measurement that asks for it, and the derivative has no previous value to work from.
  deriv.raster = 0xFFFF;
  deriv.in[0] = src(0);
  deriv.prog = vc_program({{16}, {160}, {16}, {64}});  // derivative (no state: 0.0) + x0
  (void)start_unit({vc_math_record(deriv)});
  set_cell<float>(0, 1.0f);
  const void* v = output(0, 0, MATH);
  const void* t = output(0, 1, MATH);
  const void* x0 = output(0, 2, MATH, R1ms);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(0.0f, read_as<float>(v)) << "nothing before the first value";
  ASSERT_TRUE(run_until([&] { return read_as<float>(v) == 1.0f; }));
  // The program adds the derivative to x0, so any nonzero derivative left in the result would keep
  // it from settling on x.
  for (float x : {5.0f, 9.0f}) {
    set_cell<float>(0, x);
    ASSERT_TRUE(run_until([&] { return read_as<float>(v) == x; })) << "the derivative adds 0.0: " << read_as<float>(v);
    EXPECT_EQ(1, read_as<uint8_t>(t));
    ASSERT_TRUE(run_until([&] { return read_as<float>(x0) == x; }));
  }
}

TEST(Calc, CondfuncTakesThenOrElseAndItsDefaultWhileAnInputIsMissing) {
  vc_calc_def_t c;
  c.in[0] = src(0);
  c.in[1] = src(1);
  c.prog = vc_program({{16}});                 // condition: x0
  c.then_prog = vc_program({{17}});            // then: x1
  c.else_prog = vc_program({{17}, {69}});      // else: -x1
  c.default_result = 42;
  vc_calc_def_t missing = c;                 // its second input is a unit that never answers
  // The bits from 24 upwards carry the unit number, here 30, and the lower ones the address of the
  // cell.
  missing.in[1].addr = 30u << 24 | cell(1);
  missing.raster = 0xFFFF;                    // raster 0
  (void)start_unit({vc_condfunc_record(c), vc_condfunc_record(missing)});
  set_cell<float>(0, 1.0f);
  set_cell<float>(1, 10.0f);
  const void* v = output(0, 0, COND);
  const void* m = output(1, 0, COND, R1ms);
  ASSERT_TRUE(run_until([&] { return read_as<float>(v) == 10.0f; }));
  set_cell<float>(0, -1.0f);
  ASSERT_TRUE(run_until([&] { return read_as<float>(v) == -10.0f; })) << "a condition of -1 does not hold";
  // 0.49 is positive and not zero, yet the condition must not hold. Cell 1 changes too, so that
  // the expected -3 can only be a fresh result of the else program.
  set_cell<float>(0, 0.49f);
  set_cell<float>(1, 3.0f);
  ASSERT_TRUE(run_until([&] { return read_as<float>(v) == -3.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<float>(m) == 42.0f; }));
  // Half a second in 1 ms steps gives a late or repeated request for the missing input time to
  // disturb the default.
  for (int i = 0; i < 500; i++) ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(42.0f, read_as<float>(m)) << "still the default";
  EXPECT_EQ(1, read_as<uint8_t>(output(1, 1, COND)));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, 3, COND));
  EXPECT_EQ(1, logged("awm_0x11_condfunc_setupmeas: invalid subchannel measurement request"));
}

TEST(Calc, BadRecordsAreLoggedAndEveryOtherChannelComputes) {
  vc_calc_def_t good;
  good.in[0] = src(0);
  good.prog = vc_program({{16}});
  vc_calc_def_t bad_raster = good;
  bad_raster.raster = 25;
  vc_calc_def_t bad_cond_raster = good;
  bad_cond_raster.raster = 12;
  // If the factor 3 were still applied, the output would be 18; the refused conversion has to
  // leave the delivered 6 as it is.
  vc_calc_def_t f_zero = good;  // used unconverted
  f_zero.in[0].conv[1] = 3;
  f_zero.in[0].conv[5] = 0;
  vc_calc_def_t bad_type = good;
  bad_type.in[0].data_type = 9;
  start_unit({vc_math_record(bad_raster), vc_condfunc_record(bad_cond_raster),
                                 vc_math_record(f_zero), vc_math_record(bad_type), vc_math_record(good)});
  set_cell<float>(0, 6.0f);
  // The VC number in the message is the position in the list of records, counted across both
  // channel types: the condfunc record is number 1.
  EXPECT_EQ(1, logged("awm_0x10_math_ini: invalid raster 25 of VC 0"));
  EXPECT_EQ(1, logged("awm_0x11_condfunc_ini: invalid raster 12 of VC 1"));
  EXPECT_EQ(1, logged("awm_man_quant2fact_offs: quantisation parameter F is 0.0 !!!"));
  EXPECT_EQ(1, logged("awm_man_setup_gw_meas: unknown data type 9"));
  EXPECT_EQ(nullptr, output(0, 0, MATH)) << "no instance to serve from";
  EXPECT_EQ(nullptr, output(1, 0, COND));
  const void* unconverted = output(2, 0, MATH);
  const void* never = output(3, 0, MATH);
  const void* ok = output(4, 0, MATH);
  ASSERT_TRUE(run_until([&] { return read_as<float>(ok) == 6.0f; }));
  ASSERT_TRUE(run_until([&] { return read_as<float>(unconverted) == 6.0f; }));
  // Read last, after two other channels have shown 6, so the 0.0 is not just a value seen too
  // early.
  EXPECT_EQ(0.0f, read_as<float>(never)) << "an input that is never requested holds the fallback";
}
}  // namespace
