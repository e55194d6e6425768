// The block helpers: limits, the delay family (counted, wall-clock, per call, over arrays) and the bounded integrator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../frame/unit_env.h"
#include "clock.h"
#include "simulink_util.h"

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit(""));
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(TimerLimit, IsDefinedForEveryFloat) {
  struct Case {
    float time;
    uint32_t limit;
  };
  const Case cases[] = {
      {0.0f, 0},         {-1.0f, 0},         {NaN, 0},           {0.02f, 20},       {0.4f, 400},
      {5.0f, 5000},      {0.0015f, 1},       {4294967.5f, UTIL_TIMER_REACHED}, // × 1000 rounds to 2^32
      {4294967.0f, 4294967040u},                                                // just below it
      {1e30f, UTIL_TIMER_REACHED}, {std::numeric_limits<float>::infinity(), UTIL_TIMER_REACHED},
  };
  for (const Case& c : cases) EXPECT_EQ(util_simulink_limit_ms(c.time), c.limit) << c.time;
}

// Runs a delay over inputs → its outputs call by call.
template <class F>
std::string run(F f, const std::string& inputs, uint32_t counter = 0, uint8_t out = 0) {
  std::string got;
  for (char c : inputs) {
    f(static_cast<uint8_t>(c == '1'), &counter, &out);
    got += static_cast<char>('0' + out);
  }
  return got;
}

TEST(Delays, OnAndOffDelaysCountTheirStepToTheLimit) {
  auto on = [](uint32_t step, float t) {
    return [=](uint8_t in, uint32_t* c, uint8_t* o) { util_simulink_turnOn(in, step, t, c, o); };
  };
  auto off = [](uint32_t step, float t) {
    return [=](uint8_t in, uint32_t* c, uint8_t* o) { util_simulink_turnOff(in, step, t, c, o); };
  };
  // limit 30 ms at step 10: three calls with input 1 count, the fourth rises
  EXPECT_EQ(run(on(10, 0.03f), "0111110"), "0000110");
  // a limit that the steps do not divide: rises on the call after the counter passed it
  EXPECT_EQ(run(on(10, 0.025f), "111111"), "000111");
  EXPECT_EQ(run(on(1, 0.0f), "0101"), "0101");   // time 0: at once
  EXPECT_EQ(run(on(1, -2.0f), "011"), "011");    // negative: at once
  EXPECT_EQ(run(on(1, NaN), "011"), "011");      // NaN counts as negative
  EXPECT_EQ(run(on(1000, 1e30f), "1111"), "0000");
  // off-delay: follows a rise at once, falls limit / step calls after the input fell, on the next
  EXPECT_EQ(run(off(10, 0.03f), "1100000"), "1111100");
  EXPECT_EQ(run(off(1, 0.0f), "1010"), "1010");
  // a zeroed off-delay with input 0 gives 1 for its time: models start it as run out
  EXPECT_EQ(run(off(10, 0.02f), "0000"), "1100");
  EXPECT_EQ(run(off(10, 0.02f), "0000", UTIL_TIMER_REACHED, 0), "0000");
}

TEST(Delays, CounterSaturatesAndAReachedOutputStays) {
  uint32_t c = UTIL_TIMER_REACHED - 5;
  uint8_t o = 0;
  util_simulink_turnOn(1, 10, 1e30f, &c, &o);
  EXPECT_EQ(c, UTIL_TIMER_REACHED);
  EXPECT_EQ(o, 0);
  util_simulink_turnOn(1, 10, 1e30f, &c, &o); // the saturated counter equals the limit
  EXPECT_EQ(o, 1);
  // output 1 with a running counter stays 1 even when the time grew
  c = 5;
  o = 1;
  util_simulink_turnOn(1, 1, 100.0f, &c, &o);
  EXPECT_EQ(o, 1);
  EXPECT_EQ(c, 5u);
}

TEST(Delays, CountingFormsCountCalls) {
  auto onN = [](uint8_t in, uint32_t* c, uint8_t* o) { util_simulink_turnOnN(in, 3, c, o); };
  auto offN = [](uint8_t in, uint32_t* c, uint8_t* o) { util_simulink_turnOffN(in, 2, c, o); };
  EXPECT_EQ(run(onN, "111110"), "000110");
  EXPECT_EQ(run(offN, "10000"), "11100");
}

