// Cost of one 1 ms tick of "r_vktInput" and "r_tAWM_SS": 26 analog and 4 speed inputs sampled, 100 served lists of 20 values on the 1 ms raster;
// and of the sampling pass alone with the speed inputs measuring on the core, beside the supply supervision and the battery.
#include <benchmark/benchmark.h>

#include <time.h>

#include "../gateway/served_lists.h"
#include "adc_fifo.h"
#include "dio.h"
#include "gpio_model.h"
#include "power.h"
#include "revc_model.h"
#include "rotspeed.h"
#include "awm_sched.h"
#include "madc_model.h"
#include "sem.h"
#include "timeserv.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr int LISTS = 100;
constexpr int VALUES = 20;

// The unit serving the lists, the input maps built and the scheduler's list lock made. Neither
// task under test runs: adc_fifo_ini spawns the sampling task but nothing ever releases it, and
// the raster task is not started, so the loop below is their only caller and adc_sem is the
// benchmark's own.
bool unit_once() {
  static bool ok = [] {
    if (!benchlists::serve_lists(OWN, LISTS, VALUES) || madc_model_attach() != 0) return false;
    for (int ch = 0; ch < static_cast<int>(ADC_ANA_INPUTS); ch++) madc_model_set_volts(ch, 0.5 + 0.15 * ch);
    awm_sched_common_ini();
    if (adc_fifo_ini() == TASK_ID_ERROR) return false;
    SEM_ID sem = semCCreate(SEM_Q_PRIORITY, 0);
    if (sem == nullptr) return false;
    adc_sem.store(sem, std::memory_order_release);
    return true;
  }();
  return ok;
}

double cpu_ns(const timespec& a, const timespec& b) {
  return 1e9 * static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec);
}

// One tick: the sampling task's pass on its release, then the raster task's take of the slot
// it was given and its pass over every due raster. The measurement time moves on as the 1 ms
// raster would move it, outside both tasks, so each slot has its own timestamp.
void BM_Tick_26Inputs_100Lists20Values(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("unit not set up or lists not served");
    return;
  }
  const SEM_ID sem = adc_sem.load();
  const uint32_t read_before = global_readp.load();
  uint32_t t = timeserv_MeasTime.load();
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  for (auto _ : state) {
    timeserv_MeasTime.store(t += TS_MEASTIME_PER_TICK, std::memory_order_relaxed);
    adc_fifo_pass();
    softSched_pass(semTake(sem, NO_WAIT));
    benchmark::ClobberMemory();
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  if (global_readp.load() - read_before != state.iterations()) {
    state.SkipWithError("a tick did not run its raster pass");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // This thread's CPU time only: what the command task or a preempting thread spends is not the tick's.
  state.counters["ns_per_tick"] = benchmark::Counter(cpu_ns(cpu0, cpu1), benchmark::Counter::kAvgIterations);
  state.counters["values_per_tick"] = LISTS * VALUES;
}
BENCHMARK(BM_Tick_26Inputs_100Lists20Values);

// The 1 ms raster's input work: the supply supervision, the sampling pass (26 analog inputs and
// the four revolution inputs, each a measurement register read and a division), the battery.
void BM_SamplingPass_4RevInputs_PowerAndBattery(benchmark::State& state) {
  static const bool core = [] {
    if (revc_model_attach() != 0 || gpio_model_attach() != 0 || !RotationalSpeed_Init() || !gpio_ini()) return false;
    for (uint32_t k = 0; k < 4; k++) {
      RotationalSpeed_InitChan(k, 2.0f, 0.5f, 0.001f, 16, 8, 0);
      revc_model_set_frequency(static_cast<int>(k), 100.0 + 50.0 * k);
    }
    gpio_model_set_input(60, 1); // supply on
    return true;
  }();
  if (!unit_once() || !core) {
    state.SkipWithError("unit or revolution core not set up");
    return;
  }
  const SEM_ID sem = adc_sem.load();
  uint32_t t = timeserv_MeasTime.load();
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  for (auto _ : state) {
    timeserv_MeasTime.store(t += TS_MEASTIME_PER_TICK, std::memory_order_relaxed);
    power_vkt_1ms();
    adc_fifo_pass();
    uecu_meas_1ms();
    (void)semTake(sem, NO_WAIT); // the release the raster task would take
    benchmark::ClobberMemory();
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  if (adc_get_frqchannel_newest(3) != 250.0f || power_getPwrGood() != 1) {
    state.SkipWithError("the speed inputs or the supply did not read as set");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["ns_per_tick"] = benchmark::Counter(cpu_ns(cpu0, cpu1), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SamplingPass_4RevInputs_PowerAndBattery);

}  // namespace
