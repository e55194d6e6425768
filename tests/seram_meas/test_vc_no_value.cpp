// A virtual channel whose module makes a measurement object but names no value: the address reads the error cell, and the object goes back to the module.
#include "../awm/awm_env.h"
#include "seram.h"

using namespace awmtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

constexpr uint16_t NO_VALUE_TYPE = 0x21;
int g_object = 0;      // the one object the module hands out
int g_given_back = 0;  // shutdowns of it
void* nv_ini(const vc_cfg_t*, uint16_t, uint16_t*) { return &g_object; }
uint16_t nv_len() { return TEST_LEN; }
void* nv_setup(uint32_t, uint16_t, void**) { return &g_object; } // value left unset
void nv_meas(void*, uint32_t) {}
int nv_shutdown(void* obj) {
  g_given_back += obj == &g_object;
  return 1;
}
constexpr awm_entry_t NO_VALUE_ENTRY = {nv_ini,  nv_len,      nullptr, nv_setup, nv_meas, nullptr,
                                        nv_shutdown, nullptr, nullptr, nullptr,  nullptr};

TEST(VcNoValue, TheAddressReadsTheErrorCellAndTheObjectGoesBack) {
  ASSERT_EQ(awm_tab_register_test_type(NO_VALUE_TYPE, &NO_VALUE_ENTRY), 1);
  vc_record_spec_t r = test_record();
  r.type = NO_VALUE_TYPE;
  ASSERT_TRUE(set_records({r}));
  ASSERT_EQ(awm_man_ini(), 1);
  start_tasks();
  seram_meas_handle_t h{};
  seramMeasSetupMeas(vc_addr(0, 1), R1ms, &h);
  EXPECT_EQ(h.kind, SERAM_MEAS_KIND_MEMORY);
  EXPECT_EQ(h.source, reinterpret_cast<uintptr_t>(&seramErrorToggle));
  EXPECT_EQ(g_given_back, 1);
  EXPECT_EQ(awm_cyclic_tail[R1ms], nullptr) << "nothing computed for it";
  uint32_t v = 0xFFFFFFFF;
  seramMeasCopy(&v, 4, &h);
  EXPECT_EQ(static_cast<uint64_t>(v), seramErrorToggle.load() & 0xFFFFFFFFu);
  EXPECT_EQ(log_count("awm_man_AWM_start: no value for VC 0x7C0001"), 1);
}
} // namespace
