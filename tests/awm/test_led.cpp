// LED channels in a unit whose conditions and speed are data-page cells: bounded records, refused outputs, colours.
#include <cmath>
#include <limits>

#include "awm_led.h"
#include "calc_env.h"

using namespace calctest;

namespace {
// One LED channel and one math channel run in the same unit, fed from three float cells: cell 0 is
// the LED condition, cell 1 the speed and cell 2 the math input. The LED record carries values out
// of range, which must be logged and bounded at the start while everything else in it still works.
// The test then moves the cells, waits with run_until for an LED output to follow and compares the
// winning position, the codes and the packed colours. The math channel repeats its input and so
// shows that the neighbour is still computed.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);
constexpr uint16_t LED = 0x0B, MATH = 0x10;

TEST(Led, BadRecordsAreBoundedWithALogAndTheOtherChannelsKeepRunning) {
  vc_led_def_t l;
  l.leds = 12;  // two more than the row has
  l.cond_addr[0] = cell(0);
  l.cond_type[0] = 6;
  for (auto& p : l.pattern[0]) p = 0x03;  // condition 1: solid code 3
  l.colour[2] = 0x00FF0000;               // code 3 is red
  // A colour's index is its code less one: colour[0] belongs to code 1 and colour[2] to code 3.
  l.colour[0] = 0x0000FF00;               // code 1 green
  l.speed = src(1);
  l.priority = 1;  // the shift lights between conditions 2 and 1: condition 1 wins
  for (uint32_t k = 1; k < 10; k++) l.threshold[0][k] = 1000.0f - 100.0f * k;  // stage 0 above 1000
  for (uint32_t i = 0; i < 10; i++) l.shift_code[i][0] = 1;
  // Must come after the loop, which would otherwise put code 1 back on LED 0.
  l.shift_code[0][0] = 0x20;  // no such colour: transparent
  vc_calc_def_t math;
  math.in[0] = src(2);
  math.prog = vc_program({{16}});
  (void)start_unit({vc_led_record(l), vc_math_record(math)});
  EXPECT_EQ(1, logged("awm_0x0B_led_ini: VC 0 names 12 LEDs, using 10"));
  EXPECT_EQ(1, logged("awm_0x0B_led_ini: VC 0 LED 0 stage 0 has colour code 32: transparent"));
  const void* cond = output(0, LED_OUT_COND, LED);
  const void* lit = output(0, LED_OUT_LIT, LED);
  const void* rgb = output(0, LED_OUT_RGB, LED);
  const void* led0 = output(0, LED_OUT_CODE0, LED);
  const void* led9 = output(0, LED_OUT_CODE0 + 9, LED);
  const void* shift = output(0, LED_OUT_SHIFT, LED);
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, LED_OUT_CODE0 + 10, LED)) << "an eleventh LED";
  // Counted before the second refused request below, so that the count covers the first one alone.
  EXPECT_EQ(1, logged("awm_0x0B_led_setupmeas: invalid subchannel measurement request"));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, LED_OUT_SHIFT + 1, LED));
  const void* sum = output(1, 0, MATH);

  set_cell<float>(1, 2000.0f);  // stage 0: every LED but LED 0 green
  set_cell<float>(2, 7.0f);
  // One bit for each LED, LED 0 lowest: 0x3FE is LEDs 1 to 9, with LED 0 left out by its
  // transparent code.
  ASSERT_TRUE(run_until([&] { return read_as<uint16_t>(shift) == 0x3FE; }));
  EXPECT_EQ(0, read_as<uint8_t>(led0)) << "code 0x20 keeps what lower priorities gave";
  EXPECT_EQ(1, read_as<uint8_t>(led9));
  EXPECT_EQ(2, read_as<uint8_t>(cond)) << "the shift lights' position";
  EXPECT_EQ(0x3FE, read_as<uint16_t>(lit));
  // Each LED takes three bits, LED 0 lowest. Code 2 on all ten would give 0x12492492; without LED
  // 0 the lowest 2 is missing, which leaves 0x12492490.
  EXPECT_EQ(0x12492490u, read_as<uint32_t>(rgb)) << "green (2) on LEDs 1..9";
  EXPECT_EQ(7.0f, read_as<float>(sum));

  // A value for cell 0, the code LED 9 must then show, and the position that must win: 1 for the
  // condition, 2 for the shift lights.
  struct Step {
    float cond1;
    uint8_t code, winner;
  };
  // 0.6 counts as true and 0.4 does not, so the float is not simply compared with 0. The steps
  // that expect code 3 have steps expecting code 1 between them, which makes each of them a
  // visible change.
  const Step steps[] = {
      {1.0f, 3, 1},
      {std::numeric_limits<float>::quiet_NaN(), 1, 2},  // NaN counts as 0
      {0.6f, 3, 1},
      {-4.0f, 1, 2},  // negative counts as 0
      {0.4f, 1, 2},
  };
  for (const Step& s : steps) {
    set_cell<float>(0, s.cond1);
    ASSERT_TRUE(run_until([&] { return read_as<uint8_t>(led9) == s.code; })) << s.cond1;
    EXPECT_EQ(s.winner, read_as<uint8_t>(cond)) << s.cond1;
    // The solid pattern covers all ten LEDs, including LED 0, which the shift lights leave dark.
    // Ten LEDs of three bits fill 30 bits, hence the mask.
    if (s.code == 3) {
      EXPECT_EQ(3, read_as<uint8_t>(led0));
      EXPECT_EQ(0x3FFu, read_as<uint16_t>(lit));
      EXPECT_EQ(0x24924924u & 0x3FFFFFFFu, read_as<uint32_t>(rgb)) << "red (4) on all ten";
    }
  }
  set_cell<float>(2, 9.0f);
  ASSERT_TRUE(run_until([&] { return read_as<float>(sum) == 9.0f; })) << "the other channel runs on";
}
}  // namespace
