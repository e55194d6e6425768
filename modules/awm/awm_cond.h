// The condition module types: condeval (0x0C), condcomb (0x0D), gearlookup (0x0E) and hysteresis (0x0F).
#pragma once

#include <cstdint>

#include "awm_net.h"
#include "awm_tab.h"

extern const awm_entry_t entry_0x0C_condeval;
extern const awm_entry_t entry_0x0D_condcomb;
extern const awm_entry_t entry_0x0E_gearlookup;
extern const awm_entry_t entry_0x0F_hysteresis;

// The comparison operators of a condition.
enum awm_cond_op_t : uint8_t { COND_EQ, COND_NE, COND_GE, COND_LE, COND_GT, COND_LT, COND_MASK };
// The output shapings of condeval and condcomb; any other code follows.
enum awm_cond_out_t : uint8_t { COND_OUT_FOLLOW, COND_OUT_BLINK, COND_OUT_PULSE, COND_OUT_TOGGLE };

// awm_0x0C_evaluate → 1 when value op threshold holds, else 0 (also for an unknown op). The
// bit mask takes both, rounded half away from zero and saturated, as uint32 (negative and NaN
// give 0) and holds when every bit of the threshold is set in the value.
uint8_t awm_0x0C_evaluate(double value, double threshold, uint8_t op);
// conv2doubleParam → a parameter word in the raw form of data_type: int8 and int16 words with
// their sign bit (7, 15) set are negative, the unsigned types and bool the word itself, int32
// signed, float32 its bits; 0.0 for an unknown type.
double conv2doubleParam(uint32_t word, uint16_t data_type);

// The output shaping of a switching signal: follow, blink, pulse or toggle.
struct awm_cond_shape_t {
  uint32_t counter;   // runs down by step while above floor
  uint32_t on_time;   // in the counter's unit
  uint32_t off_time;
  uint8_t mode;       // awm_cond_out_t
  uint8_t out;
  uint8_t prev;       // the flag of the previous pass
};
// awm_cond_shape → the output after one pass with flag: a rising flag starts a blink or pulse
// with the on-time; while the counter is above floor it goes down by step, else a blink
// switches phase and a pulse ends (the pulse whatever the flag does).
uint8_t awm_cond_shape(awm_cond_shape_t* s, uint8_t flag, uint32_t step, uint32_t floor);

// ---- test interface -------------------------------------------------------------
// The receive slots of an instance or measurement object (0x0C: k 0 is A, 1 is B; 0x0D: k
// 0..15), nullptr for none or k out of range.
vc_input_t* awm_0x0C_test_slot(void* instance, uint32_t k);
vc_input_t* awm_0x0D_test_slot(void* instance, uint32_t k);
vc_input_t* awm_0x0E_test_slot(void* object);
vc_input_t* awm_0x0F_test_slot(void* instance);
// awm_0x0C_test_state → state | flag << 8 | ladder index << 16 of an instance, 0 for none.
uint32_t awm_0x0C_test_state(const void* instance);
// awm_0x0F_test_state → the state 0..3 of an instance, 0 for none.
uint32_t awm_0x0F_test_state(const void* instance);
