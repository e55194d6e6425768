// The reverse-Polish calculator: the shared value stack, the opcodes and the state slots of the stateful ones.
#include "awm_upn.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "tsyn.h"

namespace {
// A program is a row of fixed-size instructions, an opcode byte with its operand behind it, and
// awm_man_upn_calc runs them in turn on an emptied stack and returns the top value. Opcodes with a
// memory take their slots in program order, so sizing, initialising and running must walk the same
// program with the same slots_of. The slots have to be initialised before the first pass. The
// stack is shared by all programs, so one calculation must finish before the next begins. Calc
// reads prev_result but does not store its own result there.
double stack[AWM_UPN_STACK];
uint32_t depth = 0;
// The first program initialised takes the timestamp, and later ones reuse it.
bool first_ts_taken = false;
uint32_t first_ts = 0;

constexpr double TS_SECONDS = 0.0001;      // one timestamp unit
constexpr double TWO_PI = 6.28318530716;   // as the configuration tool computes the filter
// The lowest filter frequency in Hz; it keeps the time constant finite, at about 15.9 s.
constexpr double FC_MIN = 0.01;

// Slots each stateful opcode takes, 0 for the others.
uint32_t slots_of(uint8_t op) {
  // Changing a count moves the slots of every stateful opcode behind it.
  switch (op) {
    case 160: case 161: case 162: case 165: case 166: case 167: case 168: case 169: case 170: return 1;
    case 171: return 3;
    default: return 0;
  }
}

uint32_t operand(const uint8_t* ins) {
  // The operand sits one byte into the instruction and may be unaligned, hence the copy.
  uint32_t v;
  memcpy(&v, ins + 1, sizeof v);  // little-endian, as the host
  return v;
}

int32_t to_int(double x) {
  // Saturating first matters because casting an out-of-range double to an integer is undefined.
  // NaN becomes 0, 2.6 becomes 3.
  return static_cast<int32_t>(awm_upn_sat(x, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
double b2d(bool v) { return v ? 1.0 : 0.0; }

// One pass of a program: its inputs, times and the cursor over its state slots.
struct pass_t {
  awm_upn_mem_t* mem;
  uint32_t next_slot;
  uint32_t prev_ts, cur_ts;
  bool first;
  double x[4];
  // The unsigned difference stays right when the timestamp wraps: from 4294967290 to 4 is 10
  // units, or 0.001 s.
  double dt() const { return static_cast<uint32_t>(cur_ts - prev_ts) * TS_SECONDS; }
  // A previous timestamp of 0 counts as no earlier pass, so time-based opcodes have no step to
  // work with.
  bool no_history() const { return first || prev_ts == 0; }
  // → the op's slots, nullptr when the state has too few left (they are passed over either way).
  awm_upn_slot_t* take(uint32_t n) {
    const uint32_t at = next_slot;
    next_slot += n;
    // With 3 slots and one already used, an opcode needing 3 gets none, since 1 + 3 exceeds 3.
    if (mem == nullptr || mem->slots == nullptr || at + n > mem->count) return nullptr;
    return mem->slots + at;
  }
};

double binary(uint8_t op, double a, double b) {
  switch (op) {
    case 64: return a + b;
    case 65: return a - b;
    case 66: return a * b;
    // Only 0 / 0 is turned into 0; 1 / 0 still gives infinity.
    case 67: return a == 0.0 && b == 0.0 ? 0.0 : a / b;
    case 68:
      if (b == 0.0) return a;
      if (a == 0.0) return 0.0;
      // The remainder takes the sign of the divisor: -1 and 3 give -1 + 3 = 2.
      return a - std::floor(a / b) * b;
    case 80: return b2d(awm_upn_truth(a) || awm_upn_truth(b));
    case 81: return b2d(awm_upn_truth(a) && awm_upn_truth(b));
    case 82: return b2d(awm_upn_truth(a) != awm_upn_truth(b));
    case 96: return to_int(a) | to_int(b);
    case 97: case 141: return to_int(a) & to_int(b);
    case 98: return to_int(a) ^ to_int(b);
    case 112: return b2d(a == b);
    case 113: return b2d(a != b);
    case 114: return b2d(a > b);
    case 115: return b2d(a >= b);
    case 116: return b2d(a < b);
    case 117: return b2d(a <= b);
    // If either operand is NaN the upper one, b, is returned, so a NaN in a is dropped and one in
    // b is passed on.
    case 135: return a < b || std::isnan(a) || std::isnan(b) ? b : a;
    case 136: return a > b || std::isnan(a) || std::isnan(b) ? b : a;
    case 137: return std::pow(a, b);
    default: return 0.0;
  }
}

double unary(uint8_t op, double b) {
  switch (op) {
    case 69: return -b;
    case 83: return b2d(!awm_upn_truth(b));
    case 99: return ~to_int(b);
    case 128: return std::fabs(b);
    case 129: return std::acos(b);
    case 130: return std::asin(b);
    case 131: return std::atan(b);
    case 132: return std::cos(b);
    case 133: return std::log(b);
    case 134: return std::log10(b);
    case 138: return std::sin(b);
    case 139: return std::sqrt(b);
    case 140: return std::tan(b);
    default: return 0.0;
  }
}

bool is_binary(uint8_t op) {
  // This list decides that two values are popped and must match the cases of binary; an opcode
  // listed here without a case there pushes 0.
  return (op >= 64 && op <= 68) || (op >= 80 && op <= 82) || (op >= 96 && op <= 98) || (op >= 112 && op <= 117) ||
         op == 135 || op == 136 || op == 137 || op == 141;
}
bool is_unary(uint8_t op) {
  return op == 69 || op == 83 || op == 99 || (op >= 128 && op <= 134) || (op >= 138 && op <= 140);
}

// Operands each stateful opcode pops (x first for 171: x, hold, p2, p1).
uint32_t operands_of(uint8_t op) {
  switch (op) {
    case 162: case 166: case 167: case 169: case 170: return 2;
    case 171: return 4;
    default: return 1;
  }
}

// → what a stateful opcode pushes; v[0] is the value below all others (v[n-1] the top).
double stateful(uint8_t op, pass_t& p) {
  double v[4] = {0, 0, 0, 0};
  const uint32_t n = operands_of(op);
  // The operands are popped before the slots are checked, so the stack stays balanced even when
  // there is no memory and the result is 0.
  for (uint32_t i = n; i-- > 0;) v[i] = pop();
  awm_upn_slot_t* s = p.take(slots_of(op));
  if (s == nullptr) return 0.0;
  const double x = v[0];
  switch (op) {
    case 160: {
      // The first pass only records x, as there is no difference to divide yet.
      const double r = p.no_history() ? 0.0 : (x - s->d) / p.dt();
      s->d = x;
      return r;
    }
    case 161: {
      // A plain difference needs no time step, so only the first pass is excluded.
      const double r = p.first ? 0.0 : x - s->d;
      s->d = x;
      return r;
    }
    case 162:
      // Nothing is integrated before there is a time step: the first pass has none.
      if (!checkNaN(x) && !p.no_history()) s->d += p.dt() * x;
      // Reset comes after the integration and therefore wins in the same pass.
      if (awm_upn_truth(v[1])) s->d = 0.0;
      return s->d;
    case 165:
      // Seconds since x was last true; while x holds, the result is 0.
      if (awm_upn_truth(x)) s->u = p.cur_ts;
      return static_cast<uint32_t>(p.cur_ts - s->u) * TS_SECONDS;
    case 166:
      // Counts passes in which x is true, not its edges, and stops at the largest value instead of
      // wrapping.
      if (awm_upn_truth(x) && s->u != std::numeric_limits<uint32_t>::max()) s->u++;
      if (awm_upn_truth(v[1])) s->u = 0;
      return s->u;
    case 167:
      // Takes x over while the second operand is true and otherwise holds the last value; NaN and
      // infinity are not taken.
      if (!checkNaN(x) && awm_upn_truth(v[1])) s->d = x;
      return s->d;
    case 168:
      // Flips in each pass in which x is true, so a lasting true alternates.
      if (awm_upn_truth(x)) s->flag = s->flag ? 0 : 1;
      return s->flag;
    case 169: {
      const uint8_t now = awm_upn_truth(x);
      // Starting from the present state keeps the first pass from reporting an edge.
      if (p.first) s->flag = now;
      // The second operand selects the rising edge when true, the falling one when false.
      const bool edge = awm_upn_truth(v[1]) ? (now && !s->flag) : (!now && s->flag);
      s->flag = now;
      return b2d(edge);
    }
    case 170: {
      double alpha = 1.0;
      if (!p.no_history()) {
        const double fc = std::isnan(v[1]) || v[1] < FC_MIN ? FC_MIN : v[1];
        // With a step of 0.01 s and 1 Hz the time constant is 0.159 s and alpha about 0.059, so
        // the output moves about 6 % of the way to x.
        alpha = p.dt() / (p.dt() + 1.0 / (TWO_PI * fc));
      }
      if (p.first) {
        // Seeding with the first input avoids a slow climb from 0.
        s->d = checkNaN(x) ? 0.0 : x;
      } else {
        if (alpha < 0.0) alpha = 0.0;
        if (alpha > 1.0) alpha = 1.0;
        if (!checkNaN(x)) s->d += alpha * (x - s->d);
      }
      return s->d;
    }
    case 171: {
      // Two values are tracked against the threshold xv, which lies on top of the stack; a and b
      // keep their peaks.
      const double p1 = v[0], p2 = v[1], hold = v[2], xv = v[3];
      double& a = s[0].d;
      double& b = s[1].d;
      uint8_t& inside = s[2].flag;
      if (p.first) {
        a = b = xv;
        inside = 0;
        return 0.0;
      }
      const bool above = p1 > xv && p2 > xv;
      if (!awm_upn_truth(hold) && above) {
        // Peaks start anew from the threshold only when both values have just risen above it.
        if (inside == 0) a = b = xv;
        if (p1 > a) a = p1;
        if (p2 > b) b = p2;
        inside = 1;
      } else {
        // Hold freezes the peaks but still tracks the state, so that releasing it while above
        // continues the same peaks.
        inside = above ? 1 : 0;
      }
      // The first peak's share in percent: 30 and 20 give 60.
      return a == 0.0 ? 0.0 : 100.0 * a / (a + b);
    }
    default: return 0.0;
  }
}

void execute(const uint8_t* ins, pass_t& p) {
  const uint8_t op = ins[0];
  if (op <= 3) {
    const uint32_t raw = operand(ins);
    float f;
    memcpy(&f, &raw, sizeof f);
    // The same four bytes are read as float, signed, unsigned or truth value, depending on the
    // opcode.
    if (op == 0) push(f);
    else if (op == 1) push(static_cast<int32_t>(raw));
    else if (op == 2) push(raw);
    else push(b2d(raw != 0));
  } else if (op >= 16 && op <= 19) {
    push(p.x[op - 16]);
  } else if (is_binary(op)) {
    // The top of the stack is the right operand: 7, 2 and then opcode 65 give 5.
    const double b = pop();
    const double a = pop();
    push(binary(op, a, b));
  } else if (is_unary(op)) {
    push(unary(op, pop()));
  } else if (op == 163) {
    push(p.mem != nullptr ? p.mem->prev_result : 0.0);
  } else if (op == 164) {
    push(p.no_history() ? 0.0 : p.dt());
  } else if (op >= 160 && op <= 171) {
    // 163 and 164 lie within this range but use no slots, so they have to be tested before it.
    push(stateful(op, p));
  }
  // every other opcode is passed over
}
}  // namespace

void stack_init() { depth = 0; }
void push(double v) {
  // A push onto a full stack is dropped and the values below stay as they are.
  if (depth < AWM_UPN_STACK) stack[depth++] = v;
}
// An empty stack yields its bottom slot as it was last written.
double pop() { return depth == 0 ? stack[0] : stack[--depth]; }
uint32_t awm_upn_stack_depth() { return depth; }

int checkNaN(double x) { return std::isnan(x) || std::isinf(x) ? 1 : 0; }

int64_t awm_upn_sat(double x, int64_t lo, int64_t hi) {
  // NaN gives 0 whatever the bounds are.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The bounds are compared before the cast, which would be undefined for a value outside int64_t.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// The limit is half a unit on either side of zero: 0.4 is false, -0.5 is true and NaN is false.
uint8_t awm_upn_truth(double x) { return !std::isnan(x) && std::fabs(x) >= 0.5 ? 1 : 0; }

double awm_man_upn_calc(const uint8_t* prog, uint32_t len, awm_upn_mem_t* mem, uint32_t prev_ts, uint32_t cur_ts,
                        double x0, double x1, double x2, double x3, uint8_t first) {
  if (prog == nullptr || len < AWM_UPN_INSTR_SIZE) return 0.0;
  stack_init();
  pass_t p{mem, 0, prev_ts, cur_ts, first != 0, {x0, x1, x2, x3}};
  // An incomplete instruction at the end is not executed.
  for (uint32_t at = 0; at + AWM_UPN_INSTR_SIZE <= len && prog[at] != AWM_UPN_END; at += AWM_UPN_INSTR_SIZE)
    execute(prog + at, p);
  return pop();
}

uint16_t awm_man_upn_memsize(const uint8_t* prog, uint32_t instr) {
  uint32_t n = 0;
  if (prog != nullptr)
    for (uint32_t i = 0; i < instr; i++) n += slots_of(prog[i * AWM_UPN_INSTR_SIZE]);
  return static_cast<uint16_t>(n);
}

void awm_man_mem_init(awm_upn_mem_t* mem) {
  if (mem != nullptr) mem->prev_result = 0.0;
}

void awm_man_upn_init(const uint8_t* prog, uint32_t instr, awm_upn_mem_t* mem) {
  if (mem == nullptr) return;
  if (!first_ts_taken) {
    first_ts = time_getTimestamp();
    first_ts_taken = true;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; prog != nullptr && mem->slots != nullptr && i < instr; i++) {
    const uint8_t op = prog[i * AWM_UPN_INSTR_SIZE];
    const uint32_t n = slots_of(op);
    for (uint32_t k = 0; k < n && at + k < mem->count; k++) {
      awm_upn_slot_t& s = mem->slots[at + k];
      s = {};
      // Until its input is first true, opcode 165 measures from this common start.
      if (op == 165) s.u = first_ts;
    }
    // Advances by the full need even when slots ran out, as take does during a pass.
    at += n;
  }
  awm_man_mem_init(mem);
}

uint32_t awm_upn_first_ts() { return first_ts; }

double awm_man_conv2double(const uint8_t raw[4], uint16_t data_type) {
  // Narrow types use only the leading bytes of raw; an unknown type gives 0.
  switch (data_type) {
    case 0: return static_cast<int8_t>(raw[0]);
    case 1: case 7: return raw[0];
    case 2: { int16_t v; memcpy(&v, raw, 2); return v; }
    case 3: { uint16_t v; memcpy(&v, raw, 2); return v; }
    case 4: { int32_t v; memcpy(&v, raw, 4); return v; }
    case 5: { uint32_t v; memcpy(&v, raw, 4); return v; }
    case 6: { float v; memcpy(&v, raw, 4); return v; }
    default: return 0.0;
  }
}
