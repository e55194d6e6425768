// Condition channels pass by pass: condeval's modes, delays, ladder and shapings, condcomb's groups, gearlookup's keys, hysteresis with its blocking time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "awm_cond.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "clock.h"
#include "gw_config.h"
#include "time_util.h"
#include "vc_dataset.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Both markers are compared for exact equality in deliver, so they have to lie far outside every
// value a test could send.
constexpr double NONE = -1e300;  // a segment without a new delivery
constexpr double FAIL = -2e300;  // the source reports an error

class SteppedTime : public ::testing::Environment {
  void SetUp() override {
    // With the stepped clock, application time moves only where a test calls plat_clock_step,
    // which makes the blocking time test repeatable to the millisecond.
    plat_clock_use_stepped();
    time_util_ini();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedTime);

uint32_t fbits(float f) {
  // Copying the bytes keeps the bit pattern, where a cast would convert the value: 1.0f becomes
  // 0x3F800000, not 1.
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

// deliver: what the gateway's data callback hands the slot: a timestamp, then v big-endian in
// the width of the slot's data type; FAIL an error, NONE nothing.
void deliver(vc_input_t* s, double v) {
  if (v == NONE) return;
  if (v == FAIL) {
    // The failed read carries no data, so the pointer may be null. The callback still returns 1,
    // as it does for a good delivery.
    EXPECT_EQ(awm_man_meas_read(GW_CODE_OK + 1, nullptr, s), 1);
    return;
  }
  // Bytes 0 to 3 are the timestamp and the value starts at byte 4. The widest value has four
  // bytes, so eight are enough.
  uint8_t data[8] = {0, 0, 0, 1};
  uint32_t be = 0;
  int n = 4;
  switch (s->data_type) {
    // Negative values go through int32 first, because converting a negative double straight to an
    // unsigned type is undefined. Type 5 skips that step, since its upper half does not fit an
    // int32.
    case 0: case 1: case 7: be = static_cast<uint8_t>(static_cast<int32_t>(v)); n = 1; break;
    case 2: case 3: be = static_cast<uint16_t>(static_cast<int32_t>(v)); n = 2; break;
    case 4: be = static_cast<uint32_t>(static_cast<int32_t>(v)); break;
    case 5: be = static_cast<uint32_t>(v); break;
    default: be = fbits(static_cast<float>(v));
  }
  // Writes the most significant byte first. For -100 as int16, be is 0xFF9C and n is 2, so data[4]
  // becomes 0xFF and data[5] 0x9C.
  for (int i = 0; i < n; i++) data[4 + i] = static_cast<uint8_t>(be >> 8 * (n - 1 - i));
  EXPECT_EQ(awm_man_meas_read(GW_CODE_OK, data, s), 1);
}

// One channel of a type, started as the manager starts it (no gateway client: nothing is
// requested, the test delivers), its record kept where the instance points.
struct Chan {
  std::vector<uint8_t> rec;
  const awm_entry_t* e;
  void* inst = nullptr;
  uint16_t ch;
  explicit Chan(const vc_record_spec_t& r, uint16_t chan = 0) : rec(r.bytes), e(awm_tab_entry(r.type)), ch(chan) {
    // ini reports through this variable which raster it wants; for a type with a cyclicCall that
    // must be index 3, on which the pass counts of all the delay tests rest.
    uint16_t raster = 0;
    inst = e->ini(record(), ch, &raster);
    if (e->cyclicCall != nullptr) {
      EXPECT_EQ(raster, 3) << "computes on the 10 ms raster";
    }
    *awm_man_get_cfg_by_chan(ch) = {inst, nullptr, record()};
  }
  ~Chan() {
    // A type that computes per measurement returns no instance from ini, so there is nothing to
    // shut down. The manager's entry is cleared in either case, because it points into rec, which
    // dies with this object.
    if (inst != nullptr) {
      EXPECT_EQ(e->shutdown(inst, nullptr), 1);
    }
    *awm_man_get_cfg_by_chan(ch) = {};
  }
  const vc_cfg_t* record() const { return reinterpret_cast<const vc_cfg_t*>(rec.data()); }
  const void* out(uint32_t sub) const {
    void* v = nullptr;
    // The request word holds 31 from bit 18 up, the channel from bit 8 and the subchannel in the
    // low byte: channel 1, subchannel 2 is 0x7C0102. These types return no measurement object,
    // only the address of the value.
    EXPECT_EQ(e->setupmeas(31u << 18 | static_cast<uint32_t>(ch) << 8 | sub, 3, &v), nullptr);
    return v;
  }
  uint8_t byte(uint32_t sub = 1) const { return *static_cast<const uint8_t*>(out(sub)); }
  // One call stands for 10 ms of delay time, whether or not the clock has moved, since the delays
  // count passes.
  void pass() const { e->cyclicCall(inst, 0); }
};

// One segment of a pass sequence: what A (and B) receive at its start, then one pass per
// character of outs, each showing that output byte.
struct seg_t {
  double a;
  const char* outs;
  // By default B receives nothing, so sequences for modes with a single input can leave it out.
  double b = NONE;
};
void run_segments(const Chan& c, const std::vector<seg_t>& segs, const std::string& what) {
  // Counts on across the segments, so a failure message names the pass within the whole sequence.
  int pass = 0;
  for (const seg_t& s : segs) {
    // The delivery happens once per segment; the passes that follow work on the value kept in the
    // slot. With NONE, deliver returns before it touches the slot.
    deliver(awm_0x0C_test_slot(c.inst, 0), s.a);
    deliver(awm_0x0C_test_slot(c.inst, 1), s.b);
    for (const char* o = s.outs; *o != '\0'; o++, pass++) {
      c.pass();
      ASSERT_EQ(*o - '0', c.byte()) << what << ", pass " << pass + 1;
    }
  }
}

vc_source_def_t src(uint16_t data_type = 6) {
  vc_source_def_t s;
  s.addr = 0x7C0000;  // never requested here: the tests deliver
  s.data_type = data_type;
  return s;
}

// Mode 1: words 0 on-delay, 1 threshold, 2 off-delay, 3/4 blink on/off, 5 output mode.
vc_condeval_def_t threshold(uint32_t thr, uint32_t on, uint32_t off = 0, uint32_t shape = 0, uint32_t t_on = 0,
                            uint32_t t_off = 0, uint8_t count = 6) {
  vc_condeval_def_t d;
  d.a = src(4);  // int32: the threshold word is an integer
  d.mode = 1;
  d.op = COND_GT;
  d.count = count;
  const uint32_t w[8] = {on, thr, off, t_on, t_off, shape, 0, 0};
  // Copies all eight words whatever the count is, so a test with a small count still has values
  // beyond it that must be ignored.
  memcpy(d.words, w, sizeof w);
  return d;
}

TEST(Condeval, OperatorsAndTheSaturatingBitMask) {
  struct row_t {
    double v, t;
    uint8_t op, want;
  };
  // The mask operator holds when every bit of t is set in v: 13 (1101) contains 5 (0101), while 6
  // (0110) lacks bit 0. Operators 7 and 9 match no comparison and give 0 even for equal values.
  const row_t rows[] = {
      {2, 2, COND_EQ, 1}, {2, 3, COND_EQ, 0}, {2, 3, COND_NE, 1}, {3, 3, COND_GE, 1}, {2, 3, COND_GE, 0},
      {3, 3, COND_LE, 1}, {4, 3, COND_LE, 0}, {4, 3, COND_GT, 1}, {3, 3, COND_GT, 0}, {2, 3, COND_LT, 1},
      {5, 5, COND_MASK, 1}, {7, 5, COND_MASK, 1}, {13, 5, COND_MASK, 1}, {4, 5, COND_MASK, 0}, {6, 5, COND_MASK, 0},
      {4.5, 5, COND_MASK, 1},           // 4.5 rounds to 5
      {-5, 5, COND_MASK, 0},            // a negative value is 0
      {NaN, 1, COND_MASK, 0},           // so is NaN
      {0, NaN, COND_MASK, 1},           // a NaN mask is 0: every value holds
      {4294967295.0, 1e12, COND_MASK, 1},  // both saturate to all ones
      {3, 3, 7, 0}, {3, 3, 9, 0}, {NaN, NaN, COND_NE, 1},
  };
  for (const row_t& r : rows)
    EXPECT_EQ(r.want, awm_0x0C_evaluate(r.v, r.t, r.op)) << r.v << " op " << int(r.op) << " " << r.t;
}

TEST(Condeval, ThresholdWordsAreReadInTheRawFormOfTheInput) {
  struct row_t {
    uint32_t w;
    uint16_t dt;
    double want;
  };
  // Only the signed types extend a sign: 0xFF9C is -100 for type 2 but 65436 for type 3. An 8-bit
  // type does not cut the word down to its width, as 0x100 giving 256 shows.
  const row_t rows[] = {
      {0x0000FF9C, 2, -100},         {0x00007FFF, 2, 32767},      {0x00000080, 0, -128},
      {0x00000180, 0, -128},         // bit 7 set: bits 31..8 become set
      {0x0000007F, 0, 127},          {0x00000100, 0, 256},        // bit 7 clear: the word's value
      {0x0000FF9C, 3, 65436},        {0x0000FF9C, 1, 65436},      {0xFFFFFF9C, 4, -100},
      {0xFFFFFF9C, 5, 4294967196.0}, {fbits(100.5f), 6, 100.5},  {1, 7, 1},
      {5, 8, 0},
  };
  for (const row_t& r : rows) EXPECT_EQ(r.want, conv2doubleParam(r.w, r.dt)) << std::hex << r.w << " type " << r.dt;
}

TEST(Condeval, AnInt16ThresholdWordComparesAsMinus100) {
  // The same word serves both types. Strictly greater than -100 lets -99 pass and stops -100; as
  // uint16 the border lies between 65436 and 65437.
  for (uint16_t dt : {2, 3}) {
    vc_condeval_def_t d = threshold(0x0000FF9C, 0);
    d.a = src(dt);
    Chan c(vc_condeval_record(d));
    if (dt == 2) run_segments(c, {{-99, "1"}, {-100, "0"}, {-101, "0"}, {5, "1"}}, "int16");
    else run_segments(c, {{65437, "1"}, {65436, "0"}, {200, "0"}}, "uint16: the word unsigned");
  }
}

// Mode 1, operator >, threshold 100: the delays, pass by pass.
TEST(Condeval, OnAndOffDelaysFollowTheStateTable) {
  struct case_t {
    const char* what;
    uint32_t on, off;
    std::vector<seg_t> segs;
  };
  // A delay of n ms takes n / 10 passes and the output changes on the next one, so 50 ms shows
  // five old values first. When both delays are set, a falling input has to be confirmed for the
  // on-delay before the off-delay starts: with 20 and 50 ms the output holds for 2 + 5 = 7 passes.
  const case_t cases[] = {
      {"on-delay 50: rises on the sixth pass", 50, 0, {{101, "000001111"}}},
      {"on-delay 50: A drops before", 50, 0, {{101, "0000"}, {99, "0000000000"}, {101, "000001"}}},
      {"on-delay 50: the off is confirmed as long", 50, 0, {{101, "000001"}, {99, "1111100"}}},
      {"on-delay 50: A back during the confirmation", 50, 0, {{101, "000001"}, {99, "111"}, {101, "1111"}}},
      {"no delays", 0, 0, {{101, "11"}, {100, "00"}, {101, "1"}}},
      {"off-delay 30", 0, 30, {{101, "1"}, {99, "11100"}}},
      {"off-delay 30, A back within it", 0, 30, {{101, "1"}, {99, "11"}, {101, "1111"}, {99, "11100"}}},
      {"on 20, off 50: confirmation, off-delay, back, then off",
       20,
       50,
       {{101, "0011"}, {99, "111"}, {101, "11"}, {99, "11111110"}}},
      {"on 20, off 30: A back at the off-delay's end switches on anew",
       20,
       30,
       {{101, "0011"}, {99, "11111"}, {101, "011"}}},
  };
  for (const case_t& k : cases) {
    // A new channel for each case, because flag, delay counter and shaping would otherwise carry
    // over from the case before.
    Chan c(vc_condeval_record(threshold(100, k.on, k.off)));
    run_segments(c, k.segs, k.what);
  }
}

TEST(Condeval, AnInputThatHasNotDeliveredOrFailedFreezesTheStateButNotTheShaping) {
  {
    // Three passes of the on-delay are counted before the failure, ten failed ones add nothing,
    // and two more complete the five, so the output rises on the third pass after recovery.
    Chan c(vc_condeval_record(threshold(100, 50)));
    run_segments(c, {{NONE, "00"}, {101, "000"}, {FAIL, "0000000000"}, {101, "001"}}, "on-delay resumes");
  }
  // 20 ms on and 30 ms off come out as three and four passes. The flag is frozen at 1 during the
  // failure, so the blinking goes on until the delivered 99 clears it.
  Chan blink(vc_condeval_record(threshold(100, 0, 0, COND_OUT_BLINK, 20, 30)));
  run_segments(blink, {{101, "111"}, {FAIL, "0000111"}, {99, "0"}}, "blinks on with A failed");
}

TEST(Condeval, OutputShapings) {
  struct case_t {
    const char* what;
    uint32_t shape, t_on, t_off;
    std::vector<seg_t> segs;
  };
  const std::string on11(11, '1'), off21(21, '0');
  // The segments keep only the character pointer of this string, so it has to live and stay
  // unchanged until the last case has run.
  const std::string blink = on11 + off21 + on11 + off21 + "1";
  // A shaping phase lasts its time divided by 10, rounded down, plus one pass: 100 ms gives 11, 19
  // ms gives 2 and 29 ms gives 3. The 50 ms pulse therefore has six passes, three of them here
  // after the flag has already fallen.
  const case_t cases[] = {
      {"blink 100/200 ms: 11 passes on, 21 off", COND_OUT_BLINK, 100, 200, {{101, blink.c_str()}, {99, "000"}}},
      {"blink restarts on the rising flag", COND_OUT_BLINK, 30, 30, {{101, "11110"}, {99, "0"}, {101, "1111"}}},
      {"pulse 50 ms ignores the flag", COND_OUT_PULSE, 50, 0, {{101, "11111100"}, {99, "0"}, {101, "111"}, {99, "1110"}}},
      {"toggle on rising flags", COND_OUT_TOGGLE, 0, 0, {{101, "11"}, {99, "11"}, {101, "00"}, {99, "0"}, {101, "1"}}},
      {"output mode 7 follows", 7, 100, 100, {{101, "11"}, {99, "00"}}},
      {"blink times are whole passes", COND_OUT_BLINK, 19, 29, {{101, "11000110"}}},
  };
  for (const case_t& k : cases) {
    Chan c(vc_condeval_record(threshold(100, 0, 0, k.shape, k.t_on, k.t_off)));
    run_segments(c, k.segs, k.what);
  }
}

TEST(Condeval, ParameterWordsAreTakenOnlyWithinTheirCount) {
  // Count 5 leaves word 5 (blink) unused: the output follows; count 2 has no off-delay.
  Chan follows(vc_condeval_record(threshold(100, 0, 30, COND_OUT_BLINK, 10, 10, 5)));
  // With blinking of 10 ms in force, the output would drop after two passes; three ones in a row
  // show that it follows the flag, and the off-delay in word 2 still adds three more.
  run_segments(follows, {{101, "111"}, {99, "11100"}}, "count 5");
  Chan no_off(vc_condeval_record(threshold(100, 0, 30, 0, 0, 0, 2)));
  run_segments(no_off, {{101, "1"}, {99, "0"}}, "count 2");
  // An on-delay of 50 ms would hold the output at 0 for five passes. The 1 on the first pass shows
  // that word 0 is not taken either.
  Chan none(vc_condeval_record(threshold(100, 50, 0, 0, 0, 0, 1)));  // threshold 0 and no on-delay
  run_segments(none, {{1, "1"}, {0, "0"}}, "count 1");
}

TEST(Condeval, ModeZeroComparesBothConvertedInputsAndWaitsForB) {
  vc_condeval_def_t d;
  d.mode = 0;
  d.op = COND_GE;
  d.a = src(2);
  // The conversion is 4x / 2, so the delivered 5 is compared as 10.
  d.a.conv[1] = 4;  // a: 2x
  d.a.conv[5] = 2;
  d.b = src(6);
  d.count = 5;
  // Mode 0 takes its limit from input B and has no threshold word, so the output mode sits in word
  // 4 instead of 5, and a count of 5 just reaches it.
  const uint32_t w[8] = {0, 0, 30, 30, COND_OUT_PULSE, 0, 0, 0};  // pulse of 4 passes
  memcpy(d.words, w, sizeof w);
  Chan c(vc_condeval_record(d));
  // The last pulse shows two of its four passes before B fails. While B is missing, the output
  // stays at 1 and the pulse does not age, so exactly two more ones follow once B is back.
  run_segments(c,
               {{5, "000"},                // B not there: nothing moves
                {NONE, "1111", 10.0},      // 10 ≥ 10
                {NONE, "000", 10.5},       // 10 < 10.5: the flag falls, the pulse is over
                {NONE, "11", 9.0},         // 10 ≥ 9: a new pulse, then B fails:
                {NONE, "111111", FAIL},    // the pass ends before the shaping
                {NONE, "110", 10.0}},      // the pulse runs on
               "mode 0");
  EXPECT_EQ(10.0f, awm_0x0C_test_slot(c.inst, 0)->value) << "A's converted value kept in its slot";
}

TEST(Condeval, TheWindowHoldsFromLowerToUpperLimit) {
  vc_condeval_def_t d;
  d.mode = 3;
  d.op = 9;  // not used
  d.a = src(4);
  d.count = 0;  // all words always
  // Window words are on-delay, lower limit, upper limit and off-delay, with the output mode in
  // word 6. The limits are read as int32 like the input, so the cast of -10 keeps its bits, and
  // both limits belong to the window.
  const uint32_t w[8] = {0, static_cast<uint32_t>(-10), 20, 0, 0, 0, 0, 0};
  memcpy(d.words, w, sizeof w);
  Chan c(vc_condeval_record(d));
  run_segments(c, {{-11, "0"}, {-10, "1"}, {0, "1"}, {20, "1"}, {21, "0"}}, "window");
  d.words[0] = 20;  // on-delay 20, off-delay 20, toggle
  d.words[3] = 20;
  d.words[6] = COND_OUT_TOGGLE;
  Chan t(vc_condeval_record(d));
  // Leaving the window takes two passes of confirmation and two of off-delay. The six passes at 30
  // are enough for the flag to really fall, so that the next entry is a rising flag and toggles
  // the output.
  run_segments(t, {{0, "001"}, {30, "111111"}, {0, "110"}, {30, "000000"}, {0, "001"}}, "window with delays, toggled");
}

// The ladder: out and index after each pass.
struct ladder_seg_t {
  double a;
  // Both strings hold one digit per pass and must be equally long, because the loop stops at the
  // end of outs only.
  const char* outs;
  const char* index;
};
void run_ladder(const Chan& c, const std::vector<ladder_seg_t>& segs, const char* what) {
  int pass = 0;
  for (const ladder_seg_t& s : segs) {
    deliver(awm_0x0C_test_slot(c.inst, 0), s.a);
    for (size_t i = 0; s.outs[i] != '\0'; i++, pass++) {
      c.pass();
      ASSERT_EQ(s.outs[i] - '0', c.byte()) << what << ", pass " << pass + 1;
      // The upper 16 bits of the state word hold the ladder index, the position of the threshold
      // in use.
      ASSERT_EQ(static_cast<uint32_t>(s.index[i] - '0'), awm_0x0C_test_state(c.inst) >> 16) << what << ", pass "
                                                                                             << pass + 1;
    }
  }
}
vc_condeval_def_t ladder(std::vector<uint32_t> words, uint8_t count) {
  vc_condeval_def_t d;
  d.mode = 2;
  d.op = COND_GT;
  d.a = src(6);
  d.count = count;
  // Words 0 to 2 are on-delay, step-up delay and step-down delay; the thresholds start at word 3
  // as float bits. Entries past the eighth are dropped, so the array cannot be overrun, whatever
  // count says.
  for (size_t k = 0; k < words.size() && k < 8; k++) d.words[k] = words[k];
  return d;
}

TEST(Condeval, TheLadderStepsUpAndDownWithItsDelays) {
  // On-delay 0, step-up and step-down 20 ms, thresholds 10, 20, 30.
  Chan c(vc_condeval_record(ladder({0, 20, 20, fbits(10), fbits(20), fbits(30)}, 6)));
  // A step delay of 20 ms keeps each index for three passes: 35 exceeds all thresholds and climbs
  // 0, 1, 2 in that rhythm. On the way down the output is 0 at once, while the index still takes
  // its three passes per step.
  run_ladder(c,
             {{35, "11111111111", "00011122222"},
              {5, "0000000000", "2221110000"},
              {15, "11100000", "00011111"},  // above t0 only: the step up fails and it stays down at 1
              {25, "111", "111"}},
             "up and down");
  // On-delay 20, no step delays: confirmation both ways, the index never moves.
  Chan d(vc_condeval_record(ladder({20, 0, 0, fbits(10), fbits(20)}, 5)));
  run_ladder(d, {{15, "00111", "00000"}, {5, "11000", "00000"}, {15, "0", "0"}, {5, "0", "0"}}, "on-delay");
}

TEST(Condeval, BadLaddersReadOnlyTheirEightWords) {
  // Count 200 stops at the eighth word: index 4 is the last (threshold 50), the count, operator
  // and mode bytes are no thresholds.
  Chan big(vc_condeval_record(ladder({0, 10, 10, fbits(10), fbits(20), fbits(30), fbits(40), fbits(50)}, 200)));
  // Step delays of 10 ms give two passes per index, so index 4 is reached on the ninth pass and
  // the two further passes prove that it stays there.
  run_ladder(big, {{100, "11111111111", "00112233444"}}, "count 200");
  // Fewer than four words: no threshold, the flag stays 0.
  for (uint8_t n : {0, 2, 3}) {
    Chan small(vc_condeval_record(ladder({0, 0, 0, fbits(10)}, n)));
    run_ladder(small, {{100, "000", "000"}}, "count below 4");
  }
}

TEST(Condeval, OutputsAndRefusedSubchannels) {
  Chan c(vc_condeval_record(threshold(0, 0)));
  EXPECT_EQ(0u, *static_cast<const uint32_t*>(c.out(2))) << "a word nothing writes";
  deliver(awm_0x0C_test_slot(c.inst, 0), 1);
  c.pass();
  EXPECT_EQ(1, c.byte());
  EXPECT_EQ(0u, *static_cast<const uint32_t*>(c.out(2)));
  for (uint32_t sub : {0u, 3u, 255u}) EXPECT_EQ(static_cast<const void*>(&error_toggle), c.out(sub));
  // setupmeas handed out no object for this type, so the null pointer is the normal argument here
  // and 0 means that nothing was released.
  EXPECT_EQ(0, c.e->shutdownMeasure(nullptr));
  EXPECT_EQ(0, c.e->getLatency(nullptr));
}

// ---- condcomb --------------------------------------------------------------------
// Deliveries per condition (NONE keeps what the slot has), then the expected output.
struct comb_row_t {
  // The position in the vector is the number of the condition. Conditions past its end receive
  // nothing, just as with NONE.
  std::vector<double> v;
  int out;
};
void run_comb(const Chan& c, const std::vector<comb_row_t>& rows, const char* what) {
  int pass = 0;
  for (const comb_row_t& r : rows) {
    for (size_t k = 0; k < r.v.size(); k++) deliver(awm_0x0D_test_slot(c.inst, static_cast<uint32_t>(k)), r.v[k]);
    c.pass();
    ASSERT_EQ(r.out, c.byte()) << what << ", pass " << ++pass;
  }
}
vc_condcomb_def_t comb(std::initializer_list<uint32_t> used, uint16_t invert = 0) {
  vc_condcomb_def_t d;
  // Only the listed conditions get a source address. Bit k of invert belongs to condition k, not
  // to a group.
  for (uint32_t k : used) d.addr[k] = 0x7C0000 + k;
  d.invert = invert;
  return d;
}

TEST(Condcomb, GroupsAreAndedAndOredAndSourcesThatNeverDeliveredAreLeftOut) {
  const double N = NONE, F = FAIL;
  {
    Chan c(vc_condcomb_record(comb({0, 1})));
    // A condition holds for values above zero: 0.5 counts as 1, while 0 and -1 count as 0.
    // Condition 1 has a source but no value yet, so condition 0 decides alone.
    run_comb(c, {{{}, 0},  // nothing delivered: no condition used, the group is 0
                 {{1}, 1}, {{0}, 0}, {{-1}, 0}, {{0.5}, 1}},
             "one group, condition 1 never delivered");
    // A failed source keeps its last result: condition 1 stays 1 after the failure, and the output
    // follows condition 0 from then on.
    run_comb(c, {{{1, 1}, 1}, {{1, 0}, 0}, {{N, 1}, 1}, {{N, F}, 1}, {{0, N}, 0}, {{1, N}, 1}}, "AND, 1 frozen at 1");
    run_comb(c, {{{N, 0}, 0}, {{N, F}, 0}, {{1, N}, 0}}, "frozen at 0");
    run_comb(c, {{{F, N}, 0}}, "both failed, the last results stand: 1 and 0");
  }
  Chan c(vc_condcomb_record(comb({0, 1, 5, 15}, 1u << 5)));
  // Four conditions in a row form a group, so 0 and 1 share group 0, 5 lies in group 1 and 15 in
  // group 3. In the fourth row condition 5 still has its 1, which inverts to 0, and condition 0 is
  // 0, leaving only 15 to hold the output.
  run_comb(c, {{{0, 0, N, N, N, 1}, 0},      // group 0 fails, group 1's only condition inverted
               {{0, 0, N, N, N, 0}, 1},      // inverted 0 holds
               {{1, 1, N, N, N, 1}, 1},      // group 0 holds
               {{0, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1}, 1},  // group 3 holds alone
               {{N, N, N, N, N, 1, N, N, N, N, N, N, N, N, N, 0}, 0}},
           "OR of groups, inversion mask");
}

TEST(Condcomb, ShapingCountsMilliseconds) {
  struct case_t {
    const char* what;
    uint8_t mode;
    uint16_t on, off;
    std::vector<comb_row_t> rows;
  };
  // Builds n passes of which only the first delivers v; the rest rely on the slot keeping it. outs
  // needs at least n characters.
  auto rows = [](int n, double v, const std::string& outs) {
    std::vector<comb_row_t> r;
    for (int i = 0; i < n; i++) r.push_back({{i == 0 ? v : NONE}, outs[static_cast<size_t>(i)] - '0'});
    return r;
  };
  // Phases here last exactly their time, 100 ms being 10 passes, one fewer than the same setting
  // gives in condeval.
  const std::string blink = std::string(10, '1') + std::string(20, '0') + "1";
  auto cat = [](std::vector<comb_row_t> a, const std::vector<comb_row_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const case_t cases[] = {
      {"blink 100/200 ms: 10 passes on, 20 off", COND_OUT_BLINK, 100, 200, cat(rows(31, 1, blink), rows(1, 0, "0"))},
      {"pulse 50 ms", COND_OUT_PULSE, 50, 0, cat(rows(7, 1, "1111100"), rows(2, 0, "00"))},
      {"toggle", COND_OUT_TOGGLE, 0, 0, cat(cat(rows(2, 1, "11"), rows(1, 0, "1")), rows(1, 1, "0"))},
  };
  for (const case_t& k : cases) {
    vc_condcomb_def_t d = comb({0});
    d.out_mode = k.mode;
    d.on_ms = k.on;
    d.off_ms = k.off;
    Chan c(vc_condcomb_record(d));
    run_comb(c, k.rows, k.what);
  }
}

TEST(Condcomb, OnlyOutputOneExists) {
  Chan c(vc_condcomb_record(comb({0})));
  EXPECT_NE(static_cast<const void*>(&error_toggle), c.out(1));
  for (uint32_t sub : {0u, 2u}) EXPECT_EQ(static_cast<const void*>(&error_toggle), c.out(sub));
  // The slots are numbered 0 to 15, one per condition, so 16 is the first index without one.
  EXPECT_EQ(nullptr, awm_0x0D_test_slot(c.inst, 16));
}

// ---- gearlookup ------------------------------------------------------------------
struct Meas {
  const awm_entry_t* e = awm_tab_entry(0x0E);
  void* obj;
  const uint8_t* value = nullptr;
  explicit Meas(uint32_t sub = 1) {
    void* v = nullptr;
    // Gearlookup does its work per measurement, so the object from setupmeas holds the slot and
    // the result. The request names only the channel, so the Chan that registered the record has
    // to exist first and outlive this.
    obj = e->setupmeas(31u << 18 | sub, 6, &v);
    value = static_cast<const uint8_t*>(v);
  }
  // Shutting down a real object returns 1. For a refused subchannel obj is null and the call
  // returns 0, which lets the same destructor serve both cases.
  ~Meas() { EXPECT_EQ(e->shutdownMeasure(obj), obj != nullptr ? 1 : 0); }
  uint8_t after(double v) const {
    // The delivery only fills the slot; the lookup runs in meas, so the result byte is read after
    // that call.
    deliver(awm_0x0E_test_slot(obj), v);
    e->meas(obj, 0);
    return *value;
  }
};

TEST(Gearlookup, ExactMatchOfTheConvertedValueElseTheDefault) {
  vc_gearlookup_def_t d;
  d.src = src(6);
  d.keys[0] = 1.0f;
  d.keys[1] = 2.0f;
  d.results[0] = 10;
  d.results[1] = 20;
  d.default_result = 7;
  // Only keys 0 and 1 take part. The remaining keys were not set by the test, and a lookup of 0.0
  // must not find any of them.
  d.count = 2;
  Chan c(vc_gearlookup_record(d));
  EXPECT_EQ(nullptr, c.inst) << "computes per measurement";
  Meas m;
  ASSERT_NE(m.obj, nullptr);
  EXPECT_EQ(7, *m.value) << "the default before any value";
  EXPECT_EQ(20, m.after(2.0));
  EXPECT_EQ(7, m.after(2.0001));
  EXPECT_EQ(10, m.after(1.0));
  EXPECT_EQ(10, m.after(FAIL)) << "keeps its last result while invalid";
  EXPECT_EQ(7, m.after(0.0)) << "key 2 is past the count";
  EXPECT_EQ(0, c.e->getLatency(m.obj));
  Meas refused(0);
  EXPECT_EQ(nullptr, refused.obj);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&error_toggle), refused.value);
}

TEST(Gearlookup, KeyCountAboveSixteenCountsAsSixteenAndTheSourceConversionApplies) {
  vc_gearlookup_def_t d;
  d.src = src(1);
  d.src.conv[1] = 0.5f;  // x / 2
  // Keys are 1.0 to 16.0 with results 100 to 115, so a result tells which key matched. After the
  // halving, 32 becomes 16.0 and finds the last key, giving 115.
  for (int k = 0; k < 16; k++) {
    d.keys[k] = static_cast<float>(k + 1);
    d.results[k] = static_cast<uint8_t>(100 + k);
  }
  d.default_result = 1;
  d.count = 200;
  Chan c(vc_gearlookup_record(d));
  Meas m;
  EXPECT_EQ(115, m.after(32)) << "key 15 (16.0)";
  EXPECT_EQ(100, m.after(2));
  EXPECT_EQ(1, m.after(3)) << "1.5 has no key";
  EXPECT_EQ(1.5f, awm_0x0E_test_slot(m.obj)->value) << "kept in the slot";
}

// ---- hysteresis ------------------------------------------------------------------
uint32_t app_ms() {
  timespec t{};
  clock_appltime(&t);
  return static_cast<uint32_t>(timespec_to_ms(t));
}

struct hyst_row_t {
  double x;
  // State 0 is off and 1 is on; 2 is off while the on-delay runs, 3 is on while the off-delay
  // runs.
  const char* states;  // after each pass, one 10 ms step before each
};
void run_hyst(const Chan& c, const std::vector<hyst_row_t>& rows, const char* what) {
  int pass = 0;
  for (const hyst_row_t& r : rows) {
    deliver(awm_0x0F_test_slot(c.inst), r.x);
    for (const char* s = r.states; *s != '\0'; s++, pass++) {
      // The clock moves before the pass, so the pass already sees the new application time when it
      // checks the blocking time.
      ASSERT_EQ(plat_clock_step(10), 0);
      c.pass();
      ASSERT_EQ(static_cast<uint32_t>(*s - '0'), awm_0x0F_test_state(c.inst)) << what << ", pass " << pass + 1;
    }
  }
}
vc_hysteresis_def_t hyst(uint16_t on_delay, uint16_t off_delay, uint8_t initial = 0) {
  vc_hysteresis_def_t d;
  d.src = src(6);
  // Both comparisons are strict: the channel switches on above 10 and off below 5. Values from 5
  // to 10 leave a settled state as it is.
  d.on_threshold = 10;
  d.off_threshold = 5;
  d.level1 = 7.5f;
  d.level0 = -2.0f;
  d.on_delay_ms = on_delay;
  d.off_delay_ms = off_delay;
  d.initial = initial;
  return d;
}

TEST(Hysteresis, SwitchesAtTwoThresholdsWithItsDelays) {
  // With 30 ms, state 2 lasts three passes and the fourth shows state 1. Falling back to 7 ends
  // the wait, and the next 11 starts it again from the beginning.
  Chan c(vc_hysteresis_record(hyst(30, 20)));
  // The channel writes its outputs in place, so these pointers are fetched once and read again
  // after later passes.
  const float* level = static_cast<const float*>(c.out(0));
  const uint8_t* truth = static_cast<const uint8_t*>(c.out(1));
  EXPECT_EQ(-2.0f, *level);
  EXPECT_EQ(0, *truth) << "state 0: level 0 >= level 1";
  run_hyst(c,
           {{NONE, "00"}, {10, "00"}, {11, "222"}, {7, "0"}, {11, "2221"}, {6, "11"}, {4, "33"}, {6, "1"}, {4, "330"}},
           "delays");
  EXPECT_EQ(-2.0f, *level);
  deliver(awm_0x0F_test_slot(c.inst), 11);
  // No clock step is needed here: three passes of waiting and a fourth to switch are enough,
  // because the delay counts passes.
  for (int i = 0; i < 4; i++) c.pass();
  EXPECT_EQ(7.5f, *level);
  EXPECT_EQ(1, *truth);
  // With an off-delay of 20 ms, a value of -1.0 that was really compared would show up as state 3
  // on the very first pass.
  run_hyst(c, {{FAIL, "1111"}}, "a failed source freezes the state (its -1.0 is not read)");
  // 5 is not below the off threshold and 10 is not above the on threshold, so neither of them
  // changes the state.
  Chan no_delay(vc_hysteresis_record(hyst(0, 0)));
  run_hyst(no_delay, {{11, "11"}, {5, "11"}, {4.9, "00"}, {10, "0"}}, "no delays");
}

TEST(Hysteresis, InitialStateLevelsConvertedOnceAndTheirTruth) {
  struct case_t {
    const char* what;
    uint16_t out_type;
    float b;  // output conversion factor
    float level1, level0;
    uint8_t initial;
    std::vector<uint8_t> want;  // output 0 bytes
    uint8_t truth;
  };
  // The truth byte is not simply the state: state 1 with a level of -5 gives 0, while state 0 with
  // 2.6 against 1 gives 1. The expected bytes are little-endian, so -12.5 rounded to -13 reads F3
  // FF.
  const case_t cases[] = {
      {"int8 saturates", 0, 1, 300, 0, 1, {127}, 1},
      {"uint8 of a negative level is 0", 1, 1, -5, 0, 1, {0}, 0},
      {"NaN gives 0", 2, 1, NAN, 0, 1, {0, 0}, 0},
      {"factor 10, half away from zero", 2, 10, -1.25f, 3, 1, {0xF3, 0xFF}, 0},  // -13
      {"initial state 0", 3, 10, 1, 2.6f, 0, {26, 0}, 1},                       // state 0: 2.6 >= 1
      {"int32 from 3e9 saturates", 4, 1, 3e9f, 0, 2, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
  };
  for (const case_t& k : cases) {
    vc_hysteresis_def_t d = hyst(0, 0, k.initial);
    d.out_type = k.out_type;
    d.out_conv[1] = k.b;
    d.level1 = k.level1;
    d.level0 = k.level0;
    Chan c(vc_hysteresis_record(d));
    // No pass has run yet, so these bytes show that the levels are converted and the output is
    // filled when the channel starts.
    EXPECT_EQ(0, memcmp(c.out(0), k.want.data(), k.want.size())) << k.what;
    EXPECT_EQ(k.truth, *static_cast<const uint8_t*>(c.out(1))) << k.what;
    EXPECT_EQ(static_cast<const void*>(&error_toggle), c.out(2));
  }
}

TEST(Hysteresis, NothingSwitchesBeforeTheBlockingTimeOfApplicationTime) {
  const uint32_t start = app_ms();
  // The blocking time is a 16-bit field. A start below 60000 keeps start + 5000 under 65535, so
  // the cast below loses nothing.
  ASSERT_LT(start, 60000u);
  vc_hysteresis_def_t d = hyst(0, 0);
  d.blocking_ms = static_cast<uint16_t>(start + 5000);
  Chan c(vc_hysteresis_record(d));
  // The second channel gets number 1, since both live at the same time and need their own entries
  // in the manager. The lambda changes a copy and leaves d without delay.
  Chan delayed([&] {
    vc_hysteresis_def_t e = d;
    e.on_delay_ms = 30;
    return vc_hysteresis_record(e);
  }(), 1);
  const double inputs[] = {11, 4, 20, 0};
  // The condition looks at the time the next pass will see, so the last pass in the loop runs
  // before the 5000 ms and the one after it can land on the limit.
  for (int pass = 0; app_ms() + 10 < start + 5000; pass++) {
    // Changes the input every 37 passes, that is every 370 ms, so values on both sides of the
    // thresholds are tried many times while switching is blocked.
    deliver(awm_0x0F_test_slot(c.inst), inputs[pass / 37 % 4]);
    deliver(awm_0x0F_test_slot(delayed.inst), 11);
    ASSERT_EQ(plat_clock_step(10), 0);
    c.pass();
    delayed.pass();
    ASSERT_EQ(0u, awm_0x0F_test_state(c.inst)) << "at " << app_ms() - start << " ms";
    ASSERT_EQ(2u, awm_0x0F_test_state(delayed.inst)) << "waits in its delay, at " << app_ms() - start << " ms";
  }
  deliver(awm_0x0F_test_slot(c.inst), 11);
  run_hyst(c, {{11, "1"}}, "at 5 s");
  // Its on-delay of three passes ran out during the blocking time, so the first pass after it
  // switches at once instead of waiting another 30 ms.
  run_hyst(delayed, {{11, "1"}}, "the delay expired long ago");
}

}  // namespace
