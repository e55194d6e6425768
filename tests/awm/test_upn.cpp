// The reverse-Polish calculator: one table per opcode family, the stack's limits, the stateful opcodes over several passes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "awm_upn.h"

namespace {

// NaN compares unequal to itself, so an expected NaN must go through expect_same, not EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The operand is kept as raw bits, and the opcode decides whether they are read as float, signed,
// unsigned or truth value. The default of 0 lets opcodes without an operand be written as {64}.
struct ins_t {
  uint8_t op;
  uint32_t operand = 0;
};

// A record's 100-byte program: the instructions, then 0xFF.
std::vector<uint8_t> prog(std::initializer_list<ins_t> list) {
  // Filling with 0xFF first ends the program right after the last listed instruction. The list may
  // hold at most 20 instructions of 5 bytes, and nothing here checks that.
  std::vector<uint8_t> p(AWM_UPN_PROG_SIZE, 0xFF);
  size_t at = 0;
  for (const ins_t& i : list) {
    p[at] = i.op;
    // Opcode and operand are copied separately because the program is packed to 5 bytes, while
    // ins_t may have padding after op. The operand starts at an unaligned address, hence memcpy.
    memcpy(&p[at + 1], &i.operand, 4);
    at += AWM_UPN_INSTR_SIZE;
  }
  return p;
}
uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }
ins_t I(int32_t v) { return {1, static_cast<uint32_t>(v)}; }
ins_t F(float v) { return {0, f32(v)}; }

// Bit for bit, any NaN equal to any NaN.
void expect_same(double want, double got, const char* what) {
  // Comparing bits also tells -0.0 from 0.0, which == would treat as equal.
  if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  else EXPECT_EQ(std::bit_cast<uint64_t>(want), std::bit_cast<uint64_t>(got)) << what << ": want " << want << " got " << got;
}

using in_t = std::array<double, 4>;

// A stateless program over the inputs, one pass.
struct calc_case_t {
  const char* what;
  std::vector<uint8_t> program;
  in_t x;
  double want;
};

// The defaults describe a stateless pass: no memory, no timestamps, not a first call. Stateful
// tests pass all of them.
double run(const std::vector<uint8_t>& p, const in_t& x, awm_upn_mem_t* mem = nullptr, uint32_t prev = 0,
           uint32_t cur = 0, uint8_t first = 0) {
  return awm_man_upn_calc(p.data(), static_cast<uint32_t>(p.size()), mem, prev, cur, x[0], x[1], x[2], x[3], first);
}

void run_table(const std::vector<calc_case_t>& cases) {
  for (const calc_case_t& c : cases) expect_same(c.want, run(c.program, c.x), c.what);
}

