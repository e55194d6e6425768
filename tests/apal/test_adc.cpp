// The analog input core driver against its model: counts to volts, channel bounds, hold, pull-up image, the published voltages.
#include <cmath>

#include "ana.h"
#include "board_fixture.h"
#include "framework.h"

namespace {
using Adc = BoardTest;

// One count is 5 V / 4096, about 1.22 mV, and the sample is the signed low 16 bits of the
// register. The upper 16 bits must not reach the result, whatever they hold.
TEST_F(Adc, CountsBecomeVoltsFromTheLowHalfOnly) {
  struct Case {
    int16_t counts;
    int32_t high_half;
    float volts;
  };
  // The last rows separate sign extension from the upper half: -1 must read -0.0012207 V with
  // 0x1234 and with 0x0000 above it, and +4096 must stay 5 V under 0xFFFF. The ends of the range
  // are 32767 * 5 / 4096 = 39.99878 V and -40 V.
  const Case cases[] = {
      {4096, MADC_MODEL_HIGH_NOISE, 5.0f},     {-4096, MADC_MODEL_HIGH_NOISE, -5.0f},
      {1, MADC_MODEL_HIGH_NOISE, 0.0012207031f}, {0x7FFF, MADC_MODEL_HIGH_NOISE, 39.998779296875f},
      {-32768, MADC_MODEL_HIGH_NOISE, -40.0f}, {0, 0xFFFF, 0.0f},
      {4096, 0xFFFF, 5.0f},                    {-1, 0x1234, -0.0012207031f},
      {-1, 0x0000, -0.0012207031f},
  };
  for (uint16_t ch : {0, 25, 31}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << ch << " counts " << c.counts << " high half " << c.high_half);
      madc_model_set_high_half(c.high_half);
      madc_model_set_counts(ch, c.counts, c.counts);
      EXPECT_FLOAT_EQ(adc_getVoltageTS(ch), c.volts);
      EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(ch), c.volts);
      EXPECT_FLOAT_EQ(adc_getVoltageBypassUnfilTS(ch), c.volts);
    }
  }
  // Each getter reads its own register block.
  madc_model_set_counts(3, 100, -200);
  // The filtered getter takes the first count, the other two the second: 100 counts are 0.122 V,
  // -200 counts are -0.244 V.
  EXPECT_FLOAT_EQ(adc_getVoltageTS(3), 100 * 5.0f / 4096);
  EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(3), -200 * 5.0f / 4096);
  EXPECT_FLOAT_EQ(adc_getVoltageBypassUnfilTS(3), -200 * 5.0f / 4096);
}

TEST_F(Adc, ChannelsFromThirtyTwoOnReadZeroWithoutTouchingTheCore) {
  // With 3 V on the model's channels, an index that wrapped (33 & 31 = 1) would return 3 V instead
  // of 0.
  for (int ch = 0; ch < MADC_MODEL_CHANNELS; ch++) madc_model_set_volts(ch, 3.0);
  int logged = log_count("adc_getVoltageTS: no such channel (32 >= 32)");
  remark();
  for (uint16_t ch : {32, 33, 255, 65535}) {
    EXPECT_EQ(adc_getVoltageTS(ch), 0.0f) << ch;
    EXPECT_EQ(adc_getVoltageUnfilTS(ch), 0.0f) << ch;
    EXPECT_EQ(adc_getVoltageBypassUnfilTS(ch), 0.0f) << ch;
  }
  EXPECT_EQ(accesses(FpgaCore::Madc), 0);
  // The channel number is part of the text, so 33, 255 and 65535 do not add to this count.
  EXPECT_EQ(log_count("adc_getVoltageTS: no such channel (32 >= 32)"), logged + 1);
  EXPECT_EQ(log_count("adc_getVoltageBypassUnfilTS: no such channel (65535 >= 32)"), 1);
}

