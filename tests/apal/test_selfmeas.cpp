// Self-measurements: the unit temperature against SciPy over the sensor's characteristic, its stored maximum, the
// life time, and the XADC readings against the converter's published transfer functions.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../timebase/oracle.h"
#include "board_fixture.h"
#include "nvramst.h"
#include "seram_layout.h"
#include "selfmeas.h"
#include "xadc.h"
#include "xadc_model.h"

namespace {
// Feeds codes into the ADC and XADC models, calls the periodic measuring functions by hand and
// checks the published variables and the stored values. Maximum temperature and life time take
// their starting values from the store and are then kept in the module, so a test resets the
// module, writes the store and measures, in that order. Published temperatures are whole degrees
// plus 40 in a byte, so 20 °C appears as 60.
constexpr int PTC_CH = 31;

// The 30 °C stored after the reset gives the tests a known maximum to start from, which appears as
// 70.
class SelfMeas : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    selfmeas_test_reset();
    set_stored_max(30.0f);
  }
  static void set_stored_max(float t) { ASSERT_EQ(nvramst_set_maxTECU(&t), 0); }
  static float stored_max() {
    float t = 0;
    EXPECT_EQ(nvramst_get_maxTECU(&t), 0);
    return t;
  }
  static void measure_counts(int16_t counts) {
    madc_model_set_counts(PTC_CH, counts, counts);
    tecu_meas_1s();
  }
};

TEST_F(SelfMeas, TheTemperatureFollowsTheCharacteristicAsSciPyInterpolatesIt) {
  std::vector<int> counts;
  for (int c = 82; c <= 4014; c += 7) counts.push_back(c); // 0.1001 .. 4.8999 V
  std::ostringstream list, xs, ys;
  for (size_t i = 0; i < counts.size(); i++) list << (i ? "," : "") << counts[i];
  for (uint32_t i = 0; i < PTC_POINTS; i++) {
    xs << (i ? "," : "") << INT_PTC_TABLE.volts[i];
    ys << (i ? "," : "") << INT_PTC_TABLE.degc[i];
  }
  // Extrapolation continues the outer segments of the table, as the unit is expected to do for
  // voltages beyond its ends.
  std::vector<std::string> want = python_lines(
      "from scipy.interpolate import interp1d\n"
      "f = interp1d([" + xs.str() + "], [" + ys.str() + "], fill_value='extrapolate')\n"
      "for c in [" + list.str() + "]:\n"
      "    print(repr(float(f(c * 5 / 4096))))\n");
  ASSERT_EQ(want.size(), counts.size()) << "SciPy did not run";
  for (size_t i = 0; i < counts.size(); i++) {
    measure_counts(static_cast<int16_t>(counts[i]));
    const double t = std::stod(want[i]), v = counts[i] * 5.0 / 4096;
    ASSERT_NEAR(tecu_meas_last_degc(), t, 2e-3) << v << " V";
    const double shown = std::floor(t + 40.0);
    // Close to a whole degree the permitted 2e-3 difference could tip the rounding either way, so
    // the byte is not checked within 0.01 of one.
    if (std::fabs(t + 40.0 - std::round(t + 40.0)) > 1e-2) {
      ASSERT_EQ(tecu_core, shown < 0 ? 0 : shown > 255 ? 255 : shown) << v << " V";
    }
    // The voltage in whole millivolts: 82 counts are 0.10009765625 V and give 100.
    ASSERT_EQ(utecu_core, static_cast<uint16_t>(std::floor(v * 1000.0 + 1e-9))) << v << " V";
  }
  // Table points give their temperatures exactly.
  for (uint32_t i = 0; i < PTC_POINTS; i++) {
    float t = 0;
    ASSERT_TRUE(utils_lookup(&t, INT_PTC_TABLE.degc, INT_PTC_TABLE.volts[i], INT_PTC_TABLE.volts, PTC_POINTS - 1));
    EXPECT_EQ(t, INT_PTC_TABLE.degc[i]);
  }
}

TEST_F(SelfMeas, AFaultySensorReadsTwentyDegreesAndTheMaximumOnlyRises) {
  measure_counts(41); // 0.05 V: no sensor
  EXPECT_EQ(tecu_core, 60);
  EXPECT_EQ(lttecu_max, 70) << "30 °C from the store";
  EXPECT_EQ(stored_max(), 30.0f);
  measure_counts(3932); // 4.8 V: below -40 °C by extrapolation, shown as 0
  EXPECT_LT(tecu_meas_last_degc(), -40.0f);
  EXPECT_EQ(tecu_core, 0);
  EXPECT_EQ(lttecu_max, 70);
  EXPECT_EQ(stored_max(), 30.0f) << "never stored as a maximum";
  measure_counts(98); // 0.12 V: above 150 °C by extrapolation
  EXPECT_GT(tecu_meas_last_degc(), 150.0f);
  EXPECT_EQ(lttecu_max, tecu_core);
  // The store receives the whole-degree value behind tecu_core, not the fractional temperature.
  EXPECT_EQ(stored_max(), static_cast<float>(tecu_core) - 40.0f);
  // Written only when it rises.
  set_stored_max(-1.0f);
  // The -1 in the store serves as a marker. The maximum held in the module already equals this
  // reading, so a needless write, or reading the store again, would replace it.
  measure_counts(98);
  measure_counts(1916); // about 20 °C
  EXPECT_EQ(stored_max(), -1.0f);
  EXPECT_EQ(tecu_core, 60);
}

