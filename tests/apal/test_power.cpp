// Supply supervision on the simulated board: the power-good debounce tick by tick, the restart and the pull-ups coming
// back after a supply loss, the held getters, battery and current, the sensor supplies and the USB reset requests.
#include <fstream>
#include <sstream>
#include <string>

#include "adc.h"
#include "axispi_model.h"
#include "board_fixture.h"
#include "clock.h"
#include "dio.h"
#include "max7301.h"
#include "max7301_model.h"
#include "power.h"
#include "rtos.h"
#include "seram_layout.h"
#include "spi.h"
#include "supply_model.h"
#include "unit_inputs_model.h"

namespace {
constexpr int ON_PIN = 60;

class Power : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    unit_inputs_model_couple(true);
    ASSERT_TRUE(gpio_ini());
    power_test_reset();
    supply_model_set(true);
    remark();
  }
  void TearDown() override {
    // The supply goes back on before the supervision is reset and the base fixture tears down,
    // since a test may end early with it off.
    supply_model_set(true);
    power_test_reset();
    BoardTest::TearDown();
  }
  static void ticks(int n, int level) {
    // The level is set once and stays after the last tick; a tick is one direct call of
    // power_vkt_1ms, so no clock has to run.
    gpio_model_set_input(ON_PIN, level);
    for (int i = 0; i < n; i++) power_vkt_1ms();
  }
};

TEST_F(Power, OneLowTickAfterALongGoodPeriodGivesEightyHighTicksWithoutPower) {
  ticks(500, 1);
  ASSERT_EQ(power_getPwrGood(), 1);
  const std::string lost = "power_vkt_1ms: power false detected (ON >= 80ms), reset on_cnt to 80";
  int before = log_count(lost);
  ticks(1, 0);
  EXPECT_EQ(power_getPwrGood(), 0);
  EXPECT_EQ(b_pwr_good, 0);
  EXPECT_EQ(log_count(lost), before + 1);
  gpio_model_set_input(ON_PIN, 1);
  // The low tick loads the count with 80 and each high tick takes one off. After 80 of them it is
  // 0 but power is still not good; the tick that finds it at 0 reports good.
  for (int t = 1; t <= 80; t++) {
    power_vkt_1ms();
    ASSERT_EQ(power_getPwrGood(), 0) << "high tick " << t;
  }
  power_vkt_1ms();
  EXPECT_EQ(power_getPwrGood(), 1) << "the 81st high tick";
  EXPECT_EQ(b_pwr_good, 1);
}

TEST_F(Power, ABounceRestartsTheCountAndSaysFromWhere) {
  ticks(1, 0);
  ticks(50, 1);
  // 50 high ticks after the low one leave 80 - 50 = 30, the value the message starts from.
  const std::string bounce = "power_vkt_1ms: power false (re-)detected (ON for 50ms), set on_cnt from 30 to 80";
  int before = log_count(bounce);
  ticks(1, 0);
  EXPECT_EQ(log_count(bounce), before + 1);
  EXPECT_EQ(power_on_count(), 80u);
  // The shorter text matches either form of the message, so a repeat in the other wording would be
  // counted too.
  int quiet = log_count("power_vkt_1ms: power false");
  ticks(5, 0); // staying low says nothing more
  EXPECT_EQ(log_count("power_vkt_1ms: power false"), quiet);
  ticks(81, 1);
  EXPECT_EQ(power_getPwrGood(), 1);
}

TEST_F(Power, TheGettersHoldWhilePowerIsNotGood) {
  madc_model_set_volts(3, 1.25);
  EXPECT_EQ(adc_getVoltageTS(3), 1.25f);
  EXPECT_EQ(adc_getVoltageUnfilTS(3), 1.25f);
  EXPECT_EQ(adc_getVoltageBypassUnfilTS(3), 1.25f);
  ticks(1, 0);
  madc_model_set_volts(3, 2.5);
  EXPECT_EQ(adc_getVoltageTS(3), 1.25f);
  EXPECT_EQ(adc_getVoltageUnfilTS(3), 1.25f);
  EXPECT_EQ(adc_getVoltageBypassUnfilTS(3), 1.25f) << "the bypass getter ignores a hold, not the supply";
  ticks(80, 1);
  EXPECT_EQ(adc_getVoltageTS(3), 1.25f) << "the 80th high tick";
  ticks(1, 1);
  EXPECT_EQ(adc_getVoltageTS(3), 2.5f);
}

