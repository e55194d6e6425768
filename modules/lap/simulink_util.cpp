// Block helpers of generated models: the delay family and the bounded integrator.
#include "simulink_util.h"

#include <cmath>

#include "time_util.h"

namespace {
// Provides on- and off-delays and a limited integrator whose state lives entirely in the caller's
// variables. The scalar and vector delays end in one of two routines: delay counts steps per call,
// delay_async compares clock readings. An off-delay is the same rule with the active level 0.
// Callers must keep counter or stamp together with its output between calls, because both decide
// the next result.
constexpr double TWO_POW_32 = 4294967296.0;

// Compares before adding, so a long-running counter stops at UTIL_TIMER_REACHED instead of
// wrapping to a small value and starting the delay again.
uint32_t add_sat(uint32_t counter, uint32_t step) {
  return counter > UTIL_TIMER_REACHED - step ? UTIL_TIMER_REACHED : counter + step;
}

// The one rule of both delays, as an on-delay of the active level `on`: an output already
// active with a running counter stays; else the time reached makes it active and marks the
// counter; else it stays inactive and the counter grows.
void delay(bool on_level, uint8_t input, uint32_t step, uint32_t limit, bool negative, uint32_t* counter,
           uint8_t* output) {
  const uint8_t active = on_level ? 1 : 0;
  // An input at the idle level cancels the delay at once, and the next one starts from zero.
  if ((input != 0) != on_level) {
    *counter = 0;
    *output = 1 - active;
    return;
  }
  // A zero counter means the delay has not run, so an output preset to the active level is not
  // held but timed first. Once reached, a later change of the limit has no effect until the input
  // goes idle.
  if (*output == active && *counter != 0) return;
  // Tested before counting: with step 10 and limit 30 the first three calls leave the counter at
  // 10, 20 and 30, and the fourth switches. Limit 0 switches on the first call.
  if (negative || *counter >= limit) {
    *output = active;
    *counter = UTIL_TIMER_REACHED;
  } else {
    *output = 1 - active;
    *counter = add_sat(*counter, step);
  }
}

bool negative(float time) { return !(time >= 0.0f); } // NaN counts as negative

void delay_s(bool on_level, uint8_t input, uint32_t step, float time, uint32_t* counter, uint8_t* output) {
  delay(on_level, input, step, util_simulink_limit_ms(time), negative(time), counter, output);
}

// Wall-clock form: the elapsed time since the stamp plays the counter's part.
void delay_async(bool on_level, uint8_t input, float time, uint32_t* stamp, uint8_t* output) {
  const uint8_t active = on_level ? 1 : 0;
  if ((input != 0) != on_level) {
    *stamp = 0;
    *output = 1 - active;
    return;
  }
  // Once active, the clock is not consulted again, so its wrap cannot drop the output.
  if (*output == active && *stamp != 0) return;
  const uint32_t now = time_get_time_ms();
  // Stamp 0 means "not running", so a clock reading of exactly 0 needs a substitute.
  if (*stamp == 0) *stamp = now != 0 ? now : UTIL_TIMER_REACHED;
  // Unsigned subtraction stays right across a clock wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  const uint32_t elapsed = now - *stamp;
  *output = (negative(time) || elapsed >= util_simulink_limit_ms(time)) ? active : 1 - active;
}

template <class T>
T element(const T* values, uint32_t len, uint32_t n, uint32_t i) {
  // Any length other than n makes the first value apply to all elements; 3 values for 4 elements
  // use values[0] throughout.
  return values[(len == n && n > 1) ? i : 0];
}

float clamp(double x, float lo, float hi) { return static_cast<float>(x < lo ? lo : (x > hi ? hi : x)); }
// Stays in double so the integrator does not lose small increments to float rounding. NaN passes
// through both clamps, as neither comparison holds.
double clamp_d(double x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
}  // namespace

uint32_t util_simulink_limit_ms(float time) {
  // Catches NaN too, which must not reach the cast below.
  if (negative(time)) return 0;
  const float ms = time * 1000.0f;
  // Converting a float beyond the 32-bit range is undefined, so such times, infinity included,
  // take the largest limit. Others are cut to whole milliseconds, e.g. 1.5 s to 1500.
  if (static_cast<double>(ms) >= TWO_POW_32) return UTIL_TIMER_REACHED;
  return static_cast<uint32_t>(ms);
}

void util_simulink_turnOn(uint8_t input, uint32_t step_ms, float time, uint32_t* counter, uint8_t* output) {
  delay_s(true, input, step_ms, time, counter, output);
}
void util_simulink_turnOff(uint8_t input, uint32_t step_ms, float time, uint32_t* counter, uint8_t* output) {
  delay_s(false, input, step_ms, time, counter, output);
}
void util_simulink_turnOnAsync(uint8_t input, float time, uint32_t* stamp, uint8_t* output) {
  delay_async(true, input, time, stamp, output);
}
void util_simulink_turnOffAsync(uint8_t input, float time, uint32_t* stamp, uint8_t* output) {
  delay_async(false, input, time, stamp, output);
}
// Counts calls instead of time: with count 3 the output stays off for three calls and switches on
// the fourth.
void util_simulink_turnOnN(uint8_t input, uint32_t count, uint32_t* counter, uint8_t* output) {
  delay(true, input, 1, count, false, counter, output);
}
void util_simulink_turnOffN(uint8_t input, uint32_t count, uint32_t* counter, uint8_t* output) {
  delay(false, input, 1, count, false, counter, output);
}

// Each element has its own counter and output, so the elements run independently.
void util_simulink_turnOnVect(const uint8_t* input, uint32_t n, uint32_t step_ms, const float* time,
                              uint32_t time_len, uint32_t* counter, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++)
    delay_s(true, input[i], step_ms, element(time, time_len, n, i), &counter[i], &output[i]);
}
void util_simulink_turnOffVect(const uint8_t* input, uint32_t n, uint32_t step_ms, const float* time,
                               uint32_t time_len, uint32_t* counter, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++)
    delay_s(false, input[i], step_ms, element(time, time_len, n, i), &counter[i], &output[i]);
}
void util_simulink_turnOnAsyncVect(const uint8_t* input, uint32_t n, const float* time, uint32_t time_len,
                                   uint32_t* stamp, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++) delay_async(true, input[i], element(time, time_len, n, i), &stamp[i], &output[i]);
}
void util_simulink_turnOffAsyncVect(const uint8_t* input, uint32_t n, const float* time, uint32_t time_len,
                                    uint32_t* stamp, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++)
    delay_async(false, input[i], element(time, time_len, n, i), &stamp[i], &output[i]);
}
void util_simulink_turnOnNVect(const uint8_t* input, uint32_t n, const uint32_t* count, uint32_t count_len,
                               uint32_t* counter, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++)
    delay(true, input[i], 1, element(count, count_len, n, i), false, &counter[i], &output[i]);
}
void util_simulink_turnOffNVect(const uint8_t* input, uint32_t n, const uint32_t* count, uint32_t count_len,
                                uint32_t* counter, uint8_t* output) {
  for (uint32_t i = 0; i < n; i++)
    delay(false, input[i], 1, element(count, count_len, n, i), false, &counter[i], &output[i]);
}

