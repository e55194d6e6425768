// Logical digital inputs and outputs on a started GPIO block: every number's pin, the unknown numbers, the binary input copy, the second start.
#include <string>

#include "apal.h"
#include "awm_man.h"
#include "board_fixture.h"
#include "pin_config.h"

namespace {
class Dio : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(gpio_ini());
    remark();
  }
};

constexpr int IN_PIN[DIO_INPUTS] = {72, 60, 60, 18, 61, 62, 63, 64, 65, 74, 78, 79, 80, 81};
constexpr int ALL_PINS = 118;

// Each input's pin raised alone: exactly the inputs on that pin read 1 (1 and 2 share pin 60).
// The latch of every pin is set the other way, so reading the latch in place of the pin fails.
TEST_F(Dio, EveryInputReadsTheLevelOnItsPin) {
  for (uint32_t in = 0; in < DIO_INPUTS; in++) {
    SCOPED_TRACE(in);
    for (int pin = 0; pin < ALL_PINS; pin++) gpio_model_set_input(pin, pin == IN_PIN[in]);
    for (uint32_t k = 0; k < 4; k++) board_write32(GPIO_MODEL_BASE + 0x040 + 4 * k, 0xFFFFFFFFu);
    uint8_t bank = 0, p = 0;
    ASSERT_TRUE(XGpioPs_GetBankPin(static_cast<uint32_t>(IN_PIN[in]), &bank, &p));
    board_write32(GPIO_MODEL_BASE + 0x040 + 4u * bank, ~(1u << p));
    for (uint32_t other = 0; other < DIO_INPUTS; other++)
      EXPECT_EQ(digital_ioIn(other), IN_PIN[other] == IN_PIN[in] ? 1 : 0) << "input " << other;
  }
}

TEST_F(Dio, AnUnknownInputIsLoggedAndReadsLow) {
  const std::string msg = "digital_ioIn(): call to unknown channel";
  const int before = log_count(msg);
  for (int pin = 0; pin < ALL_PINS; pin++) gpio_model_set_input(pin, 1);
  EXPECT_EQ(digital_ioIn(14), 0);
  EXPECT_EQ(log_count(msg), before + 1);
  EXPECT_EQ(digital_ioIn(0xFFFFFFFFu), 0);
  EXPECT_EQ(accesses(FpgaCore::Gpio), 0);
}

// Each output switched on alone drives exactly its own pin; output 4 has none; output 11's pin
// stays an input, so only its latch changes.
TEST_F(Dio, EveryOutputDrivesItsPin) {
  constexpr int OUT_PIN[DIO_OUTPUTS] = {57, 76, 77, 9, -1, 66, 67, 68, 69, 70, 73, 54};
  for (uint32_t out = 0; out < DIO_OUTPUTS; out++) {
    SCOPED_TRACE(out);
    remark();
    digital_ioOut(out, 1);
    for (int pin = 0; pin < ALL_PINS; pin++) {
      const bool driven = pin == OUT_PIN[out] && out != DIO_OUT_11;
      EXPECT_EQ(gpio_model_pin(pin), driven ? 1 : 0) << "pin " << pin;
    }
    if (OUT_PIN[out] < 0) {
      EXPECT_EQ(accesses(FpgaCore::Gpio), 0);
    } else {
      EXPECT_EQ(gpio_model_latch(OUT_PIN[out]), 1);
    }
    digital_ioOut(out, 0);
    if (OUT_PIN[out] >= 0) {
      EXPECT_EQ(gpio_model_latch(OUT_PIN[out]), 0);
    }
  }
}

TEST_F(Dio, AnUnknownOutputIsLoggedWithItsNumber) {
  for (uint32_t out : {12u, 14u}) {
    const std::string msg = "digital_ioOut(): call to unknown channel " + std::to_string(out);
    const int before = log_count(msg);
    digital_ioOut(out, 1);
    EXPECT_EQ(log_count(msg), before + 1);
  }
  EXPECT_EQ(accesses(FpgaCore::Gpio), 0);
}

TEST_F(Dio, BinaryInputsAreCopiedEvery100ms) {
  const int pins[] = {78, 79, 80, 81};
  uint8_t* vars[] = {&B_rev1, &B_rev2, &B_rev3, &B_rev4};
  for (unsigned pattern = 0; pattern < 16; pattern++) {
    for (int i = 0; i < 4; i++) gpio_model_set_input(pins[i], (pattern >> i) & 1);
    rev_in_vkt_100ms();
    for (int i = 0; i < 4; i++) EXPECT_EQ(*vars[i], (pattern >> i) & 1) << pattern << " " << i;
  }
}

// A digital board code 0x03nn reads input nn - 1: 0x0304 is the telemetry radio status, pin 18.
TEST_F(Dio, BoardCodeOfClass3ReadsItsInput) {
  gpio_model_set_input(18, 1);
  EXPECT_EQ(awm_get_channel(0x0304), 1.0f);
  EXPECT_EQ(awm_get_channel(0x0305), 0.0f);
  gpio_model_set_input(18, 0);
  EXPECT_EQ(awm_get_channel(0x0304), 0.0f);
}

TEST_F(Dio, ASecondStartFailsWithTheGpioCode) {
  const int before = log_count("gpioConfig_ini: gpioConfigPtr already exists");
  EXPECT_FALSE(gpio_ini());
  EXPECT_EQ(log_count("gpioConfig_ini: gpioConfigPtr already exists"), before + 1);
  EXPECT_EQ(apalInitInt(), APAL_INIT_GPIO_ERROR);
  EXPECT_EQ(accesses(FpgaCore::Gpio), 0);
  ASSERT_NE(gpioConfigPtr_Get(), nullptr);
  EXPECT_EQ(gpioConfigPtr_Get()->BaseAddr, 0xE000A000u);
  EXPECT_EQ(gpioInstancePtr_Get()->IsReady, XGPIOPS_READY);
}

TEST_F(Dio, WithoutAStartThereIsNoInstance) {
  gpio_test_reset();
  const int cfg = log_count("gpioConfigPtr_Get: invalid config ptr");
  const int inst = log_count("gpioInstancePtr_Get: invalid instance ptr");
  EXPECT_EQ(gpioConfigPtr_Get(), nullptr);
  EXPECT_EQ(digital_ioIn(0), 0);
  EXPECT_EQ(log_count("gpioConfigPtr_Get: invalid config ptr"), cfg + 1);
  EXPECT_EQ(log_count("gpioInstancePtr_Get: invalid instance ptr"), inst + 1);
}

TEST(PinConfig, TheVariantHasEverything) {
  static_assert(pinConfig_getAnaEnabled(25) == 1 && pinConfig_getRevEnabled(3) == 1);
  static_assert(pinConfig_getLaptrigEnabled() == 1 && pinConfig_getCAN2Enabled() == 1);
  static_assert(pinConfig_getCANmaxIntf() == 2);
  static_assert(pinConfig_getRS232GPSEnabled() == 1 && pinConfig_getRS232TeleEnabled() == 1 &&
                pinConfig_getRS232Enabled() == 1);
}
}  // namespace
