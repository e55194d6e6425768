// Benchmark support: module instances made from records as the manager makes them, inputs delivered as the gateway would, a thread's processor time.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <vector>

#include "awm_net.h"
#include "awm_tab.h"
#include "gw_config.h"
#include "vc_dataset.h"

// start_instances → one instance of type's module per record (channel numbers by position);
// empty, with the benchmark marked failed, when the module refuses one.
inline std::vector<void*> start_instances(benchmark::State& state, uint16_t type,
                                          const std::vector<vc_record_spec_t>& records) {
  const awm_entry_t* e = awm_tab_entry(type);
  std::vector<void*> inst;
  for (size_t ch = 0; ch < records.size(); ch++) {
    uint16_t raster = 0;
    void* i = e->ini(reinterpret_cast<const vc_cfg_t*>(records[ch].bytes.data()), static_cast<uint16_t>(ch), &raster);
    if (i == nullptr) {
      state.SkipWithError("instance refused");
      for (void* made : inst) (void)e->shutdown(made, nullptr);
      return {};
    }
    inst.push_back(i);
  }
  return inst;
}

// Processor time of the calling thread in ns.
inline double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// deliver: v into a receive slot as the gateway delivers a float32 value.
inline void deliver(vc_input_t* s, float v) {
  uint32_t w;
  memcpy(&w, &v, 4);
  const uint8_t data[8] = {0, 0, 0, 0, static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                           static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
  (void)awm_man_meas_read(GW_CODE_OK, data, s);
}
