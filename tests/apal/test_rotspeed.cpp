// Revolution inputs on the simulated core: frequencies from period counts (against a NumPy float32 model), channel
// configuration field by field, the 24-bit time fields, the core's timeout and enable.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "apal_config.h"
#include "board_fixture.h"
#include "../timebase/oracle.h"
#include "revc_model.h"
#include "rotspeed.h"

namespace {

// Puts raw counts, frequencies or register contents into the model of the core and checks what the
// rotational speed calls return, write and log. SetUp resets the model and runs
// RotationalSpeed_Init(), so the core is enabled but no channel has a timeout yet; remark() keeps
// those accesses out of later counts. A reading runs from count and sum to a mean period in whole
// ticks and then to hertz. Configuration runs the other way, from seconds to ticks packed beside
// other fields in three registers per channel.
class Rev : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    revc_model_reset();
    ASSERT_TRUE(RotationalSpeed_Init());
    remark();
  }
  void TearDown() override {
    revc_model_reset();
    BoardTest::TearDown();
  }
};

TEST_F(Rev, AFrequencyIsFiftyMegahertzOverTheMeanPeriodInWholeTicks) {
  struct Case {
    uint32_t count, sum;
    float hz;
  };
  // 2000000 / 4 is a mean of 500000 ticks, and 50e6 / 500000 is 100 Hz. 1000001 / 2 is cut to the
  // same 500000, so the result is exactly 100; 2 / 3 is cut to 0 and reads as 0 Hz.
  const Case cases[] = {
      {4, 2000000, 100.0f},  // 10 ms periods
      {0, 123456, 0.0f},     // no period measured
      {2, 1000001, 100.0f},  // the mean is truncated before dividing
      {3, 2, 0.0f},          // a sum below its count: no period, never an infinite frequency
      {255, 0xFFFFFF, 50e6f / 65793.0f},
      {1, 17, 50e6f / 17.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " sum " << c.sum);
    revc_model_set_raw(1, c.count, c.sum);
    EXPECT_EQ(RotationalSpeed_GetSpeed(1), c.hz);
  }
  int before = log_count("RotationalSpeed channel no 4 doesn't exist on this target!");
  EXPECT_EQ(RotationalSpeed_GetSpeed(4), 0.0f);
  EXPECT_EQ(log_count("RotationalSpeed channel no 4 doesn't exist on this target!"), before + 1);
  // Count and sum come from a single read, so they cannot stem from two different measurements.
  // The refused channel 4 adds no access.
  EXPECT_EQ(accesses(FpgaCore::Rev), static_cast<int>(sizeof cases / sizeof cases[0])) << "one read per frequency";
}

TEST_F(Rev, RandomCountsAndSumsAgreeWithTheFloat32Model) {
  std::vector<std::pair<uint32_t, uint32_t>> cases;
  uint32_t seed = 2026;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 1000; i++) {
    // Count gets the top 8 bits, 0..255, and sum the top 24. The further shift by 14 leaves sums
    // of 0..1023, where means of 0 become likely.
    uint32_t count = next() >> 24, sum = next() >> 8;
    if (i % 10 == 0) sum >>= 14; // small sums, some below their count
    cases.push_back({count, sum});
  }
  std::ostringstream list;
  for (size_t i = 0; i < cases.size(); i++) list << (i ? "," : "") << cases[i].first << "," << cases[i].second;
  // The mean is below 2^24 and fits a float32 exactly, so the division is the one step that rounds
  // and the results can be compared for equality.
  std::vector<std::string> want = python_lines("import numpy as np\nv = [" + list.str() +
                                               "]\n"
                                               "for c, s in zip(v[0::2], v[1::2]):\n"
                                               "    m = s // c if c else 0\n"
                                               "    print(repr(float(np.float32(50e6) / np.float32(m))) if m else '0.0')\n");
  ASSERT_EQ(want.size(), cases.size()) << "the NumPy model did not run";
  for (size_t i = 0; i < cases.size(); i++) {
    revc_model_set_raw(static_cast<int>(i % 4), cases[i].first, cases[i].second);
    const float got = RotationalSpeed_GetSpeed(static_cast<uint32_t>(i % 4));
    ASSERT_EQ(got, std::stof(want[i])) << "count " << cases[i].first << " sum " << cases[i].second;
  }
}