// Expanders configured, five pull-ups on, then the supply drops and returns: → the restores done before the return.
class SupplyReturn : public Power {
protected:
  static constexpr uint32_t ON[][2] = {{1, 0}, {1, 7}, {1, 15}, {2, 3}, {2, 9}};
  uint32_t drop_and_return() {
    axispi_model_reset();
    max7301_model_attach();
    EXPECT_TRUE(spi_IOInit());
    // The chips are configured before the pull-ups are set. EXPECT is used throughout this helper
    // because ASSERT needs a function without a return value.
    EXPECT_TRUE(run_while_stepping(max7301_Init));
    EXPECT_TRUE(adc_pullup_init());
    for (const auto& p : ON) adc_pullup_set(p[0], p[1], 1);
    EXPECT_EQ(max7301_model_port_level(1, 3), 0);
    ticks(300, 1);
    supply_model_set(false); // the expanders forget everything
    // One tick has to see the line low, or the supervision would not know of the loss and would
    // start no restore.
    power_vkt_1ms();
    EXPECT_EQ(max7301_model_port_level(1, 3), -1);
    supply_model_set(true);
    return power_restores_done();
  }
  static void until_restored(uint32_t restores) {
    // The restore runs in its own task, which gets on while the clock is stepped. The limit of
    // 5000 steps keeps a restore that does not come from hanging the test; exactly one must have
    // been done.
    for (int i = 0; power_restores_done() == restores && i < 5000; i++) ASSERT_EQ(plat_clock_step(1), 0);
    ASSERT_EQ(power_restores_done(), restores + 1);
    EXPECT_STREQ(power_restore_task(), "tPwrRestore") << "the raster made no transfer of its own";
  }
  static void expect_pullups_back() {
    for (int chip = 0; chip < 2; chip++)
      for (int port = 0; port < 16; port++) {
        bool want_on = false;
        for (const auto& p : ON)
          want_on |= p[0] == static_cast<uint32_t>(chip + 1) && p[1] == static_cast<uint32_t>(port);
        EXPECT_EQ(max7301_model_port_level(chip, port), want_on ? 0 : 1) << "expander " << chip << " port " << port;
      }
  }
};

TEST_F(SupplyReturn, RestartsTheAnalogCoreAndBringsEveryPullUpBackOutsideTheRaster) {
  const uint32_t restores = drop_and_return();
  const uint64_t transfers = axispi_model_transfers();
  remark();
  // The supply model already holds the ON line high, so the ticks are called directly. With the
  // count at 80 after the loss, the 70th tick leaves 10, and the 11 further ticks below reach the
  // 81st, where power is good.
  for (int t = 1; t <= 70; t++) power_vkt_1ms();
  // The 70th tick restarted conversion (off, then on) and handed the expanders to the restore task.
  std::vector<FpgaAccess> madc;
  for (const FpgaAccess& a : core_accesses(mark_, FpgaCore::Madc))
    if (a.write) madc.push_back(a);
  ASSERT_EQ(madc.size(), 2u);
  EXPECT_EQ(madc[0].value & 1u, 0u);
  EXPECT_EQ(madc[1].value & 1u, 1u);
  until_restored(restores);
  // That is at least 80 transfers: 24 for each chip's eight registers and one or more for each of
  // the 32 ports.
  EXPECT_GE(axispi_model_transfers() - transfers, 2u * 24 + 32) << "both expanders configured, every port written";
  expect_pullups_back();
  ticks(11, 1);
  EXPECT_EQ(power_getPwrGood(), 1);
}

// A loaded host can let a transfer's completion come too late; one lost transfer at the return must
// not leave an expander shut down (every pull-up off) until the next supply loss.
TEST_F(SupplyReturn, LostTransfersAreRetriedAsAtStartUp) {
  const std::string retried =
      "max7301_Init (Device = 0): 4 attempts were necessary to configure device; communication is unstable!";
  const int before = log_count(retried);
  const uint32_t restores = drop_and_return();
  // Set after drop_and_return, whose own transfers would otherwise use up the failures. Three
  // failures make the fourth attempt the good one.
  axispi_model_short_rx(3); // each attempt ends at its first transfer
  for (int t = 1; t <= 70; t++) power_vkt_1ms();
  until_restored(restores);
  EXPECT_EQ(log_count(retried), before + 1);
  EXPECT_EQ(max7301_getComFaults(0), MAX7301_FAULT_RETRIED);
  expect_pullups_back();
}

