// Cost of one 10 ms pass of 256 condeval channels, the most a data set holds, in all four modes with delays and shaping.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "awm_cond.h"
#include "channel_bench.h"
#include "gw_config.h"
#include "vc_dataset.h"

namespace {

constexpr int CHANNELS = 256;

// Channel ch: mode ch % 4 over an int16 input, on-, off- and step delays of 30 ms, blinking.
vc_condeval_def_t channel(int ch) {
  vc_condeval_def_t d;
  d.a.addr = 0x7C0000;  // never requested: no gateway client here, the loop delivers
  d.a.data_type = 2;
  d.b = d.a;
  d.mode = static_cast<uint8_t>(ch % 4);
  d.op = static_cast<uint8_t>(ch % 7);
  d.count = 8;
  const uint32_t by_mode[4][8] = {{30, 30, 50, 50, 1, 0, 0, 0},
                                  {30, 100, 30, 50, 50, 1, 0, 0},
                                  {30, 30, 30, 50, 100, 150, 200, 250},
                                  {30, 50, 150, 30, 50, 50, 1, 0}};
  memcpy(d.words, by_mode[ch % 4], sizeof d.words);
  return d;
}

// The value big-endian after the slot's timestamp, as the gateway hands it over.
void deliver(vc_input_t* s, int16_t v) {
  const uint8_t data[6] = {0, 0, 0, 0, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8), static_cast<uint8_t>(v)};
  (void)awm_man_meas_read(GW_CODE_OK, data, s);
}

void BM_Pass_256Condeval(benchmark::State& state) {
  const awm_entry_t* e = awm_tab_entry(0x0C);
  std::vector<vc_record_spec_t> records;
  for (int ch = 0; ch < CHANNELS; ch++) records.push_back(vc_condeval_record(channel(ch)));
  const std::vector<void*> inst = start_instances(state, 0x0C, records);
  if (inst.empty()) return;
  // Inputs sweep through every threshold and window, so the channels switch and step.
  uint32_t pass = 0;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    const auto a = static_cast<int16_t>(pass % 300), b = static_cast<int16_t>(150 - pass % 200);
    for (void* i : inst) {
      deliver(awm_0x0C_test_slot(i, 0), a);
      deliver(awm_0x0C_test_slot(i, 1), b);
      e->cyclicCall(i, pass);
    }
    pass++;
    benchmark::ClobberMemory();
  }
  state.counters["cpu_us_per_pass"] = (thread_cpu_ns() - cpu0) / 1e3 / static_cast<double>(state.iterations());
  for (void* i : inst) (void)e->shutdown(i, nullptr);
}
BENCHMARK(BM_Pass_256Condeval);

}  // namespace