TEST_F(Rev, TheCoreMeasuresOnlyWhileEnabledAndWithinItsTimeout) {
  revc_model_set_frequency(2, 250.0);
  EXPECT_EQ(RotationalSpeed_GetSpeed(2), 0.0f) << "no timeout programmed yet";
  // 0.5 s would be 25000000 ticks and is held at 16777215, about 0.336 s. The 200000 ticks of 250
  // Hz fit easily, and the 16666667 of 3 Hz just fit.
  RotationalSpeed_InitChan(2, 2.0f, 0.5f, 0.001f, 16, 8, 0);
  EXPECT_EQ(RotationalSpeed_GetSpeed(2), 250.0f);
  revc_model_set_frequency(2, 2.5); // 20 000 000 ticks, beyond the 24-bit timeout
  EXPECT_EQ(RotationalSpeed_GetSpeed(2), 0.0f);
  revc_model_set_frequency(2, 3.0);
  EXPECT_NEAR(RotationalSpeed_GetSpeed(2), 3.0f, 1e-5);
  revc_model_reset(); // disabled again
  // With the timeout preloaded to its maximum, the missing enable is what makes the reading 0.
  revc_model_preload(2, RevcChannel{0, 0, 0xFFFFFF});
  revc_model_set_frequency(2, 250.0);
  EXPECT_EQ(RotationalSpeed_GetSpeed(2), 0.0f);
}

TEST_F(Rev, ConfiguringAChannelChangesOnlyItsFieldsEachByItsOwnReadModifyWrite) {
  // 0xFEC0FFC0 is the complement of the field mask 0x013F003F: bits outside the fields start at 1
  // and the fields at 0, so overwriting the whole word would show.
  const RevcChannel before{0xFEC0FFC0u, 0x00123456u, 0xAB000000u}; // every other bit set in config and timing 2
  for (int c = 0; c < 4; c++) revc_model_preload(c, before);
  const std::string tmax = "RotationalSpeed Tmax: 0.500000 of channel 1 exceeds the core's 16777215 ticks, set to 0.336 s";
  int tmax_before = log_count(tmax);
  remark();
  RotationalSpeed_InitChan(1, 2.0f, 0.5f, 0.001f, 16, 8, 1);
  RevcChannel r = revc_model_channel(1);
  // The last argument lands in bit 24, Filter_Hy 8 from bit 16 and Filter_Th 16 from bit 0, which
  // gives 0xFFC8FFD0. In timing 1, Zmin fills the top byte and 0.001 s becomes 50000 ticks below
  // it.
  EXPECT_EQ(r.config, (before.config & ~0x013F003Fu) | 1u << 24 | 8u << 16 | 16u);
  EXPECT_EQ(r.timing1, 2u << 24 | 50000u);
  EXPECT_EQ(r.timing2, 0xABFFFFFFu) << "0.5 s is held at the largest 24-bit time, the top byte kept";
  EXPECT_EQ(log_count(tmax), tmax_before + 1);
  std::vector<FpgaAccess> a = core_accesses(mark_, FpgaCore::Rev);
  ASSERT_EQ(a.size(), 12u) << "six fields, six read-modify-writes";
  for (size_t i = 0; i < a.size(); i += 2) {
    EXPECT_FALSE(a[i].write);
    EXPECT_TRUE(a[i + 1].write);
    EXPECT_EQ(a[i].offset, a[i + 1].offset);
  }
  for (int c : {0, 2, 3}) {
    EXPECT_EQ(revc_model_channel(c).config, before.config);
    EXPECT_EQ(revc_model_channel(c).timing1, before.timing1);
    EXPECT_EQ(revc_model_channel(c).timing2, before.timing2);
  }
}

