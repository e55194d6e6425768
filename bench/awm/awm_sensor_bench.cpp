// Ticks of 256 curve channels whose filtered and unfiltered outputs are served on rasters 0, 3 and 6: the warm-up spike, the mean and the worst tick.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "../gateway/served_lists.h"
#include "adc_fifo.h"
#include "awm_fir.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "madc_model.h"
#include "seram.h"
#include "sem.h"
#include "timeserv.h"
#include "vc_dataset.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr int CHANNELS = 256;
constexpr int PER_LIST = 64;  // values of one list
constexpr uint16_t RASTERS[] = {R1ms, R10ms, R100ms};
// Past the warm-up of the slowest filter (256 computations of 100 ms), then a few seconds more.
constexpr int WARM_TICKS = 256 * 100 + 1000, STEADY_TICKS = 5000;

// 256 curve channels over the 26 analog inputs, outputs 0 and 1 as float32, served in lists of
// 64 values on each raster. Neither task runs: the loop below is their only caller.
int unit_once() {
  static int lists = [] {
    if (!benchlists::start_server(OWN) || madc_model_attach() != 0) return -1;
    for (int ch = 0; ch < static_cast<int>(ADC_ANA_INPUTS); ch++) madc_model_set_volts(ch, 0.5 + 0.15 * ch);
    std::vector<vc_record_spec_t> records;
    for (int ch = 0; ch < CHANNELS; ch++) {
      vc_sensor_def_t s;
      s.type = 0x02;
      s.board_channel = static_cast<uint16_t>(0x0101 + ch % ADC_ANA_INPUTS);
      s.n = 16;
      for (int i = 0; i < 16; i++) s.x.push_back(330.0f * i), s.y.push_back(static_cast<float>(i * i));
      records.push_back(vc_sensor_record(s));
    }
    if (!vc_place_records(seram_area.ref.raw, records) || awm_man_ini() != 1 || adc_fifo_ini() == TASK_ID_ERROR)
      return -1;
    SEM_ID sem = semCCreate(SEM_Q_PRIORITY, 0);
    if (sem == nullptr) return -1;
    adc_sem.store(sem, std::memory_order_release);
    int n = 0;
    for (uint16_t raster : RASTERS) {
      std::vector<uint32_t> addrs;
      for (int ch = 0; ch < CHANNELS; ch++)
        for (uint32_t sub : {0u, 1u}) addrs.push_back(31u << 18 | static_cast<uint32_t>(ch) << 8 | sub);
      for (size_t at = 0; at < addrs.size(); at += PER_LIST, n++)
        benchlists::request_addresses(OWN, raster, addrs.data() + at, PER_LIST);
    }
    return benchlists::wait_served(n) ? n : -1;
  }();
  return lists;
}

double cpu_ns(const timespec& a, const timespec& b) {
  return 1e9 * static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec);
}

// One tick as the two tasks run it; → its CPU time in ns.
double tick(SEM_ID sem, uint32_t* t) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  timeserv_MeasTime.store(*t += TS_MEASTIME_PER_TICK, std::memory_order_relaxed);
  adc_fifo_pass();
  softSched_pass(semTake(sem, NO_WAIT));
  benchmark::ClobberMemory();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return cpu_ns(a, b);
}

// The first tick after the channels start has every raster due and every filter filling its
// ring (the warm-up spike); after the slowest filter's warm-up, the mean and the worst tick, and
// the worst of the ticks with every raster due.
void BM_Ticks_256CurveChannels_Served0_3_6(benchmark::State& state) {
  const int lists = unit_once();
  if (lists < 0) {
    state.SkipWithError("unit not set up or lists not served");
    return;
  }
  const SEM_ID sem = adc_sem.load();
  uint32_t t = timeserv_MeasTime.load();
  double spike = 0, sum = 0, worst = 0, worst_all = 0, warm_worst = 0;
  for (auto _ : state) {
    const uint32_t first_count = softSched_tick_counter();
    spike = tick(sem, &t);
    for (int i = 1; i < WARM_TICKS; i++) warm_worst = std::max(warm_worst, tick(sem, &t));
    for (int i = 0; i < STEADY_TICKS; i++) {
      const bool all_due = softSched_tick_counter() % 1000 == 0;
      const double ns = tick(sem, &t);
      sum += ns;
      worst = std::max(worst, ns);
      if (all_due) worst_all = std::max(worst_all, ns);
    }
    if (first_count % 1000 != 0) state.SkipWithError("the first tick did not have every raster due");
  }
  state.counters["filters"] = awm_fir_filter_count();
  state.counters["lists"] = lists;
  state.counters["spike_first_tick_ns"] = spike;
  state.counters["warm_up_worst_ns"] = warm_worst;
  state.counters["mean_ns_per_tick"] = sum / STEADY_TICKS;
  state.counters["worst_tick_ns"] = worst;
  state.counters["worst_all_rasters_ns"] = worst_all;
}
BENCHMARK(BM_Ticks_256CurveChannels_Served0_3_6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
