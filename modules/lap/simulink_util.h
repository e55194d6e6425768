// Block helpers that generated models call: on- and off-delay timers and a bounded integrator.
//
// A timer instance is a uint32 counter (or a millisecond stamp) and a uint8 output owned by
// the caller; a counter of UTIL_TIMER_REACHED means the time has been reached. Times are
// float seconds; see util_simulink_limit_ms for how they become a limit.
#pragma once

#include <cstdint>

#include "lap_config.h"

// util_simulink_limit_ms → the limit of a time in ms: 0 for a negative time or NaN,
// UTIL_TIMER_REACHED when time × 1000 reaches 2^32, else time × 1000 truncated.
uint32_t util_simulink_limit_ms(float time);

// On-delay: the output rises once the input has been 1 for the time (counted in step ms).
void util_simulink_turnOn(uint8_t input, uint32_t step_ms, float time, uint32_t* counter, uint8_t* output);
// Off-delay: the output follows a rising input at once and falls the time after the input fell.
void util_simulink_turnOff(uint8_t input, uint32_t step_ms, float time, uint32_t* counter, uint8_t* output);

// The same on the wall-clock milliseconds (time_get_time_ms): stamp 0 means "not running";
// a start at millisecond 0 is kept as UTIL_TIMER_REACHED (the time counts 1 ms longer).
void util_simulink_turnOnAsync(uint8_t input, float time, uint32_t* stamp, uint8_t* output);
void util_simulink_turnOffAsync(uint8_t input, float time, uint32_t* stamp, uint8_t* output);

// The same counting calls: the limit is count calls.
void util_simulink_turnOnN(uint8_t input, uint32_t count, uint32_t* counter, uint8_t* output);
void util_simulink_turnOffN(uint8_t input, uint32_t count, uint32_t* counter, uint8_t* output);

// Over n elements; the time (or count) array serves element by element when its length
// equals n and n > 1, else its first element serves all.
void util_simulink_turnOnVect(const uint8_t* input, uint32_t n, uint32_t step_ms, const float* time,
                              uint32_t time_len, uint32_t* counter, uint8_t* output);
void util_simulink_turnOffVect(const uint8_t* input, uint32_t n, uint32_t step_ms, const float* time,
                               uint32_t time_len, uint32_t* counter, uint8_t* output);
void util_simulink_turnOnAsyncVect(const uint8_t* input, uint32_t n, const float* time, uint32_t time_len,
                                   uint32_t* stamp, uint8_t* output);
void util_simulink_turnOffAsyncVect(const uint8_t* input, uint32_t n, const float* time, uint32_t time_len,
                                    uint32_t* stamp, uint8_t* output);
void util_simulink_turnOnNVect(const uint8_t* input, uint32_t n, const uint32_t* count, uint32_t count_len,
                               uint32_t* counter, uint8_t* output);
void util_simulink_turnOffNVect(const uint8_t* input, uint32_t n, const uint32_t* count, uint32_t count_len,
                                uint32_t* counter, uint8_t* output);

// An array argument of the integrator; scalar: data[0] serves every element.
template <class T>
struct util_arg_t {
  const T* data;
  bool scalar;
  T at(uint32_t i) const { return data[scalar ? 0 : i]; }
};
struct util_flags_t {
  uint8_t* data;
  bool scalar;
};

// util_simulink_integratorK: per element, reset → state = reset value clamped into lower..upper;
// else first call → state = initial value (not clamped); else enable → state += input × sample
// time × gain, clamped; in these three cases the output is the state as float, otherwise it
// is left as it is. The first-call flags are cleared afterwards.
void util_simulink_integratorK(util_flags_t first_call, util_arg_t<uint8_t> reset, util_arg_t<uint8_t> enable,
                               util_arg_t<float> reset_value, util_arg_t<float> input, uint32_t n,
                               util_arg_t<float> gain, float sample_time, util_arg_t<float> lower,
                               util_arg_t<float> upper, util_arg_t<float> initial, float* output, double* state);