TEST(Delays, ArraysTakeTheTimeArrayPerElementOnlyWhenItsLengthIsN) {
  const uint8_t in[3] = {1, 1, 1};
  const float times[3] = {0.0f, 0.01f, 0.02f};
  struct Case {
    uint32_t time_len;
    std::vector<uint8_t> after2; // outputs after two calls at step 10
  };
  const Case cases[] = {{3, {1, 1, 0}}, {1, {1, 1, 1}}, {2, {1, 1, 1}}};
  for (const Case& c : cases) {
    uint32_t counter[3] = {};
    uint8_t out[3] = {};
    util_simulink_turnOnVect(in, 3, 10, times, c.time_len, counter, out);
    util_simulink_turnOnVect(in, 3, 10, times, c.time_len, counter, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), c.after2) << c.time_len;
  }
  // one element: the array's first entry, whatever its length
  uint32_t counter = 0;
  uint8_t out = 0;
  util_simulink_turnOffVect(in, 1, 10, times + 2, 1, &counter, &out);
  EXPECT_EQ(out, 1);
  const uint8_t low[2] = {0, 0};
  const uint32_t counts[2] = {0, 2};
  uint32_t cn[2] = {};
  uint8_t on[2] = {1, 1};
  util_simulink_turnOffNVect(low, 2, counts, 2, cn, on);
  EXPECT_EQ(on[0], 0);
  EXPECT_EQ(on[1], 1);
}

TEST(Delays, WallClockFormsMeasureFromTheFirstActiveCall) {
  ASSERT_EQ(plat_clock_step(5), 0);
  uint32_t stamp = 0;
  uint8_t out = 0;
  util_simulink_turnOnAsync(1, 0.05f, &stamp, &out);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(plat_clock_step(49), 0);
  util_simulink_turnOnAsync(1, 0.05f, &stamp, &out);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(plat_clock_step(1), 0);
  util_simulink_turnOnAsync(1, 0.05f, &stamp, &out);
  EXPECT_EQ(out, 1);
  util_simulink_turnOnAsync(0, 0.05f, &stamp, &out);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(stamp, 0u);
  // off-delay over an array, one shared time
  const uint8_t hi[2] = {1, 1}, lo[2] = {0, 0};
  const float t = 0.02f;
  uint32_t st[2] = {};
  uint8_t o2[2] = {};
  util_simulink_turnOffAsyncVect(hi, 2, &t, 1, st, o2);
  util_simulink_turnOffAsyncVect(lo, 2, &t, 1, st, o2);
  EXPECT_EQ(o2[0], 1);
  ASSERT_EQ(plat_clock_step(20), 0);
  util_simulink_turnOffAsyncVect(lo, 2, &t, 1, st, o2);
  EXPECT_EQ(o2[0], 0);
  EXPECT_EQ(o2[1], 0);
}

TEST(IntegratorK, ResetFirstCallEnableAndNone) {
  const float lower = 0.0f, upper = 10.0f, gain = 2.0f, initial = 20.0f;
  uint8_t first = 1;
  float out[2] = {-1.0f, -1.0f};
  double state[2] = {};
  auto call = [&](uint8_t reset, uint8_t enable, float reset_value, const float* input) {
    util_simulink_integratorK({&first, true}, {&reset, true}, {&enable, true}, {&reset_value, true}, {input, false},
                              2, {&gain, true}, 0.5f, {&lower, true}, {&upper, true}, {&initial, true}, out, state);
  };
  const float in[2] = {1.0f, 4.0f};
  call(0, 1, 0.0f, in); // first call: the initial value, not clamped
  EXPECT_EQ(out[0], 20.0f);
  EXPECT_EQ(first, 0);
  call(0, 1, 0.0f, in); // enabled: 20 + 1·0.5·2, clamped to 10
  EXPECT_EQ(out[0], 10.0f);
  call(1, 1, 3.0f, in); // reset wins over enable
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 3.0f);
  call(0, 1, 0.0f, in);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[1], 7.0f);
  call(1, 0, -5.0f, in); // reset value clamped
  EXPECT_EQ(out[0], 0.0f);
  out[0] = 99.0f;
  call(0, 0, 0.0f, in); // none: the output is left as it is
  EXPECT_EQ(out[0], 99.0f);
  EXPECT_EQ(state[0], 0.0);
  // first-call flags per element are cleared per element
  uint8_t firsts[2] = {1, 0};
  uint8_t none = 0;
  float out2[2] = {};
  double st2[2] = {5.0, 5.0};
  util_simulink_integratorK({firsts, false}, {&none, true}, {&none, true}, {&lower, true}, {in, false}, 2,
                            {&gain, true}, 0.5f, {&lower, true}, {&upper, true}, {&initial, true}, out2, st2);
  EXPECT_EQ(out2[0], 20.0f);
  EXPECT_EQ(out2[1], 0.0f);
  EXPECT_EQ(firsts[0], 0);
}

}  // namespace
