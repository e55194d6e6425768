// Cost of one 10 ms pass of a lap function and a fuel module with the model's steps of those 10 ms: the subchannels, the
// shadow compares of elements 3 to 5 and the element-6 write, over laps with distance segments. Without a kernel side
// the store refuses the writes (counter store 0), so a write's hand-over is not part of the figure then.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <vector>

#include "../awm/channel_bench.h"
#include "application_vkt.h"
#include "fuelcons.h"
#include "gw_config.h"
#include "lapfunc.h"
#include "nvram_dbs.h"
#include "vc_dataset.h"

namespace {

// A car at 50 m/s on a 1200 m track of 100 distance segments, a lap trigger every 24 s.
void BM_Pass_LapFunctionFuelAndModel(benchmark::State& state) {
  const bool store = nvram_dbs_init() == 1;
  vc_lapfunc_def_t l;
  l.trigger.addr = 0x7C0000;  // never requested: no gateway client here, the loop delivers
  l.trig_threshold = 0.5f;
  l.speed.addr = 0x7C0004;
  l.track_len = 1200.0f;
  l.speed_min_kmh = 18.0f;
  l.dist_min_pct = 50.0f;
  l.main_trig_ms = 10.0f;
  l.main_lock_ms = 5000.0f;
  l.segtime_mode = 2;
  for (int i = 0; i < 100; i++) l.lapseg[i] = static_cast<float>(i + 1) * 12.0f;
  vc_fuelcons_def_t f;
  f.fuel.addr = 0x7C0008;
  f.tank = 80.0f;
  const vc_record_spec_t lr = vc_lapfunc_record(l), fr = vc_fuelcons_record(f);
  uint16_t raster = 0;
  void* li = entry_0x08_lapfunc.ini(reinterpret_cast<const vc_cfg_t*>(lr.bytes.data()), 0, &raster);
  void* fi = entry_0x0A_fuelcons.ini(reinterpret_cast<const vc_cfg_t*>(fr.bytes.data()), 1, &raster);
  if (li == nullptr || fi == nullptr) {
    state.SkipWithError("instance refused");
    return;
  }
  application_vkt_initialize(1);
  awm_0x08_lapfunc_ini_lof();
  application_vkt_step2();
  application_vkt_step1();
  application_vkt_step0();
  uint32_t ms = 0, pass = 0;
  deliver(awm_0x08_test_slot(1), 50.0f);
  deliver(awm_0x0A_test_slot(1), 1500.0f);
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    for (int k = 0; k < 10; k++, ms++) {
      deliver(awm_0x08_test_slot(0), ms % 24000 < 50 ? 1.0f : 0.0f);
      application_vkt_step0();
    }
    application_vkt_step1();
    if (++pass % 10 == 0) application_vkt_step2();
    entry_0x08_lapfunc.cyclicCall(li, pass);
    entry_0x0A_fuelcons.cyclicCall(fi, pass);
    benchmark::ClobberMemory();
  }
  state.counters["cpu_us_per_pass"] = (thread_cpu_ns() - cpu0) / 1e3 / static_cast<double>(state.iterations());
  state.counters["store"] = store ? 1 : 0;
  (void)entry_0x08_lapfunc.shutdown(li, nullptr);
  (void)entry_0x0A_fuelcons.shutdown(fi, nullptr);
}
BENCHMARK(BM_Pass_LapFunctionFuelAndModel)->Unit(benchmark::kMicrosecond);

}  // namespace
