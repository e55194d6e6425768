// System speed and PWM output channels in a unit whose inputs are data-page cells: the wheel rules, the distance, the PWM core's writes.
#include <cmath>
#include <vector>

#include "awm_net.h"
#include "awm_pwmout.h"
#include "awm_speed.h"
#include "calc_env.h"
#include "mpwm.h"
#include "mpwm_model.h"
#include "pwmdiag.h"
#include "spi.h"
#include "time_util.h"
#include "tle6232.h"
#include "tle6232_model.h"
#include "vc_io_records.h"

using namespace calctest;

namespace {
// googletest takes ownership of the environment, hence the bare new. The namespace-scope
// initialiser registers it before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);
constexpr uint16_t SPEED = 0x07, PWM = 0x09;

// Wheel k reads cell k, so a later set_cell(k, ...) moves that wheel in every record built here.
// The case table relies on the limit of 50 and the 5 % band.
vc_speed_def_t wheels_on_cells(uint16_t drive) {
  vc_speed_def_t s;
  for (uint32_t k = 0; k < 4; k++) s.wheel[k] = src(k);
  s.limit = 50.0f;
  s.band = 5.0f;
  s.drive = drive;
  return s;
}

// The buffer is cut down to the number of writes returned, so empty() on the result means nothing
// was written since the mark.
std::vector<MpwmWrite> writes_since(uint64_t mark) {
  std::vector<MpwmWrite> w(MPWM_MODEL_LOG_DEPTH);
  w.resize(static_cast<size_t>(mpwm_model_writes_since(mark, w.data(), MPWM_MODEL_LOG_DEPTH)));
  return w;
}
// A failed ASSERT leaves only this helper, not the test that called it.
void run_ms(int ms) {
  for (int i = 0; i < ms; i++) ASSERT_EQ(plat_clock_step(1), 0);
}

// One unit for both types: the PWM channel's start delay is timed from the unit's start.
TEST(SpeedPwm, WheelRulesDistanceAndThePwmOutputsWritesDutyDelayAndDiagnosis) {
  time_util_ini();
  mpwm_model_reset();
  tle6232_model_reset();
  tle6232_model_attach();
  ASSERT_TRUE(spi_IOInit());
  ASSERT_TRUE(PwmOut_Init());
  ASSERT_TRUE(tle6232_init());
  PwmOut_startdelay = 2000;

  vc_speed_def_t raw = wheels_on_cells(0);
  raw.out_type = 2;
  vc_speed_def_t single = wheels_on_cells(0);
  single.single = 1;
  vc_speed_def_t missing = wheels_on_cells(0);  // axle B lacks wheel 3: never computed
  missing.wheel[3].addr = 0;
  vc_speed_def_t as_int32 = wheels_on_cells(0);
  as_int32.out_type = 4;
  vc_pwmout_def_t pwm;
  pwm.src = src(8);
  pwm.output = 1;
  pwm.n = 2;
  pwm.x = {0, 100};
  pwm.y = {0, 50};
  // The mark has to be taken before start_unit, because the writes made at ini are among those
  // checked.
  const uint64_t before_ini = mpwm_model_write_mark();
  (void)start_unit({vc_speed_record(wheels_on_cells(0)), vc_speed_record(wheels_on_cells(1)),
                    vc_speed_record(wheels_on_cells(2)), vc_speed_record(raw), vc_speed_record(single),
                    vc_speed_record(missing), vc_speed_record(wheels_on_cells(7)), vc_speed_record(as_int32),
                    vc_pwmout_record(pwm)});
  // The first argument of output() is the record's position in the start_unit list. Records 0 to 2
  // carry drives 0 to 2, so speed[d] belongs to drive d; a new record inserted before the end
  // shifts all later indices.
  const void* speed[3] = {output(0, 0, SPEED), output(1, 0, SPEED), output(2, 0, SPEED)};
  const void* dist0 = output(0, 1, SPEED);
  const void* raw0 = output(3, 0, SPEED);
  const void* rawdist = output(3, 1, SPEED);
  const void* single0 = output(4, 0, SPEED);
  const void* missing0 = output(5, 0, SPEED);
  const void* toggle = &error_toggle;
  EXPECT_EQ(toggle, output(7, 0, SPEED)) << "an output type other than 2 and 6";
  // The refusal of record 7 just above must not be logged as a bad subchannel. Only the next
  // request, subchannel 2, raises the count to 1.
  EXPECT_EQ(0, logged("awm_0x07_systemspeed_setupmeas: invalid subchannel measurement request"));
  EXPECT_EQ(toggle, output(0, 2, SPEED));
  EXPECT_EQ(1, logged("awm_0x07_systemspeed_setupmeas: invalid subchannel measurement request"));
  const void* duty = output(8, PWMOUT_OUT_DUTY, PWM);
  const void* input = output(8, PWMOUT_OUT_INPUT, PWM);
  const void* diag = output(8, PWMOUT_OUT_DIAG, PWM);
  EXPECT_EQ(toggle, output(8, 3, PWM));
  EXPECT_EQ(1, logged("awm_0x09_pwmout_setupmeas: invalid subchannel measurement request"));

  // At ini the output goes to 0 % at the record's frequency (0: 100 Hz).
  {
    const std::vector<MpwmWrite> w = writes_since(before_ini);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().channel, 1);
    // 100 Hz is a 10 ms period, so one count is 20 ns. The output is inverted: 20 % duty later
    // gives 500000 × (1 - 0.2) = 400000 counts high.
    EXPECT_EQ(mpwm_model_channel(1).period, 500000u);
    EXPECT_EQ(mpwm_model_channel(1).high, 500000u) << "inverted: 0 % is high for the whole period";
  }
  // Input 40 on the curve (0, 0) (100, 50) is 20 %, held at 0 % until 2 s of application time.
  set_cell<float>(8, 40.0f);
  timespec t;
  clock_appltime(&t);
  // Subtracting the time already used stops the clock at 1900 ms however long the start took, 100
  // ms before the delay ends.
  run_ms(static_cast<int>(1900 - timespec_to_ms(t)));
  EXPECT_EQ(0, read_as<uint16_t>(duty)) << "still in the start delay";
  EXPECT_EQ(mpwm_model_channel(1).high, 500000u);
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(duty) == 20; }, 300));
  clock_appltime(&t);
  EXPECT_GE(timespec_to_ms(t), 2000);
  EXPECT_EQ(40, read_as<int16_t>(input));
  EXPECT_EQ(mpwm_model_channel(1).period, 500000u);
  EXPECT_EQ(mpwm_model_channel(1).high, 400000u);
  const uint64_t steady = mpwm_model_write_mark();
  run_ms(100);
  EXPECT_TRUE(writes_since(steady).empty()) << "an unchanged value writes nothing";

  // The switch reports a short to ground on output 1: bit 1 of output 2 (b0 + 2 b1 + 4 b2 + 8 b3).
  tle6232_model_set_code(1, Tle6232Code::ShortToGround);
  pwmdiag_100ms();
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(diag) != 0; }, 100));
  uint8_t b[4];
  pwmdiag_LS_getDiag(1, &b[0], &b[1], &b[2], &b[3]);
  // The expected value comes from pwmdiag's own bits, so this checks the packing. The wait for a
  // non-zero value above rules out a match of two zeros.
  EXPECT_EQ(read_as<uint16_t>(diag), b[0] + 2 * b[1] + 4 * b[2] + 8 * b[3]);
  tle6232_model_set_code(1, Tle6232Code::Ok);
  pwmdiag_100ms();

  // A failed source gives 0 %; when it comes back with the same value, 20 % is written again.
  vc_input_t* slot = awm_0x09_test_slot(vc_data_tab[8].instance);
  ASSERT_NE(slot, nullptr);
  // Delivery is stopped first, then the timeout is handed to the slot directly. Cell 8 keeps its
  // 40 throughout.
  awm_man_stop_gw_meas(slot);
  (void)awm_man_meas_read(GW_CODE_TIMEOUT, nullptr, slot);
  run_ms(30);
  EXPECT_EQ(mpwm_model_channel(1).high, 500000u) << "0 % on a failed source";
  const vc_source_t again = awm_man_read_source(vc_data_tab[8].record, PWMOUT_OFF_SOURCE);
  ASSERT_EQ(awm_man_setup_gw_meas(&again, slot, R10ms), 0);
  // An unchanged value writes nothing, so this passes only if the failure also replaced the
  // remembered 20 %.
  ASSERT_TRUE(run_until([&] { return mpwm_model_channel(1).high == 400000u; }, 300)) << "20 % again";

  // The wheel rules, drive 0 (axle B), 1 (axle A) and 2 (all four), limit 50, band 5 %.
  struct Case {
    const char* what;
    float w[4];
    float speed[3];
    uint16_t raw;  // drive 0, × 36
  };
  // Wheels 0 and 1 form axle A, 2 and 3 axle B. In the first row 10 and 10.4 differ by less than 5
  // %, giving 10.2, and 10.2 × 36 = 367.2 reads 367. In the second, 10 and 11 are too far apart
  // and 11 wins. Drive 2 takes the second-highest plausible wheel: 20 out of 20, 30, 10, 11.
  const Case cases[] = {
      {"axle B agrees: its mean", {20, 20, 10.0f, 10.4f}, {10.2f, 20, 20}, 367},
      {"axle B disagrees: its faster wheel", {20, 30, 10, 11}, {11, 30, 20}, 396},
      {"both axle-B wheels implausible: axle A", {20, 20.5f, 60, 70}, {20.25f, 20.25f, 20}, 729},
      {"one implausible wheel: the other of its axle", {60, 12, 10, 70}, {10, 12, 10}, 360},
      {"four wheels 1, 2, 3, 4", {1, 2, 3, 4}, {4, 2, 3}, 144},
      {"every wheel implausible", {60, 61, 62, 63}, {0, 0, 0}, 0},
      {"second-highest 0: the highest", {0, 0, 0, 9}, {9, 0, 9}, 324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t k = 0; k < 4; k++) set_cell<float>(k, c.w[k]);
    // Neighbouring rows have different raw values, so the previous row's result cannot end this
    // wait. It watches record 3 only; the 30 ms that follow let the other records catch up.
    ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(raw0) == c.raw; }, 200));
    run_ms(30);
    for (int d = 0; d < 3; d++) EXPECT_FLOAT_EQ(read_as<float>(speed[d]), c.speed[d]) << "drive " << d;
    EXPECT_EQ(read_as<uint16_t>(raw0), c.raw);
    // The limit does not apply here: the row starting with 60 expects 60 although the limit is 50.
    EXPECT_FLOAT_EQ(read_as<float>(single0), c.w[0]) << "single input: wheel 0 alone";
  }
  EXPECT_EQ(0.0f, read_as<float>(missing0)) << "a missing wheel source stops the update";
  EXPECT_GT(logged("Systemspeed AWM called with invalid drive selection (7)"), 0);

  // 10.0 for one second adds 10.0 to the distance; the u16 distance is its rounding.
  for (uint32_t k = 0; k < 4; k++) set_cell<float>(k, 10.0f);
  // The last row left drive 0 at 9. Waiting for 10.0 before taking d0 keeps the old speed out of
  // the measured second.
  ASSERT_TRUE(run_until([&] { return read_as<float>(speed[0]) == 10.0f; }, 200));
  const float d0 = read_as<float>(dist0);
  run_ms(1000);
  EXPECT_NEAR(read_as<float>(dist0) - d0, 10.0f, 1e-3f);
  // Record 3 has the same wheels and drive as record 0, so both distances run alike and one can be
  // checked against the other.
  EXPECT_EQ(read_as<uint16_t>(rawdist), static_cast<uint16_t>(std::lround(read_as<float>(dist0))));
}
}  // namespace
