// Test support of the virtual channels: the stepped unit, a test-only module type reading the sampling ring, and data-set helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../gateway/gw_env.h"
#include "adc_fifo.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "madc_model.h"
#include "timeserv.h"
#include "vc_dataset.h"

namespace awmtest {

// A module type only the tests have: one instance per channel computing the filtered input on
// its raster (output 0, served from the instance), and one object per request of output 1
// computing the unfiltered input on the requested raster; other outputs are refused.
constexpr uint16_t TEST_TYPE = 0x20;
constexpr uint16_t TEST_LEN = 80;
constexpr uint16_t TEST_LATENCY = 7;

struct TestInst {
  uint16_t code;
  float value;
};
struct TestObj {
  uint16_t code;
  float value;
};
inline std::atomic<int> g_live_objects{0};

inline void* test_ini(const vc_cfg_t*, uint16_t chan, uint16_t*) { return new TestInst{awm_man_get_adc_chan(chan), 0}; }
inline uint16_t test_len() { return TEST_LEN; }
inline void test_cyclic(void* inst, uint32_t) {
  auto* i = static_cast<TestInst*>(inst);
  i->value = awm_get_filt_channel(i->code);
}
inline void* test_setup(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  auto* inst = static_cast<TestInst*>(e->instance);
  if ((addr & 0xFF) == 0 && inst != nullptr) {
    *value = &inst->value;
    return nullptr;
  }
  if ((addr & 0xFF) != 1) return nullptr;
  auto* o = new TestObj{awm_man_get_adc_chan(static_cast<uint16_t>(addr >> 8 & 0xFF)), 0};
  g_live_objects++;
  *value = &o->value;
  return o;
}
inline void test_meas(void* obj, uint32_t) {
  auto* o = static_cast<TestObj*>(obj);
  o->value = awm_get_channel(o->code);
}
inline uint16_t test_latency(void*) { return TEST_LATENCY; }
inline int test_shutdown(void* obj) {
  if (obj == nullptr) return 0;  // output of the instance: nothing to free
  delete static_cast<TestObj*>(obj);
  g_live_objects--;
  return 1;
}
inline constexpr awm_entry_t TEST_ENTRY = {test_ini,   test_len,      test_cyclic, test_setup, test_meas, test_latency,
                                           test_shutdown, nullptr, nullptr,     nullptr,    nullptr};

// A well-formed record of the test type reading board input code.
inline vc_record_spec_t test_record(uint16_t code = 0x0101) {
  vc_record_spec_t r;
  r.type = TEST_TYPE;
  r.length = TEST_LEN;
  r.board_channel = code;
  return r;
}
// Places the records into the reference page; true when they fit.
inline bool set_records(const std::vector<vc_record_spec_t>& records) {
  return vc_place_records(seram_area.ref.raw, records);
}
// Places raw bytes at the start of the record array (the rest zeroed).
inline void set_raw(const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(set_records({}));
  memcpy(CfgMat_VC_config, bytes.data(), bytes.size());
}

// The class-31 address of output sub of channel ch.
constexpr uint32_t vc_addr(uint32_t ch, uint32_t sub) { return 31u << 18 | ch << 8 | sub; }

// One millisecond as the 1 ms raster starts it: the measurement time, then a sampling pass;
// every task settles before it returns.
inline void tick() {
  timeserv_MeasTime_1ms();
  adc_fifo_1ms();
  ASSERT_EQ(plat_clock_step(0), 0);
}
// The sampling and raster tasks, with the scheduler lists made.
inline void start_tasks() {
  ASSERT_NE(adc_fifo_ini(), TASK_ID_ERROR);
  ASSERT_NE(start_softSched(), TASK_ID_ERROR);
  ASSERT_EQ(plat_clock_step(0), 0);
}
// run_script → what a command said (standard output and error); *status its exit status.
inline std::string run_script(const std::string& cmd, int* status) {
  std::string said;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return said;
  }
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  *status = pclose(p);
  return said;
}

inline void register_test_type() { ASSERT_EQ(awm_tab_register_test_type(TEST_TYPE, &TEST_ENTRY), 1); }

}  // namespace awmtest
