// Test support: every board test starts from healthy core models and fails on any undefined or unmapped register access.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "../frame/unit_env.h"
#include "adc.h"
#include "board.h"
#include "clock.h"
#include "dio.h"
#include "fpga_trace.h"
#include "gpio_model.h"
#include "ident_model.h"
#include "madc_model.h"
#include "rtos.h"
#include "tsyn_model.h"
#include "unit_inputs_model.h"

// The accesses of core from mark on still in the trace, oldest first.
inline std::vector<FpgaAccess> core_accesses(uint64_t mark, FpgaCore core) {
  std::vector<FpgaAccess> all(FPGA_TRACE_DEPTH), out;
  all.resize(static_cast<size_t>(fpga_trace_since(mark, all.data(), FPGA_TRACE_DEPTH)));
  for (const FpgaAccess& a : all)
    if (a.core == core) out.push_back(a);
  return out;
}

// Runs fn in a task of its own and steps time until it ends (the start-up retries wait a tick).
inline bool run_while_stepping(bool (*fn)()) {
  struct Job {
    bool (*fn)();
    std::atomic<int> result{-1};
  } job;
  job.fn = fn;
  auto entry = [](long self, long, long, long, long, long, long, long, long, long) -> long {
    auto* j = reinterpret_cast<Job*>(self);
    j->result.store(j->fn() ? 1 : 0);
    return 0;
  };
  TASK_ID t = taskSpawn("tStepWait", 100, 0, 20000, entry, reinterpret_cast<long>(&job), 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NE(t, TASK_ID_ERROR);
  for (int i = 0; job.result.load() < 0 && i < 10000; i++) EXPECT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(task_join(t, 60000), OK);
  return job.result.load() == 1;
}

class BoardTest : public ::testing::Test {
protected:
  void SetUp() override {
    ident_model_reset();
    madc_model_reset();
    tsyn_model_reset();
    unit_inputs_model_couple(false); // the GPIO block alone; tests of the couplings switch them on
    gpio_model_reset();
    gpio_test_reset();
    adc_setHold(0);
    faults_ = fpga_faults();
    bus_faults_ = board_bus_faults();
    fpga_trace_enable(true);
    mark_ = fpga_trace_mark();
  }
  void TearDown() override {
    fpga_trace_enable(false);
    FpgaAccess f[4] = {};
    uint64_t n = fpga_faults(f, 4);
    EXPECT_EQ(n, faults_) << "undefined register access, first at " << fpga_core_name(f[0].core) << " offset 0x"
                          << std::hex << f[0].offset;
    EXPECT_EQ(board_bus_faults(), bus_faults_) << "access where no core answers";
  }
  // Accesses of core since the test (or the last remark) began.
  int accesses(FpgaCore core) const { return fpga_trace_count(mark_, core); }
  void remark() { mark_ = fpga_trace_mark(); }

  uint64_t mark_ = 0;

private:
  uint64_t faults_ = 0, bus_faults_ = 0;
};