TEST(Upn, OperandsAndInputs) {
  // Opcode 65 pops b, then a, and pushes a - b. With 10, 1, 2, 3 on the stack this gives 2 - 3 =
  // -1, then 1 - (-1) = 2, then 10 - 2 = 8, so a swapped input or operand order shows. A truth
  // operand of 5 is normalised to 1.0.
  run_table({
      {"float32 operand", prog({F(1.5f)}), {}, 1.5},
      {"float32 operand keeps its single precision", prog({F(0.1f)}), {}, static_cast<double>(0.1f)},
      {"int32 operand", prog({{1, 0xFFFFFFFF}}), {}, -1.0},
      {"uint32 operand", prog({{2, 0xFFFFFFFF}}), {}, 4294967295.0},
      {"truth operand", prog({{3, 5}}), {}, 1.0},
      {"false operand", prog({{3, 0}}), {}, 0.0},
      {"inputs x0..x3", prog({{16}, {17}, {18}, {19}, {65}, {65}, {65}}), {10, 1, 2, 3}, 10 - (1 - (2 - 3.0))},
      {"execution stops at 0xFF", prog({I(4), {0xFF}, I(9)}), {}, 4.0},
      {"unknown opcodes are passed over", prog({I(4), {4}, {20}, {70}, {84}, {100}, {118}, {142}, {172}, {254}}), {}, 4.0},
      {"an empty program yields the stale bottom slot", prog({I(6), {0xFF}}), {}, 6.0},
  });
  // The result tells how many pushes ran: 3 for one, 4 for both. Nine bytes hold one whole
  // instruction of 5 and four bytes of the next, so 3 is expected.
  const std::vector<uint8_t> p = prog({I(3), I(4)});
  EXPECT_EQ(0.0, awm_man_upn_calc(p.data(), 4, nullptr, 0, 0, 0, 0, 0, 0, 0)) << "below one instruction";
  EXPECT_EQ(0.0, awm_man_upn_calc(nullptr, 100, nullptr, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(3.0, awm_man_upn_calc(p.data(), 9, nullptr, 0, 0, 0, 0, 0, 0, 0)) << "a partial instruction is not run";
}

TEST(Upn, Arithmetic) {
  // The modulo takes the sign of the divisor, unlike std::fmod: -7 - 2 × floor(-3.5) = 1 and 7 -
  // (-2) × floor(-3.5) = -1. A zero divisor returns the dividend. 0 / 0 departs from IEEE and
  // gives 0, while other divisions by zero keep their signed infinity.
  run_table({
      {"7 mod 2", prog({I(7), I(2), {68}}), {}, 1.0},
      {"7 mod 0 is 7", prog({I(7), I(0), {68}}), {}, 7.0},
      {"0 mod 3 is 0", prog({I(0), I(3), {68}}), {}, 0.0},
      {"-7 mod 2 floors", prog({I(-7), I(2), {68}}), {}, 1.0},
      {"7 mod -2 floors", prog({I(7), I(-2), {68}}), {}, -1.0},
      {"0 / 0 is 0", prog({I(0), I(0), {67}}), {}, 0.0},
      {"1 / 0 is +Inf", prog({I(1), I(0), {67}}), {}, Inf},
      {"-1 / 0 is -Inf", prog({I(-1), I(0), {67}}), {}, -Inf},
      {"0 / 5", prog({I(0), I(5), {67}}), {}, 0.0},
      {"7 / 2", prog({I(7), I(2), {67}}), {}, 3.5},
      {"a - b order", prog({I(2), I(5), {65}}), {}, -3.0},
      {"product", prog({I(-3), F(2.5f), {66}}), {}, -7.5},
      {"negation", prog({I(3), {69}}), {}, -3.0},
      {"Inf - Inf", prog({{16}, {16}, {65}}), {Inf}, NaN},
      {"NaN propagates through a sum", prog({{16}, I(1), {64}}), {NaN}, NaN},
  });
}

TEST(Upn, LogicAndTruth) {
  // Opcode 83 negates, so its rows expect the opposite of the truth named in the label. A value is
  // true from a magnitude of 0.5 upwards. NaN is false, and values far outside the integer range,
  // 1e300 or Inf, must still count as true.
  run_table({
      {"0.49 is false", prog({{16}, {83}}), {0.49}, 1.0},
      {"0.5 is true", prog({{16}, {83}}), {0.5}, 0.0},
      {"-0.5 is true", prog({{16}, {83}}), {-0.5}, 0.0},
      {"NaN is false", prog({{16}, {83}}), {NaN}, 1.0},
      {"Inf is true", prog({{16}, {83}}), {Inf}, 0.0},
      {"1e300 is true", prog({{16}, {83}}), {1e300}, 0.0},
      {"or", prog({{16}, {17}, {80}}), {0, 0.7}, 1.0},
      {"or of falses", prog({{16}, {17}, {80}}), {0.2, NaN}, 0.0},
      {"and", prog({{16}, {17}, {81}}), {1, 0.4}, 0.0},
      {"and of trues", prog({{16}, {17}, {81}}), {-1, 2}, 1.0},
      {"xor", prog({{16}, {17}, {82}}), {1, 0}, 1.0},
      {"xor of trues", prog({{16}, {17}, {82}}), {1, 5}, 0.0},
  });
}

TEST(Upn, BitOperationsSaturateTheirOperands) {
  // Or with 0 and and with -1 leave a value unchanged, so those rows expose the operand's
  // conversion to int32 by itself. +Inf becomes INT32_MAX, whose complement is INT32_MIN. Results
  // are signed: the complement of 0 is -1.
  run_table({
      {"or", prog({I(0x0F), I(0x30), {96}}), {}, 0x3F},
      {"and", prog({I(0x0F), I(0x3C), {97}}), {}, 0x0C},
      {"141 is and", prog({I(0x0F), I(0x3C), {141}}), {}, 0x0C},
      {"xor", prog({I(0x0F), I(0x3C), {98}}), {}, 0x33},
      {"complement", prog({I(0), {99}}), {}, -1.0},
      {"2.5 rounds half away to 3", prog({{16}, I(0), {96}}), {2.5}, 3.0},
      {"-2.5 rounds half away to -3", prog({{16}, I(0), {96}}), {-2.5}, -3.0},
      {"3e9 saturates to INT32_MAX", prog({{16}, I(0), {96}}), {3e9}, 2147483647.0},
      {"-3e9 saturates to INT32_MIN", prog({{16}, I(-1), {97}}), {-3e9}, -2147483648.0},
      {"+Inf saturates", prog({{16}, {99}}), {Inf}, -2147483648.0},
      {"NaN is 0", prog({{16}, I(5), {96}}), {NaN}, 5.0},
      {"uint32 operand beyond int32 saturates", prog({{2, 0xFFFFFFFF}, I(0), {96}}), {}, 2147483647.0},
  });
}

TEST(Upn, Comparisons) {
  struct row_t {
    uint8_t op;
    double lt, eq, gt, nan;  // results for 1 op 2, 2 op 2, 3 op 2, NaN op 2
  };
  // Read across the columns, 112 to 117 are ==, !=, >, >=, < and <=. With a NaN operand only !=
  // holds.
  const row_t rows[] = {{112, 0, 1, 0, 0}, {113, 1, 0, 1, 1}, {114, 0, 0, 1, 0},
                        {115, 0, 1, 1, 0}, {116, 1, 0, 0, 0}, {117, 1, 1, 0, 0}};
  for (const row_t& r : rows) {
    // x0 is pushed first and is therefore the left operand; the 2 on top is the right one.
    const auto p = prog({{16}, I(2), {r.op}});
    const in_t a[4] = {{1}, {2}, {3}, {NaN}};
    const double want[4] = {r.lt, r.eq, r.gt, r.nan};
    for (int i = 0; i < 4; i++) EXPECT_EQ(want[i], run(p, a[i])) << "opcode " << int(r.op) << " row " << i;
  }
  EXPECT_EQ(1.0, run(prog({{16}, {17}, {113}}), {2, NaN}));
  EXPECT_EQ(0.0, run(prog({{16}, {17}, {112}}), {NaN, NaN}));
}

TEST(Upn, MathematicsFunctions) {
  // Max behaves like a > b ? a : b with b on top of the stack. A comparison with NaN is false, so
  // b is returned: 2 when NaN lies below, NaN when it lies on top. std::fmax would give 2 both
  // times. Min follows the same pattern. The other expectations use the std functions for double
  // because the comparison is bit for bit.
  run_table({
      {"abs", prog({I(-4), {128}}), {}, 4.0},
      {"acos", prog({{16}, {129}}), {0.3}, std::acos(0.3)},
      {"acos outside its domain", prog({I(2), {129}}), {}, NaN},
      {"asin", prog({{16}, {130}}), {0.3}, std::asin(0.3)},
      {"atan of Inf", prog({{16}, {131}}), {Inf}, std::atan(Inf)},
      {"cos", prog({{16}, {132}}), {1.1}, std::cos(1.1)},
      {"ln 0", prog({I(0), {133}}), {}, -Inf},
      {"ln -1", prog({I(-1), {133}}), {}, NaN},
      {"log10 1000", prog({I(1000), {134}}), {}, 3.0},
      {"max", prog({I(1), I(2), {135}}), {}, 2.0},
      {"max keeps a when larger", prog({I(3), I(2), {135}}), {}, 3.0},
      {"max with NaN below is b", prog({{16}, I(2), {135}}), {NaN}, 2.0},
      {"max with NaN on top is NaN", prog({I(2), {16}, {135}}), {NaN}, NaN},
      {"min", prog({I(1), I(2), {136}}), {}, 1.0},
      {"min with NaN below is b", prog({{16}, I(2), {136}}), {NaN}, 2.0},
      {"power", prog({I(2), I(10), {137}}), {}, 1024.0},
      {"0 to a negative power", prog({I(0), I(-1), {137}}), {}, Inf},
      {"negative to a fraction", prog({I(-2), F(0.5f), {137}}), {}, NaN},
      {"sin", prog({{16}, {138}}), {0.7}, std::sin(0.7)},
      {"sqrt", prog({I(9), {139}}), {}, 3.0},
      {"sqrt of -1", prog({I(-1), {139}}), {}, NaN},
      {"tan", prog({{16}, {140}}), {0.7}, std::tan(0.7)},
      {"sin of Inf", prog({{16}, {138}}), {Inf}, NaN},
  });
}

TEST(Upn, StackLimitsAndTheStaleBottomSlot) {
  // 22 pushes: the 22nd is dropped, the 21st stays on top.
  std::vector<uint8_t> p(AWM_UPN_PROG_SIZE + 10, 0xFF);
  // Twenty-two instructions of 5 bytes fill the 110-byte buffer completely, so it is the end of
  // the buffer that stops this program, not a 0xFF.
  for (int i = 0; i < 22; i++) {
    p[i * 5] = 1;
    const int32_t v = i + 1;
    memcpy(&p[i * 5 + 1], &v, 4);
  }
  const in_t none{};
  EXPECT_EQ(21.0, run(p, none));
  // The depth belongs to the latest calculation, so it has to be read before the next run.
  EXPECT_EQ(20u, awm_upn_stack_depth()) << "one pop of 21";
  // A pop from an empty stack yields whatever the bottom slot last held, and leaves it empty.
  expect_same(9.0, run(prog({I(9)}), none), "sets the bottom slot");
  // The stack memory outlives a call, so from here on each expectation builds on the run before
  // it, and a run inserted in between would change them. Both pops find the 9 left behind, and 9 +
  // 9 = 18 goes into the bottom slot. The negation below then starts from that 18.
  expect_same(18.0, run(prog({{64}}), none), "both operands of an empty stack are the bottom slot");
  EXPECT_EQ(0u, awm_upn_stack_depth());
  expect_same(-18.0, run(prog({{69}}), none), "the pops left the sum pushed into the bottom slot");
  // A later calculation starts empty, the values of the last one left in place.
  expect_same(6.0, run(prog({I(5), I(6)}), none), "leaves 5 in the bottom slot");
  // The run before popped its 6 as the result and left 5 underneath, in the bottom slot.
  expect_same(5.0, run(prog({}), none), "nothing pushed: the bottom slot");
}

// One pass of a stateful program: inputs, timestamps, first-call flag and the result.
struct pass_t {
  // Timestamps count in units of 0.1 ms, so 100 apart is 10 ms. A prev of 0 means there is no
  // previous timestamp.
  double x0, x1, x2, x3;
  uint32_t prev, cur;
  uint8_t first;
  double want;
};

// mem points into this object's own slots vector. A copied state_t would still refer to the slots
// of the original, so pass it by reference.
struct state_t {
  std::vector<awm_upn_slot_t> slots;
  awm_upn_mem_t mem{};
  // A negative limit reserves exactly what the program needs, and a smaller one provokes a
  // shortage. With no slots at all mem gets a null pointer, whatever the vector holds.
  explicit state_t(const std::vector<uint8_t>& p, int limit = -1) {
    const uint16_t n = awm_man_upn_memsize(p.data(), AWM_UPN_PROG_INSTR);
    const uint16_t have = limit < 0 ? n : static_cast<uint16_t>(limit);
    slots.resize(have ? have : 1);
    mem = {0.0, have ? slots.data() : nullptr, have};
    awm_man_upn_init(p.data(), AWM_UPN_PROG_INSTR, &mem);
  }
};

void run_passes(const char* what, const std::vector<uint8_t>& p, const std::vector<pass_t>& passes) {
  state_t s(p);
  int n = 0;
  for (const pass_t& q : passes) {
    const in_t x = {q.x0, q.x1, q.x2, q.x3};
    const double got = run(p, x, &s.mem, q.prev, q.cur, q.first);
    // The calculation does not store its own result. The caller does it here, and opcode 163 reads
    // it in the next pass.
    s.mem.prev_result = got;
    const std::string w = std::string(what) + " pass " + std::to_string(n++);
    expect_same(q.want, got, w.c_str());
  }
}

// The derivative divides by the elapsed time: (6 - 5) / 0.01 s = 100. Without a previous timestamp
// it gives 0. The integrator adds 0.01 s × 2 = 0.02 once, skips NaN and Inf without losing its
// sum, and returns to 0 when its second input is true.
TEST(Upn, StatefulOpcodesOverSeveralPasses) {
  // Passes 10 ms apart, the first with the first-call flag.
  run_passes("derivative", prog({{16}, {160}}),
             {{5, 0, 0, 0, 0, 100, 1, 0.0}, {6, 0, 0, 0, 100, 200, 0, (6 - 5) / (100 * 0.0001)},
              {6, 0, 0, 0, 0, 300, 0, 0.0}, {8, 0, 0, 0, 300, 400, 0, (8 - 6) / (100 * 0.0001)}});
  // No time enters here, so the third pass still gives 4 - 7 = -3 although its previous timestamp
  // is 0.
  run_passes("difference", prog({{16}, {161}}),
             {{5, 0, 0, 0, 0, 100, 1, 0.0}, {7, 0, 0, 0, 100, 200, 0, 2.0}, {4, 0, 0, 0, 0, 300, 0, -3.0}});
  // The integrator adds nothing on the first pass nor without a previous timestamp.
  run_passes("integrator", prog({{16}, {17}, {162}}),
             {{2, 0, 0, 0, 50, 100, 1, 0.0},
              {2, 0, 0, 0, 100, 200, 0, 100 * 0.0001 * 2},
              {2, 0, 0, 0, 0, 300, 0, 100 * 0.0001 * 2},
              {NaN, 0, 0, 0, 300, 400, 0, 100 * 0.0001 * 2},
              {Inf, 0, 0, 0, 400, 500, 0, 100 * 0.0001 * 2},
              {2, 1, 0, 0, 500, 600, 0, 0.0}});
  // The sum is previous result + dt + 1. The first pass has neither and gives 1, the second 1 +
  // 0.002 + 1 = 2.002, and the third has dt 0 and gives 3.002.
  run_passes("previous result and dt", prog({{163}, {164}, {64}, I(1), {64}}),
             {{0, 0, 0, 0, 0, 10, 1, 1.0}, {0, 0, 0, 0, 10, 30, 0, 1.0 + 20 * 0.0001 + 1.0},
              {0, 0, 0, 0, 0, 40, 0, 1.0 + 20 * 0.0001 + 1.0 + 1.0}});
  // This counts passes, not edges: an input that stays at 1 adds one each time. 0.4 is false and
  // leaves the count at 2, and a true second input resets it.
  run_passes("counter", prog({{16}, {17}, {166}}),
             {{1, 0, 0, 0, 0, 10, 1, 1}, {1, 0, 0, 0, 10, 20, 0, 2}, {0.4, 0, 0, 0, 20, 30, 0, 2},
              {1, 0, 0, 0, 30, 40, 0, 3}, {1, 0, 0, 0, 40, 50, 0, 4}, {1, 0, 0, 0, 50, 60, 0, 5},
              {1, 1, 0, 0, 60, 70, 0, 0}});
  // The second input is the gate: the first is taken over while it is true and held while it is
  // false. A NaN is not taken over even with the gate open.
  run_passes("sample and hold", prog({{16}, {17}, {167}}),
             {{3, 0, 0, 0, 0, 10, 1, 0.0}, {3, 1, 0, 0, 10, 20, 0, 3.0}, {4, 0, 0, 0, 20, 30, 0, 3.0},
              {NaN, 1, 0, 0, 30, 40, 0, 3.0}, {5, 1, 0, 0, 40, 50, 0, 5.0}});
  // The level flips the state, not an edge: two true passes in a row give 0 and then 1.
  run_passes("toggle", prog({{16}, {168}}),
             {{1, 0, 0, 0, 0, 10, 1, 1}, {0, 0, 0, 0, 10, 20, 0, 1}, {1, 0, 0, 0, 20, 30, 0, 0}, {1, 0, 0, 0, 30, 40, 0, 1}});
  // The second input chooses the edge, 1 for rising and 0 for falling. The first pass only records
  // the level, so starting at 1 is not reported as a rise.
  run_passes("rising edge", prog({{16}, {17}, {169}}),
             {{1, 1, 0, 0, 0, 10, 1, 0}, {0, 1, 0, 0, 10, 20, 0, 0}, {1, 1, 0, 0, 20, 30, 0, 1},
              {1, 1, 0, 0, 30, 40, 0, 0}});
  run_passes("falling edge", prog({{16}, {17}, {169}}),
             {{1, 0, 0, 0, 0, 10, 1, 0}, {1, 0, 0, 0, 10, 20, 0, 0}, {0, 0, 0, 0, 20, 30, 0, 1},
              {0, 0, 0, 0, 30, 40, 0, 0}});
  // The filter weight is dt / (dt + 1 / (2π × cut-off)). With 10 ms and 1 Hz that is 0.01 / (0.01
  // + 0.159) = 0.0591, so a step from 10 to 20 moves the output to about 10.59. The constant is
  // written with these digits because results are compared bit for bit.
  const double alpha = 0.01 / (0.01 + 1.0 / (6.28318530716 * 1.0));
  EXPECT_NEAR(0.0591, alpha, 1e-4);
  const double low = 0.01 / (0.01 + 1.0 / (6.28318530716 * 0.01));
  // The first pass adopts the input as it is, and a NaN input later keeps the last output.
  run_passes("low-pass", prog({{16}, {17}, {170}}),
             {{10, 1, 0, 0, 0, 100, 1, 10.0},
              {20, 1, 0, 0, 100, 200, 0, 10.0 + alpha * (20 - 10.0)},
              {NaN, 1, 0, 0, 200, 300, 0, 10.0 + alpha * (20 - 10.0)},
              {30, 0, 0, 0, 0, 400, 0, 30.0}});
  run_passes("low-pass with a NaN cut-off uses 0.01 Hz", prog({{16}, {17}, {170}}),
             {{NaN, 5, 0, 0, 0, 100, 1, 0.0}, {1, NaN, 0, 0, 100, 200, 0, low * 1.0}});
  // p1, p2, hold, x.
  run_passes("peak share", prog({{16}, {17}, {18}, {19}, {171}}),
             {{0, 0, 0, 1, 0, 10, 1, 0.0},
              {3, 1, 0, 2, 10, 20, 0, 100.0 * 2 / (2 + 2)},
              {6, 4, 0, 2, 20, 30, 0, 100.0 * 6 / (6 + 4)},
              {8, 9, 1, 2, 30, 40, 0, 100.0 * 6 / (6 + 4)},
              {1, 1, 0, 2, 40, 50, 0, 100.0 * 6 / (6 + 4)},
              {5, 3, 0, 1, 50, 60, 0, 100.0 * 5 / (5 + 3)}});
}

TEST(Upn, TimerCountsFromTheFirstInitialisation) {
  const auto p = prog({{16}, {165}});
  state_t s(p);
  const uint32_t t0 = awm_upn_first_ts();
  // Init puts the start timestamp in the timer's slot, so the timer runs before the first
  // calculation.
  EXPECT_EQ(t0, s.slots[0].u);
  const in_t x{};
  // The first-call flag does not restart the timer: 500 ticks read as 0.05 s. The uint32
  // subtraction stays right even if t0 + 500 wraps around.
  expect_same(static_cast<uint32_t>(t0 + 500 - t0) * 0.0001, run(p, x, &s.mem, 0, t0 + 500, 1), "since start");
  const in_t trig = {1};
  expect_same(0.0, run(p, trig, &s.mem, t0 + 500, t0 + 600, 0), "triggered");
  // The trigger moved the start to t0 + 600, so 850 - 600 = 250 ticks remain, or 0.025 s.
  expect_same(250 * 0.0001, run(p, x, &s.mem, t0 + 600, t0 + 850, 0), "since the trigger");
}

TEST(Upn, StateSlotsRunOutOrAreMissing) {
  // Four differences but three slots: the fourth yields 0.0, its operand still popped.
  const auto p = prog({{16}, {161}, {16}, {161}, {16}, {161}, {17}, {161}, {64}, {64}, {64}});
  EXPECT_EQ(4, awm_man_upn_memsize(p.data(), AWM_UPN_PROG_INSTR));
  state_t s(p, 3);
  // This pass only seeds the three slots with 1; its result is of no interest.
  run(p, in_t{1, 100}, &s.mem, 0, 10, 1);
  // Three differences of 2 - 1 add up to 3. A working fourth would add 200 - 100, and an operand
  // left on the stack would bring 200 into the sum.
  expect_same(3 * (2 - 1.0) + 0.0, run(p, in_t{2, 200}, &s.mem, 10, 20, 0), "fourth without a slot");
  // Peak share needs three slots: two left are not enough, and what follows sees none either.
  const auto q = prog({{16}, {161}, I(1), I(1), I(0), I(0), {171}, {64}});
  state_t t(q, 3);
  EXPECT_EQ(4, awm_man_upn_memsize(q.data(), AWM_UPN_PROG_INSTR));
  run(q, in_t{1}, &t.mem, 0, 10, 1);
  // The difference uses one slot and yields 2 - 1 = 1. Opcode 171 needs three, finds two, pops its
  // four operands and pushes 0.0, so the final addition still meets the difference.
  expect_same(1.0 + 0.0, run(q, in_t{2}, &t.mem, 10, 20, 0), "171 with two slots left");
  // Without state every stateful opcode yields 0.0 and 163 reads 0.0.
  const auto r = prog({{16}, {160}, {16}, {17}, {162}, {64}, {163}, {64}, I(7), {64}});
  expect_same(7.0, run(r, in_t{5, 0}, nullptr, 10, 20, 0), "no state");
  // Zero depth shows that the stateful opcodes removed their inputs even without state; a leftover
  // 5 would not show in the result.
  EXPECT_EQ(0u, awm_upn_stack_depth());
}

TEST(Upn, MemsizeCountsAllTwentyInstructionsAndInitClearsTheSlots) {
  auto p = prog({{160}, {0xFF}, {171}, {163}, {164}, {166}});
  // Byte 95 is the opcode of the twentieth and last instruction, 19 × 5. Counting must go past the
  // 0xFF in second place to reach it: 160 needs one slot, 171 three, 166 and 170 one each, 163 and
  // 164 none.
  p[95] = 170;
  EXPECT_EQ(1 + 3 + 1 + 1, awm_man_upn_memsize(p.data(), AWM_UPN_PROG_INSTR));
  EXPECT_EQ(0, awm_man_upn_memsize(nullptr, AWM_UPN_PROG_INSTR));
  std::vector<awm_upn_slot_t> slots(6);
  // A non-zero fill makes the clearing visible. The program has no timer (165), whose slot would
  // hold the start time instead of zero.
  for (auto& s : slots) s.d = 42.0;
  awm_upn_mem_t mem{9.0, slots.data(), 6};
  awm_man_upn_init(p.data(), AWM_UPN_PROG_INSTR, &mem);
  EXPECT_EQ(0.0, mem.prev_result);
  for (auto& s : slots) EXPECT_EQ(0u, std::bit_cast<uint64_t>(s.d));
  awm_man_upn_init(p.data(), AWM_UPN_PROG_INSTR, nullptr);  // no state: nothing
}

TEST(Upn, RawValuesByDataType) {
  struct row_t {
    uint16_t type;
    uint8_t raw[4];
    double want;
  };
  // Bytes are little-endian: 0x38, 0xFF is 0xFF38, which is -200 as int16 and 65336 as uint16. The
  // extra bytes in the narrow rows must not affect the result. Type 7 reads just its first byte,
  // and the unknown type 8 gives 0.0.
  const row_t rows[] = {
      {0, {0xFE, 0x11, 0x22, 0x33}, -2.0}, {1, {0xFE, 0x11, 0, 0}, 254.0},  {7, {0x01, 0xFF, 0, 0}, 1.0},
      {2, {0x38, 0xFF, 0, 0}, -200.0},     {3, {0x38, 0xFF, 0, 0}, 65336.0}, {4, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
      {5, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0}, {6, {0x00, 0x00, 0xC0, 0x3F}, 1.5}, {8, {1, 2, 3, 4}, 0.0},
  };
  for (const row_t& r : rows) EXPECT_EQ(r.want, awm_man_conv2double(r.raw, r.type)) << "type " << r.type;
  EXPECT_EQ(1, checkNaN(NaN));
  // Despite its name the check also reports infinities; 1e308 is close to the largest double but
  // finite, so it passes as a number.
  EXPECT_EQ(1, checkNaN(-Inf));
  EXPECT_EQ(0, checkNaN(1e308));
}

}  // namespace