TEST_F(Adc, HoldFreezesTheFilteredAndUnfilteredGettersWhileTheBypassFollows) {
  madc_model_set_counts(5, 1000, 1100);
  // These reads come before the hold, so both getters have a value of channel 5 to repeat while
  // held.
  EXPECT_FLOAT_EQ(adc_getVoltageTS(5), 1000 * 5.0f / 4096);
  EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(5), 1100 * 5.0f / 4096);
  adc_setHold(1);
  madc_model_set_counts(5, 2000, 2100);
  remark();
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(adc_getVoltageTS(5), 1000 * 5.0f / 4096);
    EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(5), 1100 * 5.0f / 4096);
    EXPECT_FLOAT_EQ(adc_getVoltageBypassUnfilTS(5), 2100 * 5.0f / 4096);
  }
  // The three accesses are the bypass reads, one per pass; the six held reads add none.
  EXPECT_EQ(accesses(FpgaCore::Madc), 3) << "held getters read nothing";
  // The bypass getter keeps its own last value: it does not feed the held ones.
  adc_setHold(0);
  EXPECT_FLOAT_EQ(adc_getVoltageTS(5), 2000 * 5.0f / 4096);
  EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(5), 2100 * 5.0f / 4096);
}

// Banks count from 1 to 2 and ports from 0 to 15, with one image bit per port.
TEST_F(Adc, PullUpImageTakesOnlyValidBanksAndPorts) {
  ASSERT_TRUE(adc_pullup_init());
  EXPECT_EQ(adc_pullup_image(1), 0u);
  EXPECT_EQ(adc_pullup_image(2), 0u);
  adc_pullup_set(2, 3, 1);
  adc_pullup_set(1, 15, 1);
  adc_pullup_set(1, 0, 1);
  // Port 0 is set and then cleared, so bank 1 must end with bit 15 alone (0x8000): clearing one
  // port leaves its neighbours as they were.
  adc_pullup_set(1, 0, 0);
  EXPECT_EQ(adc_pullup_image(1), 1u << 15);
  EXPECT_EQ(adc_pullup_image(2), 1u << 3);
  EXPECT_TRUE(adc_pullup_reInit());
  EXPECT_EQ(adc_pullup_image(1), 1u << 15) << "re-applying keeps the image";
  EXPECT_EQ(adc_pullup_image(2), 1u << 3);

  // Both sides of the bank range and the first port past the end are tried, and the images must
  // come out unchanged.
  adc_pullup_set(3, 0, 1);
  adc_pullup_set(0, 0, 1);
  adc_pullup_set(1, 16, 1);
  adc_pullup_set(2, 0xFFFFFFFFu, 1);
  EXPECT_EQ(adc_pullup_image(1), 1u << 15);
  EXPECT_EQ(adc_pullup_image(2), 1u << 3);
  EXPECT_EQ(log_count("adc_pullup_set(): no such bank 3"), 1);
  EXPECT_EQ(log_count("adc_pullup_set(): no such bank 0"), 1);
  EXPECT_EQ(log_count("adc_pullup_set(): no such channel 16 (bank 1, req 1)!"), 1);

  // A new init empties the images, unlike adc_pullup_reInit above, which keeps them.
  ASSERT_TRUE(adc_pullup_init());
  EXPECT_EQ(adc_pullup_image(1) | adc_pullup_image(2), 0u);
}

TEST_F(Adc, TheHundredMillisecondRasterPublishesEveryInput) {
  float* const vars[] = {&ana01, &ana02, &ana03, &ana04, &ana05, &ana06, &ana07, &ana08, &ana09,
                         &ana10, &ana11, &ana12, &ana13, &ana14, &ana15, &ana16, &ana17, &ana18,
                         &ana19, &ana20, &ana21, &ana22, &ana23, &ana24, &ana25, &ana26};
  static_assert(sizeof vars / sizeof vars[0] == ANA_INPUTS);
  // Scale 0.1 gives ana01 0.1 V and ana26 2.6 V, so swapped inputs show. The second scale catches
  // variables that still hold the first pass.
  for (double scale : {0.1, 0.17}) {
    SCOPED_TRACE(scale);
    for (int ch = 0; ch < MADC_MODEL_CHANNELS; ch++) {
      // The filtered value (-1) must not be published.
      madc_model_set_counts(ch, -1, static_cast<int16_t>(std::lround(scale * (ch + 1) * 4096 / 5)));
    }
    remark();
    r100ms(0);
    // The model stores whole counts, so the allowed error is half a count, 0.61 mV: 0.1 V is 81.92
    // counts, stored as 82 and read back as 0.1001 V.
    for (int i = 0; i < static_cast<int>(ANA_INPUTS); i++)
      EXPECT_NEAR(*vars[i], scale * (i + 1), 5.0 / 4096 / 2) << "ana" << (i + 1);
    EXPECT_EQ(accesses(FpgaCore::Madc), static_cast<int>(ANA_INPUTS));
  }
}

}  // namespace