TEST_F(Power, BatteryAndCurrentAreScaledAndLimitedToTheirVariables) {
  struct Case {
    double battery, current;
    uint8_t ub;
    uint16_t iecu;
  };
  // ub counts tenths of a volt, truncated, and the current is the channel voltage times 200. 1.25
  // * 5.2074 V is 6.509 V and gives 65; 5 * 5.2074 V would give 260, which must stop at 255 and
  // not wrap to 4.
  const Case cases[] = {
      {5.0 * 5.2074, 5.0, 255, 1000}, // ub saturates
      {1.25 * 5.2074, 1.25, 65, 250},
      {-3.0, -1.0, 0, 0},             // negative readings give 0
      {0.0, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.battery << " V");
    unit_inputs_set_battery(c.battery);
    unit_inputs_set_current_volts(c.current);
    uecu_meas_1ms();
    iecu_meas_10ms();
    EXPECT_EQ(ub, c.ub);
    EXPECT_EQ(iecu_unit, c.iecu);
  }
  madc_model_set_counts(29, 32767, 32767); // 40 V on the channel: saturated
  madc_model_set_counts(30, 32767, 32767);
  uecu_meas_1ms();
  iecu_meas_10ms();
  EXPECT_EQ(ub, 255);
  EXPECT_EQ(iecu_unit, 7999) << "39.9988 V x 200, truncated";
}

TEST_F(Power, SensorSuppliesFollowTheActivePageAndReportTheirStatus) {
  const uint32_t active = seramActiveOffset.load();
  uint8_t* cells[6] = {&SENS_5V_1_ENABLE, &SENS_5V_2_ENABLE, &SENS_5V_3_ENABLE,
                       &SENS_5V_4_ENABLE, &SENS_10V_ENABLE,  &SENS_12V_ENABLE};
  const int enable_pin[6] = {66, 67, 68, 69, 70, 73};
  uint8_t* status[6] = {&sens_5V_1_curr, &sens_5V_2_curr, &sens_5V_3_curr,
                        &sens_5V_4_curr, &sens_10V_curr,  &sens_12V_curr};
  for (int i = 0; i < 6; i++) EXPECT_EQ(*cells[i], 1) << "built in: every supply on";
  sensor_pwr_10ms();
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(gpio_model_latch(enable_pin[i]), 1);
    EXPECT_EQ(*status[i], 1) << "supply " << i;
  }
  EXPECT_EQ(gpio_model_pin(74), 0) << "the 12 V status line is low while that supply is good";
  // The working page switches 5V_2 and 12V off; the reference page still has them on.
  seram_area.work = seram_area.ref;
  seram_area.work.SENS_5V_2_ENABLE.v = 0;
  seram_area.work.SENS_12V_ENABLE.v = 0;
  seramActiveOffset.store(SERAM_WORKPAGE_ADDR);
  // Index 3 is 5V_4, which stays enabled: its status must drop because of the fault alone.
  unit_inputs_set_sensor_fault(3, true);
  sensor_pwr_10ms();
  EXPECT_EQ(gpio_model_latch(67), 0);
  EXPECT_EQ(gpio_model_latch(73), 0);
  EXPECT_EQ(sens_5V_2_curr, 0);
  EXPECT_EQ(sens_12V_curr, 0);
  EXPECT_EQ(sens_5V_4_curr, 0) << "a faulty supply";
  EXPECT_EQ(sens_5V_1_curr + sens_5V_3_curr + sens_10V_curr, 3);
  unit_inputs_set_sensor_fault(3, false);
  // Back on the first page, the 12 V supply must come on again; this also leaves the offset as the
  // test found it.
  seramActiveOffset.store(active);
  sensor_pwr_10ms();
  EXPECT_EQ(sens_12V_curr, 1);
}

TEST_F(Power, UsbResetsAreRequestedOnTheFirstTickAndThenOnlyOnChange) {
  auto kernel_log = [] {
    kernel_log_flush();
    std::ifstream f(kernel_unit_dir() + "/log/kernel.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  auto count = [&](const std::string& text) {
    const std::string log = kernel_log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
    return n;
  };
  const std::string reset0 = "usb reset request kind 1 state 0", reg0 = "usb reset request kind 2 state 0",
                    reset1 = "usb reset request kind 1 state 1";
  // The log may hold requests from earlier tests, so the checks count from here.
  const int r0 = count(reset0), g0 = count(reg0), r1 = count(reset1);
  // The first tick requests both kinds, although nothing has changed yet; the next two find the
  // same state and request nothing.
  sensor_pwr_10ms();
  sensor_pwr_10ms();
  sensor_pwr_10ms();
  EXPECT_EQ(count(reset0), r0 + 1);
  EXPECT_EQ(count(reg0), g0 + 1);
  USB_RESET = 1;
  sensor_pwr_10ms();
  sensor_pwr_10ms();
  // Back to 0 is a change as well, hence the second request of kind 1 with state 0; kind 2 does
  // not follow USB_RESET.
  USB_RESET = 0;
  sensor_pwr_10ms();
  EXPECT_EQ(count(reset1), r1 + 1);
  EXPECT_EQ(count(reset0), r0 + 2);
  EXPECT_EQ(count(reg0), g0 + 1);
}

}  // namespace