// For each element a reset wins over the first call, the first call over enable, and without any
// of them the element holds.
void util_simulink_integratorK(util_flags_t first_call, util_arg_t<uint8_t> reset, util_arg_t<uint8_t> enable,
                               util_arg_t<float> reset_value, util_arg_t<float> input, uint32_t n,
                               util_arg_t<float> gain, float sample_time, util_arg_t<float> lower,
                               util_arg_t<float> upper, util_arg_t<float> initial, float* output, double* state) {
  for (uint32_t i = 0; i < n; i++) {
    uint8_t& first = first_call.data[first_call.scalar ? 0 : i];
    if (reset.at(i)) {
      state[i] = clamp(reset_value.at(i), lower.at(i), upper.at(i));
    } else if (first) {
      // The initial value is taken without limiting, and nothing is integrated in this call; the
      // limits apply from the next enabled step.
      state[i] = initial.at(i);
    } else if (enable.at(i)) {
      // State 1.0 with input 2, sample time 0.01 and gain 5 becomes 1.1. The state itself is
      // limited, so it leaves a limit as soon as the input reverses.
      state[i] = clamp_d(state[i] + static_cast<double>(input.at(i)) * sample_time * gain.at(i), lower.at(i),
                         upper.at(i));
    } else {
      // Skips the output write as well, so a disabled element keeps its last output.
      continue;
    }
    output[i] = static_cast<float>(state[i]);
  }
  // Cleared only after the loop, because a scalar flag serves all elements; clearing it earlier
  // would give only the first one its initial value. A reset on the first call uses the flag up
  // too.
  if (first_call.scalar) {
    first_call.data[0] = 0;
  } else {
    for (uint32_t i = 0; i < n; i++) first_call.data[i] = 0;
  }
}