TEST_F(Rev, OutOfRangeSettingsAreRefusedOneByOne) {
  RotationalSpeed_InitChan(0, 2.0f, 0.1f, 0.001f, 16, 8, 0);
  struct Case {
    float zmin, tmax, tmin;
    uint32_t th, hy;
    const char* logged;
    uint32_t config, timing1, timing2;
  };
  // The rows build on each other and must keep their order: a refused value leaves its field as
  // the call before left it, while the other fields are still written. The first row keeps
  // Filter_Th 16, the second takes 63 but keeps Filter_Hy 8. Tmin 0.4 passes the range check, yet
  // its 20000000 ticks are held at 0xFFFFFF.
  const Case cases[] = {
      {2, 0.1f, 0.001f, 64, 8, "RotationalSpeed Filter_Th: 64 of channel 0 out of range 0...63!", 8u << 16 | 16u,
       2u << 24 | 50000u, 5000000u},
      {2, 0.1f, 0.001f, 63, 64, "RotationalSpeed Filter_Hy: 64 of channel 0 out of range 0...63!", 8u << 16 | 63u,
       2u << 24 | 50000u, 5000000u},
      {2, 0.1f, 0.6f, 63, 63, "RotationalSpeed Tmin: 0.600000 of channel 0 out of range 0...0.5!", 63u << 16 | 63u,
       2u << 24 | 50000u, 5000000u},
      {2, 0.1f, -0.001f, 63, 63, "RotationalSpeed Tmin: -0.001000 of channel 0 out of range 0...0.5!",
       63u << 16 | 63u, 2u << 24 | 50000u, 5000000u},
      {2, 0.1f, NAN, 63, 63, "RotationalSpeed Tmin: nan of channel 0 out of range 0...0.5!", 63u << 16 | 63u,
       2u << 24 | 50000u, 5000000u},
      {2, 0.1f, 0.4f, 63, 63, "RotationalSpeed Tmin: 0.400000 of channel 0 exceeds the core's", 63u << 16 | 63u,
       2u << 24 | 0xFFFFFFu, 5000000u},
      // Zmin and the timeout are limited before they become unsigned.
      {-3, -1.0f, 0.0f, 63, 63, nullptr, 63u << 16 | 63u, 0, 0},
      {300, NAN, 0.0f, 63, 63, nullptr, 63u << 16 | 63u, 0xFFu << 24, 0},
  };
  // The two rows without a message expect silent limiting: Zmin -3 becomes 0 and 300 becomes 255,
  // the most its byte holds, while a timeout of -1 or NAN becomes 0. Converting a negative float
  // or NAN straight to unsigned would be undefined.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged ? c.logged : "limited");
    int before = c.logged ? log_count(c.logged) : 0;
    RotationalSpeed_InitChan(0, c.zmin, c.tmax, c.tmin, c.th, c.hy, 0);
    if (c.logged) {
      EXPECT_EQ(log_count(c.logged), before + 1);
    }
    EXPECT_EQ(revc_model_channel(0).config, c.config);
    EXPECT_EQ(revc_model_channel(0).timing1, c.timing1);
    EXPECT_EQ(revc_model_channel(0).timing2, c.timing2);
  }
  int before = log_count("RotationalSpeed channel no 4 doesn't exist on this target!");
  // Restarts the access count, so the 0 below speaks for the refused call alone.
  remark();
  RotationalSpeed_InitChan(4, 2.0f, 0.1f, 0.001f, 16, 8, 0);
  EXPECT_EQ(accesses(FpgaCore::Rev), 0);
  EXPECT_EQ(log_count("RotationalSpeed channel no 4 doesn't exist on this target!"), before + 1);
  before = log_count("RotationalSpeed selectCore called with unsupported channel number 4, max. supported: 4");
  EXPECT_EQ(selectCore(4), 0u);
  EXPECT_EQ(selectCore(3), REVC_BASE);
  EXPECT_EQ(log_count("RotationalSpeed selectCore called with unsupported channel number 4, max. supported: 4"),
            before + 1);
}

TEST_F(Rev, StartUpChecksTheCoreAndEnablesIt) {
  // The enable was written by RotationalSpeed_Init() in SetUp; the second call, with another
  // version in the model, must return false.
  EXPECT_EQ(revc_model_control(), 1u);
  revc_model_set_version(0x10300000);
  EXPECT_FALSE(RotationalSpeed_Init());
  EXPECT_GE(log_count("APAL: Module ID 'RevC': Incompatible version, exp: 1041B000, found: 10300000"), 1);
}

}  // namespace
