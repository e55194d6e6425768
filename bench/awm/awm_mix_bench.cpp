// Cost of one 10 ms pass of 256 speed, PWM-output, group-adjustment, toggle and timer channels, every input delivered each pass.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "awm_button.h"
#include "awm_pwmout.h"
#include "awm_speed.h"
#include "channel_bench.h"
#include "gw_config.h"
#include "mpwm.h"
#include "mpwm_model.h"
#include "time_util.h"
#include "vc_io_records.h"

namespace {

// 120 × 236 + 60 × 216 + 62 × 116 + 4 × 160 + 10 × 164 = 50752 bytes of the 65532-byte array:
// every toggle and timer the persistent records allow, the rest of the 256 channels in the others.
constexpr int SPEEDS = 120, PWMS = 60, GROUPS = 62, TOGGLES = 4, TIMERS = 10;
// 120 + 60 + 62 + 4 + 10 = 256. Raising one count means lowering another, or the build stops.
static_assert(SPEEDS + PWMS + GROUPS + TOGGLES + TIMERS == 256);

// Sources lie 4 bytes apart, so src(3) is 0x7C000C. Channels of one kind reuse the same k and
// therefore name the same addresses.
vc_source_def_t src(uint32_t k) {
  vc_source_def_t s;
  s.addr = 0x7C0000 + 4 * k;  // never requested: no gateway client here, the loop delivers
  return s;
}

// The type selects both the table entry and the matching slot function in the timed loop, so it
// must be the type the instances were started with.
struct Group {
  uint16_t type;
  std::vector<void*> inst;
};

void BM_Pass_256Mixed(benchmark::State& state) {
  time_util_ini();
  if (mpwm_model_attach() != 0 || !PwmOut_Init()) {
    state.SkipWithError("no PWM core");
    return;
  }
  std::vector<vc_record_spec_t> speeds, pwms, groups, toggles, timers;
  for (int k = 0; k < SPEEDS; k++) {
    vc_speed_def_t s;
    for (uint32_t w = 0; w < 4; w++) s.wheel[w] = src(w);
    s.limit = 60.0f;
    s.drive = static_cast<uint16_t>(k % 3);
    speeds.push_back(vc_speed_record(s));
  }
  for (int k = 0; k < PWMS; k++) {
    vc_pwmout_def_t p;
    p.src = src(4);
    // The 60 channels spread over outputs 0 to 3, 15 on each.
    p.output = static_cast<uint16_t>(k % 4);
    p.n = 16;
    // Sixteen points on the line y = 0.6x, with x from 0 to 150. The delivered values, 10.0 to
    // 59.9, stay inside the curve.
    for (int i = 0; i < 16; i++) p.x.push_back(10.0f * i), p.y.push_back(6.0f * i);
    pwms.push_back(vc_pwmout_record(p));
  }
  for (int k = 0; k < GROUPS; k++) {
    vc_grpadj_def_t g;
    g.trigger = src(5);
    for (int i = 0; i < 16; i++) g.channel[i] = static_cast<uint16_t>(i);
    g.edge = 2;
    groups.push_back(vc_grpadj_record(g));
  }
  for (int k = 0; k < TOGGLES; k++) {
    vc_toggle_def_t t;
    t.up = src(6);
    t.down = src(7);
    t.wrap = 1;
    // Gives the four toggles distinct instance numbers, 0 to 3.
    t.instance = static_cast<uint16_t>(k);
    toggles.push_back(vc_toggle_record(t));
  }
  for (int k = 0; k < TIMERS; k++) {
    vc_timer_def_t t;
    t.start = src(8);
    t.stop = src(9);
    t.reset = src(10);
    t.preset = 30.0f;
    t.mode = static_cast<uint8_t>(k % 2);
    timers.push_back(vc_timer_record(t));
  }
  std::vector<Group> all = {{0x07, start_instances(state, 0x07, speeds)}, {0x09, start_instances(state, 0x09, pwms)},
                            {0x13, start_instances(state, 0x13, groups)}, {0x15, start_instances(state, 0x15, toggles)},
                            {0x16, start_instances(state, 0x16, timers)}};
  // One empty group ends the run before timing starts, so no pass is measured with a whole kind
  // absent.
  for (const Group& g : all)
    if (g.inst.empty()) return;
  // Toggles and timers act only once the application has run 2 s.
  while (button_app_ms() <= BUTTON_QUIET_MS) usleep(10000);
  uint32_t pass = 0;
  // Read after set-up and the wait, so the counter covers only the passes, deliveries included.
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    // Ramps from 10.0 to 59.9 over 500 passes, then starts again.
    const float v = 10.0f + static_cast<float>(pass % 500) * 0.1f;
    const float button = (pass / 20) % 2 ? 1.0f : 0.0f;  // an edge every 200 ms
    for (Group& g : all) {
      const awm_entry_t* e = awm_tab_entry(g.type);
      for (void* i : g.inst) {
        switch (g.type) {
          case 0x07:
            // The wheels differ by 2 % steps: v = 50 gives 50, 51, 52 and 53. Near the top of the
            // ramp the last wheel exceeds the limit of 60.
            for (uint32_t w = 0; w < 4; w++) deliver(awm_0x07_test_slot(i, w), v * (1.0f + 0.02f * static_cast<float>(w)));
            break;
          case 0x09: deliver(awm_0x09_test_slot(i), v); break;
          case 0x13: deliver(awm_0x13_test_slot(i), button); break;
          default:
            // The button signal moves to the next slot every 100 passes while the other two get 0:
            // slot 0 in passes 0 to 99, slot 1 in 100 to 199. Any type without its own case would
            // be handled as 0x16 here.
            for (uint32_t k = 0; k < 3; k++)
              deliver(g.type == 0x15 ? awm_0x15_test_slot(i, k) : awm_0x16_test_slot(i, k), k == pass / 100 % 3 ? button : 0.0f);
        }
        // Called after the deliveries, so the channel works on this pass's values.
        e->cyclicCall(i, pass);
      }
    }
    pass++;
    benchmark::ClobberMemory();
  }
  // Nanoseconds become microseconds, then an average: 5,000,000 ns over 100 passes gives 50.
  state.counters["cpu_us_per_pass"] = (thread_cpu_ns() - cpu0) / 1e3 / static_cast<double>(state.iterations());
  for (Group& g : all)
    for (void* i : g.inst) (void)awm_tab_entry(g.type)->shutdown(i, nullptr);
}
BENCHMARK(BM_Pass_256Mixed);

}  // namespace