TEST_F(SelfMeas, AStoredMaximumOutsideTheByteIsLimited) {
  const float stored[] = {-100.0f, NAN, 300.0f, 20.5f};
  const uint8_t shown[] = {0, 0, 255, 60};
  for (int i = 0; i < 4; i++) {
    selfmeas_test_reset();
    set_stored_max(stored[i]);
    // 41 counts read as 20 °C, or 60, yet the first two rows stay at 0: the value used for a
    // faulty sensor does not raise the maximum. 20.5 + 40 is rounded down to 60.
    measure_counts(41);
    EXPECT_EQ(lttecu_max, shown[i]) << stored[i];
  }
}

TEST_F(SelfMeas, TheLifeTimeAdvancesASecondPerCallAndIsStoredEachTime) {
  struct Case {
    uint32_t stored;
    uint16_t ltecu;
  };
  // ltecu counts steps of 360 s. 359 becomes 360 and gives 1; 23592959 becomes 23592960 = 65536 *
  // 360 and is held at 65535. The stored seconds stop at 0xFFFFFFFF instead of wrapping to 0.
  const Case cases[] = {{0, 0}, {359, 1}, {23592959, 65535}, {23592960, 65535}, {0xFFFFFFFF, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    selfmeas_test_reset();
    uint32_t s = c.stored;
    ASSERT_EQ(nvramst_set_lifeTime(&s), 0);
    ltecu_meas_1s();
    EXPECT_EQ(ltecu, c.ltecu);
    ASSERT_EQ(nvramst_get_lifeTime(&s), 0);
    EXPECT_EQ(s, c.stored == 0xFFFFFFFF ? c.stored : c.stored + 1);
  }
  selfmeas_test_reset();
  uint32_t s = 3600;
  ASSERT_EQ(nvramst_set_lifeTime(&s), 0);
  for (int i = 0; i < 360; i++) ltecu_meas_1s();
  EXPECT_EQ(ltecu, 11);
  ASSERT_EQ(nvramst_get_lifeTime(&s), 0);
  EXPECT_EQ(s, 3960u);
}

TEST_F(SelfMeas, XadcReadingsFollowThePublishedTransferFunctions) {
  xadc_model_reset();
  auto degc = [](uint16_t code) { return code * 503.975 / 65536 - 273.15; };
  auto volts = [](uint16_t code) { return code * 3.0 / 65536; };
  // This order leaves 80.0 as the highest, 20.0 as the lowest and 51.5 as the current value.
  // Comparing with the returned codes keeps the converter's step size out of the 1e-3 tolerance.
  const uint16_t t1 = xadc_model_set(XadcRail::Temp, 80.0), t2 = xadc_model_set(XadcRail::Temp, 20.0),
                 t3 = xadc_model_set(XadcRail::Temp, 51.5);
  const uint16_t v1 = xadc_model_set(XadcRail::Vccint, 1.05), v2 = xadc_model_set(XadcRail::Vccint, 0.95);
  // A single extreme code moves one stored extreme: this one raises the maximum and leaves the
  // minimum at its power-on value, and the 0 below does the reverse.
  xadc_model_set_code(XadcRail::Vccaux, 0xFFF0);
  xadc_model_set_code(XadcRail::Vccpint, 0x0000);
  xadc_model_set(XadcRail::Vccpaux, 1.71);
  xadc_model_set(XadcRail::Vccddr, 1.35);
  xadc_meas_100ms();
  EXPECT_NEAR(tecu_sys, degc(t3), 1e-3);
  EXPECT_NEAR(tecu_sys, 51.5, 0.07) << "one step of the converter";
  EXPECT_NEAR(tecu_sys_mx, degc(t1), 1e-3);
  EXPECT_NEAR(tecu_sys_mn, degc(t2), 1e-3);
  EXPECT_NEAR(vccint_sys, volts(v2), 1e-6);
  EXPECT_NEAR(vccint_sys_mx, volts(v1), 1e-6);
  EXPECT_NEAR(vccint_sys_mn, volts(v2), 1e-6);
  EXPECT_NEAR(vccaux_sys, volts(0xFFF0), 1e-6);
  EXPECT_NEAR(vccaux_sys_mx, volts(0xFFF0), 1e-6);
  EXPECT_NEAR(vccaux_sys_mn, 1.8, 1e-3) << "power-on value";
  EXPECT_EQ(vccpint_sys, 0.0f);
  EXPECT_EQ(vccpint_sys_mn, 0.0f);
  EXPECT_NEAR(vccpint_sys_mx, 1.0, 1e-3);
  EXPECT_NEAR(vccpaux_sys, 1.71, 1e-3);
  EXPECT_NEAR(vccpaux_sys_mn, 1.71, 1e-3);
  EXPECT_NEAR(vccpaux_sys_mx, 1.8, 1e-3);
  EXPECT_NEAR(vccmem_sys, 1.35, 1e-3);
  EXPECT_EQ(xadc_getVccMem(), vccmem_sys);
  // Temperature and four supplies have three values each, which makes 15; vccmem_sys adds one and
  // xadc_getVccMem() another.
  EXPECT_EQ(accesses(FpgaCore::Xadc), 17) << "one read per value, and the getter's own";
  xadc_model_reset();
}

}  // namespace
