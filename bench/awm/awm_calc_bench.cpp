// Cost of the reverse-Polish calculator (instructions per microsecond) and of one 10 ms pass of 130 condfunc channels.
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "awm_tab.h"
#include "awm_upn.h"
#include "vc_dataset.h"

namespace {

constexpr int INSTR = 20;
constexpr int CONDFUNC_CHANNELS = 130;  // the most a data set holds

// 20 instructions: inputs, constants, arithmetic, comparisons, a function and three stateful ones.
std::vector<uint8_t> program(uint32_t variant) {
  return vc_program({{16},
                     {0, 0x3F000000u /* 0.5f */},
                     {66},
                     {17},
                     {64},
                     {1, variant},
                     {114},
                     {16},
                     {161},
                     {64},
                     {17},
                     {1, 2},
                     {170},
                     {64},
                     {16},
                     {138},
                     {64},
                     {16},
                     {160},
                     {64}});
}

double cpu_ns(const timespec& a, const timespec& b) {
  return 1e9 * static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec);
}

void BM_Upn_20Instructions(benchmark::State& state) {
  const std::vector<uint8_t> p = program(3);
  std::vector<awm_upn_slot_t> slots(awm_man_upn_memsize(p.data(), AWM_UPN_PROG_INSTR));
  awm_upn_mem_t mem{0.0, slots.data(), static_cast<uint16_t>(slots.size())};
  awm_man_upn_init(p.data(), AWM_UPN_PROG_INSTR, &mem);
  uint32_t ts = 100;
  double x = 0.0;
  for (auto _ : state) {
    const double r = awm_man_upn_calc(p.data(), AWM_UPN_PROG_SIZE, &mem, ts, ts + 100, x, 2.0 - x, 0, 0, 0);
    mem.prev_result = r;
    benchmark::DoNotOptimize(r);
    ts += 100;
    x += 0.001;
  }
  state.counters["instr_per_us"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * INSTR / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Upn_20Instructions);

// One 10 ms pass: every channel's condition, then and else program, its limits and its output.
void BM_Pass_130Condfunc_20InstructionPrograms(benchmark::State& state) {
  const awm_entry_t* e = awm_tab_entry(0x11);
  std::vector<vc_record_spec_t> records;
  std::vector<void*> inst;
  records.reserve(CONDFUNC_CHANNELS);
  for (int ch = 0; ch < CONDFUNC_CHANNELS; ch++) {
    vc_calc_def_t c;  // no network inputs: the programs compute on inputs of 0.0 and their constants
    c.prog = program(static_cast<uint32_t>(ch % 5));
    c.then_prog = program(1);
    c.else_prog = program(2);
    records.push_back(vc_condfunc_record(c));
  }
  for (int ch = 0; ch < CONDFUNC_CHANNELS; ch++) {
    uint16_t raster = 0;
    void* i = e->ini(reinterpret_cast<const vc_cfg_t*>(records[ch].bytes.data()), static_cast<uint16_t>(ch), &raster);
    if (i == nullptr) {
      state.SkipWithError("condfunc instance refused");
      return;
    }
    inst.push_back(i);
  }
  uint32_t ts = 100;
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  for (auto _ : state) {
    for (void* i : inst) e->cyclicCall(i, ts);
    ts += 100;
    benchmark::ClobberMemory();
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  state.counters["cpu_us_per_pass"] = cpu_ns(cpu0, cpu1) / 1e3 / static_cast<double>(state.iterations());
  for (void* i : inst) (void)e->shutdown(i, nullptr);
}
BENCHMARK(BM_Pass_130Condfunc_20InstructionPrograms);

}  // namespace
