// Cost of one 10 ms pass of 33 LED channels, the most the channel array holds, every input delivered each pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "awm_led.h"
#include "channel_bench.h"
#include "gw_config.h"
#include "vc_dataset.h"

namespace {

constexpr int CHANNELS = 33;  // 33 x 1968 bytes of the 65532-byte array

// Channel ch: 32 conditions in all three blink modes, ten LEDs, two gear tables of shift lights.
vc_led_def_t channel(int ch) {
  vc_led_def_t d;
  for (uint32_t k = 0; k < 32; k++) {
    d.cond_addr[k] = 0x7C0000 + 4 * k;  // never requested: no gateway client here, the loop delivers
    d.cond_type[k] = 6;
    d.blink[k] = static_cast<uint8_t>((k + ch) % 3);
    for (uint32_t i = 0; i < 10; i++) d.pattern[k][i] = static_cast<uint8_t>((k * 7 + i) % 256);
  }
  d.speed.addr = 0x7C0100;
  d.gear.addr = 0x7C0104;
  for (uint32_t c = 0; c < 14; c++) d.colour[c] = 0x00FF0000u >> (8 * (c % 3));
  for (uint32_t g = 0; g < 3; g++)
    for (uint32_t k = 1; k < 10; k++) d.threshold[g][k] = 8000.0f - 200.0f * static_cast<float>(k + g);
  d.threshold[0][0] = 50.0f;
  for (uint32_t i = 0; i < 10; i++)
    for (uint32_t s = 0; s < 10; s++) d.shift_code[i][s] = static_cast<uint8_t>(i < 10 - s ? 1 + s % 4 : 0);
  d.gear_value[0] = 3;
  d.gear_value[1] = 4;
  d.priority = static_cast<uint8_t>(ch % 32);
  return d;
}

void BM_Pass_33Led(benchmark::State& state) {
  const awm_entry_t* e = awm_tab_entry(0x0B);
  std::vector<vc_record_spec_t> records;
  for (int ch = 0; ch < CHANNELS; ch++) records.push_back(vc_led_record(channel(ch)));
  const std::vector<void*> inst = start_instances(state, 0x0B, records);
  if (inst.empty()) return;
  // Conditions switch in turn, the speed ramps through the stages and the gear changes tables.
  uint32_t pass = 0;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    const float speed = 5000.0f + static_cast<float>(pass % 400) * 10.0f;
    const float gear = (pass / 200) % 2 ? 3.0f : 4.0f;
    for (void* i : inst) {
      for (uint32_t k = 0; k < 32; k++) deliver(awm_0x0B_test_slot(i, k), ((pass + k) / 50) % 3 == 0 ? 1.0f : 0.0f);
      deliver(awm_0x0B_test_slot(i, 32), speed);
      deliver(awm_0x0B_test_slot(i, 33), gear);
      e->cyclicCall(i, pass);
    }
    pass++;
    benchmark::ClobberMemory();
  }
  state.counters["cpu_us_per_pass"] = (thread_cpu_ns() - cpu0) / 1e3 / static_cast<double>(state.iterations());
  for (void* i : inst) (void)e->shutdown(i, nullptr);
}
BENCHMARK(BM_Pass_33Led);

}  // namespace
