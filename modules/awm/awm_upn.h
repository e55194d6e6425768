// The reverse-Polish calculator of the calculation modules and the lap function: programs of 5-byte instructions over four inputs.
#pragma once

#include <cstdint>

constexpr uint32_t AWM_UPN_INSTR_SIZE = 5;
constexpr uint32_t AWM_UPN_PROG_INSTR = 20;          // instructions of a record's program
constexpr uint32_t AWM_UPN_PROG_SIZE = AWM_UPN_INSTR_SIZE * AWM_UPN_PROG_INSTR;
constexpr uint32_t AWM_UPN_STACK = 21;
constexpr uint8_t AWM_UPN_END = 0xFF;
static_assert(AWM_UPN_PROG_SIZE == 100);

// One state slot of a stateful opcode: a double, a timestamp or counter, or a flag.
union awm_upn_slot_t {
  double d;
  uint32_t u;
  uint8_t flag;
};
static_assert(sizeof(awm_upn_slot_t) == 8);

// The state of one program, owned by its module.
struct awm_upn_mem_t {
  double prev_result;     // stored by the caller after each calculation; read by opcode 163
  awm_upn_slot_t* slots;  // nullptr: no state slots
  uint16_t count;
};

// awm_man_upn_calc → the program's result; 0.0 without program or for a length below 5.
double awm_man_upn_calc(const uint8_t* prog, uint32_t len, awm_upn_mem_t* mem, uint32_t prev_ts, uint32_t cur_ts,
                        double x0, double x1, double x2, double x3, uint8_t first);
// awm_man_upn_memsize → the state slots the first instr instructions need (0xFF does not stop the count).
uint16_t awm_man_upn_memsize(const uint8_t* prog, uint32_t instr);
// awm_man_upn_init: the slots of mem in the order of the instructions, then the previous result
// 0.0; nothing without mem or slots.
void awm_man_upn_init(const uint8_t* prog, uint32_t instr, awm_upn_mem_t* mem);
// awm_man_mem_init: previous result 0.0.
void awm_man_mem_init(awm_upn_mem_t* mem);
// awm_man_conv2double → the raw value (host order, in the width of its type) as double; 0.0 for
// an unknown type.
double awm_man_conv2double(const uint8_t raw[4], uint16_t data_type);
// checkNaN → 1 for NaN or infinite, else 0.
int checkNaN(double x);
// awm_upn_truth → 1 when x rounds half away from zero to a non-zero integer; NaN is false.
uint8_t awm_upn_truth(double x);
// awm_upn_sat → x rounded half away from zero and saturated into lo..hi; NaN gives 0.
int64_t awm_upn_sat(double x, int64_t lo, int64_t hi);

// The shared value stack (one raster task computes every program).
void stack_init();
void push(double v);
double pop();

// ---- test interface -------------------------------------------------------------
// → the stack's depth now.
uint32_t awm_upn_stack_depth();
// → the timestamp the timers of every program start from (taken at the first initialisation).
uint32_t awm_upn_first_ts();
