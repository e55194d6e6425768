// Group adjustment, toggle and timer channels in a unit whose buttons are data-page cells: edges, positions, counting, restore, bad records.
#include <cstring>
#include <ctime>
#include <vector>

#include "awm_adjust.h"
#include "awm_button.h"
#include "mpwm.h"
#include "calc_env.h"
#include "nvram_dbs.h"
#include "time_util.h"
#include "vc_io_records.h"

using namespace calctest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);
constexpr uint16_t GRPADJ = 0x13, TOGGLE = 0x15, TIMER = 0x16, MATH = 0x10;

void run_ms(int ms) {
  for (int i = 0; i < ms; i++) ASSERT_EQ(plat_clock_step(1), 0);
}
void run_to(int64_t app_ms) { run_ms(static_cast<int>(app_ms - button_app_ms())); }
// press: the cell up for 50 ms and down again for 50 ms (five passes each).
void press(uint32_t cell_no) {
  set_cell<float>(cell_no, 1.0f);
  run_ms(50);
  set_cell<float>(cell_no, 0.0f);
  run_ms(50);
}
int64_t wall_ns() {
  timespec t{};
  EXPECT_EQ(plat_clock_gettime(CLOCK_REALTIME, &t), 0);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
timer_nv_t nv_record(int64_t changed, int64_t end, uint16_t value, uint8_t running, uint8_t mode) {
  return {static_cast<uint32_t>(changed / 1000000000), static_cast<uint32_t>(changed % 1000000000),
          static_cast<uint32_t>(end / 1000000000), static_cast<uint32_t>(end % 1000000000), value, running, mode};
}
timer_nv_t stored_timer(uint32_t index) {
  timer_nv_t r{};
  EXPECT_EQ(nvram_dbs_read(nvram_AwmTime_Elem, index, &r, sizeof r), static_cast<int>(sizeof r));
  return r;
}
uint8_t stored_position(uint32_t instance) {
  uint8_t p = 0;
  EXPECT_EQ(nvram_dbs_read(nvram_toggle_Elem, instance, &p, 1), 1);
  return p;
}

// One unit: channels 0..2 group adjustment and its targets, 3..7 toggles, 8..18 timers, 19 a bad
// PWM record, 20 a math channel that must keep running.
TEST(Buttons, AdjustmentTogglesTimersAndBadRecords) {
  time_util_ini();
  ASSERT_TRUE(PwmOut_Init());
  // Timer records as an earlier life left them: index 1 a stopwatch stopped at 599.90 s, index 2 a
  // countdown that ends 8 s from now, index 3 a countdown record under a stopwatch channel.
  const int64_t now = wall_ns();
  const timer_nv_t seeded[] = {nv_record(now, now, 59990, 0, 1), nv_record(now - 1000000000, now + 8000000000, 900, 1, 0),
                               nv_record(now, now + 5000000000, 500, 1, 0)};
  for (uint32_t i = 0; i < 3; i++) ASSERT_EQ(nvram_dbs_write(nvram_AwmTime_Elem, i + 1, &seeded[i], 20), 20);

  vc_grpadj_def_t g;
  g.trigger = src(0);
  g.channel[0] = 1;
  g.channel[3] = 2;
  g.channel[5] = 300;  // no such channel: skipped with a log
  vc_sensor_def_t target;
  target.type = 0x14;
  target.src = src(1);
  vc_toggle_def_t wrap, stop, counted, fifth;
  wrap.up = stop.up = counted.up = src(2);
  wrap.down = stop.down = counted.down = src(3);
  wrap.wrap = 1;
  stop.instance = 1;
  counted.instance = 2;
  counted.count = src(4);
  fifth.instance = 4;  // one more than the persistent element has
  vc_toggle_def_t none = counted;  // a stored count of 0 positions, no count source: one position
  none.count = vc_source_def_t{};
  none.positions = 0;
  none.instance = 3;
  std::vector<vc_record_spec_t> recs = {vc_grpadj_record(g), vc_sensor_record(target), vc_sensor_record(target),
                                        vc_toggle_record(wrap), vc_toggle_record(stop), vc_toggle_record(counted),
                                        vc_toggle_record(fifth), vc_toggle_record(none)};
  vc_timer_def_t countdown;  // timer 0: 1 s, start on cell 5, stop on cell 6, reset on cell 7
  countdown.start = src(5);
  countdown.stop = src(6);
  countdown.reset = src(7);
  countdown.preset = 1.0f;
  vc_timer_def_t watch;  // timer 1
  watch.start = src(8);
  watch.mode = 1;
  vc_timer_def_t resumed;  // timer 2
  resumed.preset = 10.0f;
  vc_timer_def_t other = watch;  // timer 3
  recs.push_back(vc_timer_record(countdown));
  recs.push_back(vc_timer_record(watch));
  recs.push_back(vc_timer_record(resumed));
  recs.push_back(vc_timer_record(other));
  for (int k = 4; k < 11; k++) recs.push_back(vc_timer_record(vc_timer_def_t{}));  // the eleventh has none
  vc_pwmout_def_t pwm;
  pwm.src = src(9);
  pwm.n = 40;
  vc_calc_def_t math;
  math.in[0] = src(10);
  math.prog = vc_program({{16}});
  recs.push_back(vc_pwmout_record(pwm));
  recs.push_back(vc_math_record(math));
  const uint16_t TOG0 = 3, TIMER0 = 8, PWM_CH = 19, MATH_CH = 20;
  ASSERT_EQ(recs.size(), size_t{MATH_CH} + 1);
  start_unit(recs);

  EXPECT_EQ(1, logged("awm_0x13_grpadj2_ini: VC 0 lists channel 300 (>= 256), skipped"));
  EXPECT_EQ(1, logged("awm_0x15_toggle_ini(): Configured more than the allowed instances of the toggle switch AWM (4 of max 4)."));
  EXPECT_EQ(1, logged("awm_0x16_time_ini: VC 18 is timer 11, at most 10 have a record: none made"));
  EXPECT_EQ(1, logged("awm_0x09_pwmout_ini: excessive data table size 'curve.len': 40, MAX: 16"));
  EXPECT_EQ(nullptr, vc_data_tab[TOG0 + 3].instance);
  EXPECT_EQ(nullptr, vc_data_tab[TIMER0 + 10].instance);
  for (const char* m : {"awm_0x15_toggle_ini: could not read switch position 0", "awm_0x16_time_ini: repaired nv object (0)"})
    EXPECT_EQ(1, logged(m)) << m;
  const void* trig = output(0, 0, GRPADJ);
  const void* pos[3] = {output(TOG0, 0, TOGGLE), output(TOG0 + 1, 0, TOGGLE), output(TOG0 + 2, 0, TOGGLE)};
  const void* up_pressed = output(TOG0, TOGGLE_OUT_UP, TOGGLE);
  const void* one_position = output(TOG0 + 4, 0, TOGGLE);
  const void* value[4] = {output(TIMER0, 0, TIMER), output(TIMER0 + 1, 0, TIMER), output(TIMER0 + 2, 0, TIMER),
                          output(TIMER0 + 3, 0, TIMER)};
  const void* end0 = output(TIMER0, TIMER_OUT_END, TIMER);
  const void* toggle = &error_toggle;
  EXPECT_EQ(toggle, output(0, 1, GRPADJ));
  EXPECT_EQ(toggle, output(TOG0, 3, TOGGLE));
  EXPECT_EQ(toggle, output(TIMER0, 2, TIMER));
  const void* sum = output(MATH_CH, 0, MATH);
  const void* duty = output(PWM_CH, 0, 0x09);
  set_cell<float>(9, 5.0f);
  set_cell<float>(10, 7.0f);

  // Nothing acts in the first 2000 ms: a press is lost, the timers wait to be restored.
  run_to(1500);
  press(2);
  EXPECT_EQ(1, read_as<uint8_t>(pos[0]));
  EXPECT_EQ(0, read_as<uint16_t>(value[2]));

  // The timers restore on their first active pass, by the wall clock for a running one.
  uint16_t restored = 0;
  int64_t restore_wall = 0;
  for (int ms = 0; ms < 1000 && restored == 0; ms++) {
    run_ms(1);
    restored = read_as<uint16_t>(value[2]);
    restore_wall = wall_ns();
  }
  ASSERT_NE(restored, 0);
  const int64_t left = seeded[1].end_s * int64_t{1000000000} + seeded[1].end_ns - restore_wall;
  EXPECT_EQ(restored + 1, left / 1000000000 * 100 + left % 1000000000 / 10000000) << "the pass counted once";
  EXPECT_EQ(59990, read_as<uint16_t>(value[1])) << "a stopped stopwatch keeps its value";
  EXPECT_EQ(0, read_as<uint16_t>(value[3])) << "a record of the other mode restores nothing";
  EXPECT_EQ(0, read_as<uint16_t>(value[0]));

  // Group adjustment: a trigger at 3 s does nothing, the same trigger at 6 s starts both targets.
  run_to(3000);
  press(0);
  EXPECT_EQ(ADJ_IDLE, adjust_states[1].state);
  EXPECT_EQ(ADJ_IDLE, adjust_states[2].state);
  set_cell<float>(0, 1.0f);
  run_ms(50);
  EXPECT_EQ(1, read_as<uint8_t>(trig));
  set_cell<float>(0, 0.0f);
  run_to(6000);
  set_cell<float>(0, 1.0f);
  run_ms(20);
  EXPECT_NE(ADJ_IDLE, adjust_states[1].state);
  EXPECT_NE(ADJ_IDLE, adjust_states[2].state);
  set_cell<float>(0, 0.0f);
  run_ms(50);

  // Toggles of 5 positions, wrapping and stopping, and one over a count source.
  set_cell<float>(4, 8.0f);
  struct Step {
    int button;  // 2 up, 3 down, 4: the count source to `count`
    float count;
    uint8_t wrap, stop, counted;
  };
  const Step steps[] = {
      {2, 0, 2, 2, 2}, {2, 0, 3, 3, 3}, {2, 0, 4, 4, 4}, {2, 0, 5, 5, 5}, {2, 0, 1, 5, 6},
      {3, 0, 5, 4, 5}, {2, 0, 1, 5, 6}, {4, 3.0f, 1, 5, 3}, {3, 0, 5, 4, 2},
  };
  for (const Step& s : steps) {
    if (s.button == 4) {
      set_cell<float>(4, s.count);
      run_ms(100);
    } else {
      set_cell<float>(static_cast<uint32_t>(s.button), 1.0f);
      run_ms(50);
      if (s.button == 2) {
        EXPECT_EQ(1, read_as<uint8_t>(up_pressed));
      }
      set_cell<float>(static_cast<uint32_t>(s.button), 0.0f);
      run_ms(50);
    }
    const uint8_t want[3] = {s.wrap, s.stop, s.counted};
    for (uint32_t k = 0; k < 3; k++) {
      EXPECT_EQ(want[k], read_as<uint8_t>(pos[k])) << "toggle " << k << " step " << (&s - steps);
      EXPECT_EQ(want[k], stored_position(k)) << "toggle " << k << " step " << (&s - steps);
    }
  }

  EXPECT_EQ(1, read_as<uint8_t>(one_position)) << "no second position to step to";

  // Countdown of 1 s: from the preset to 0 in 100 passes, then the end pulse for exactly 5 passes.
  press(5);
  EXPECT_TRUE(stored_timer(0).running);
  std::vector<uint8_t> ends;
  for (int pass = 0; pass < 120; pass++) {
    run_ms(10);
    ends.push_back(read_as<uint8_t>(end0));
  }
  EXPECT_EQ(0, read_as<uint16_t>(value[0]));
  size_t first = 0, count = 0;
  for (size_t i = 0; i < ends.size(); i++)
    if (ends[i] && count++ == 0) first = i;
  EXPECT_EQ(5u, count);
  for (size_t i = first; i < first + 5 && i < ends.size(); i++) EXPECT_EQ(1, ends[i]) << "pass " << i;
  // Start, stop after 0.2 s, reset: the record follows.
  press(5);
  run_ms(100);
  press(6);
  const uint16_t held = read_as<uint16_t>(value[0]);
  EXPECT_LT(held, 100);
  EXPECT_GT(held, 50);
  run_ms(100);
  EXPECT_EQ(held, read_as<uint16_t>(value[0])) << "stopped";
  EXPECT_FALSE(stored_timer(0).running);
  EXPECT_EQ(held, stored_timer(0).value);
  press(7);
  EXPECT_EQ(100, read_as<uint16_t>(value[0])) << "reset to the preset";

  // The stopwatch without preset counts up to 60000 and stays there.
  press(8);
  run_ms(200);
  EXPECT_EQ(60000, read_as<uint16_t>(value[1]));

  // The group channel's own request cell starts the same adjustments at once.
  ASSERT_TRUE(run_until([] { return adjust_states[1].state == ADJ_IDLE && adjust_states[2].state == ADJ_IDLE; }, 2000));
  const uint16_t request = 1;
  memcpy(CfgMat_VC_config + VC_CFG_OFF_ADJ_REQ, &request, 2);
  EXPECT_TRUE(run_until([] { return adjust_states[1].state != ADJ_IDLE && adjust_states[2].state != ADJ_IDLE; }, 2000));
  const uint16_t cleared = 0;
  memcpy(CfgMat_VC_config + VC_CFG_OFF_ADJ_REQ, &cleared, 2);

  // The resumed countdown counted on, the other channels ran.
  EXPECT_LT(read_as<uint16_t>(value[2]), restored);
  EXPECT_EQ(7.0f, read_as<float>(sum));
  EXPECT_EQ(0, read_as<uint16_t>(duty)) << "a curve of 40 points is read as 16 (here zero) points";
}
}  // namespace
