// Process parameters from the application manager: the parameter block, and every way reading it can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../timebase/unit_fixture.h"
#include "appman.h"
#include "bootcount.h"
#include "kernel.h"
#include "kfxcall.h"
#include "nvram_dbs.h"

namespace {
// The expected values in the tests come from this text, so changing an entry means changing them
// too; test_services.cpp registers no unit of its own and expects the same address, part number
// and ROM id. The initialiser at namespace scope registers the environment before the tests run,
// and GoogleTest owns and deletes the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestUnit(
    "pid = 45\nip = 10.20.30.7\nnetmask = 255.255.255.0\nxcp_port = 5601\nport_offset = 3\n"
    "base_boot_counter = 17\ncore_affinity = 2\nccp_enable = 1\nhome_dir = c:/home\nnv_dir = nv/app1\n"
    "part_number = PN-1234\nserial_number = #0042\nlife_time = 3600\n"
    "onewire_rom_id = 28 ff 01 02 03 04 05 a6\ndrive.usb_meas.absent = 1\nrefuse_settings = 0\n"));

TEST(AppMan, FailuresLeaveTheIdentityAndNameTheirCause) {
  struct Case {
    // Run right before AppMan_init, so the injected fault hits that call and not an earlier one.
    std::function<void()> arrange;
    const char* message;
  };
  // Neighbours differ: the log writes a run of identical messages only once.
  const Case cases[] = {
      {[] { kernel_fail_call(KFX_SYSCALL(43, 0), 1); }, "AppMan_init 1: compatibility check failed"},
      {[] { kernel_appman_result_next(0, 2); }, "AppMan_init 1: ReadParam: load failed"},
      {[] { kernel_fail_call(KFX_SYSCALL(43, 1), 1); }, "AppMan_init 1: ReadParam: SysCall failed"},
      {[] { kernel_appman_result_next(0, 0); }, "AppMan_init 1: ReadParam: load failed"},
      {[] { kfxcall_use_tag(KFX_GROUP_APPMAN, 0x1234); }, "AppMan_init 1: compatibility check failed"},
  };
  for (const Case& c : cases) {
    // Only text written after this mark is searched: two of the messages occur in two cases each,
    // and a count over the whole log would find the earlier one as well.
    size_t mark = unit_file("log/syslog.log").size();
    c.arrange();
    EXPECT_EQ(AppMan_init(), 0) << c.message;
    kfxcall_use_tag(KFX_GROUP_APPMAN, KFX_TAG_APPMAN);
    // The zero identity holds because no AppMan_init has succeeded yet in this test; a successful
    // call before the loop would fill these values in.
    EXPECT_EQ(app_pid, 0);
    EXPECT_STREQ(device_ip_addr, "0.0.0.0");
    EXPECT_EQ(AppMan_getIPv4Addr(), 0u);
    EXPECT_EQ(count_in(unit_file("log/syslog.log").substr(mark), c.message), 1) << c.message;
  }
  EXPECT_EQ(AppMan_init(), 1) << "the kernel side answers again once the faults are gone";
}

TEST(AppMan, ParameterBlockFieldsAndDottedAddress) {
  ASSERT_EQ(AppMan_init(), 1);
  EXPECT_EQ(app_pid, 45);
  EXPECT_EQ(ApplMan_PID, 45);
  EXPECT_EQ(AppMan_getPID(), 45);
  // The first octet is the most significant byte: 10, 20, 30, 7 give 0A 14 1E 07.
  EXPECT_EQ(AppMan_getIPv4Addr(), 0x0A141E07u);
  EXPECT_STREQ(device_ip_addr, "10.20.30.7");
  EXPECT_EQ(AppMan_getIPv4Mask(), 0xFFFFFF00u);
  EXPECT_EQ(AppMan_getXCPPort(), 5601);
  EXPECT_EQ(AppMan_getBC2PortOffset(), 3);
  EXPECT_EQ(AppMan_getBaseBootCounter(), 17u);
  EXPECT_EQ(AppMan_getCoreAffinity(), 2);
  EXPECT_EQ(AppMan_getCCPEnable(), 1);
  EXPECT_STREQ(AppMan_getHomeDir(), "c:/home");
  EXPECT_STREQ(AppMan_getNvRAMDir(), "nv/app1");

  ASSERT_EQ(nvram_dbs_init(), 1);
  boot_count_ini();
  EXPECT_EQ(boot_count_get(), 1u); // a new memory holds no count: this start is the first
  EXPECT_EQ(log_count("boot_count_ini: could not read boot counter from nvram"), 1);
  // Acts as a second start: the count of 1 stored by the first call is read back and becomes 2,
  // while the base count stays at the configured 17.
  boot_count_ini();
  EXPECT_EQ(boot_count_get(), 2u);
  EXPECT_EQ(base_boot_count_get(), 17u);
  EXPECT_EQ(log_count("boot_count_ini: could not write"), 0);
}

TEST(AppMan, SymbolLookup) {
  kernel_symbol_add("model_partition_0", 0x1234);
  EXPECT_EQ(AppMan_getSymbolTableValue("model_partition_0"), 0x1234u);
  static int partition = 0; // a host address, past 32 bits on this host
  kernel_symbol_add("model_partition_1", reinterpret_cast<uintptr_t>(&partition));
  EXPECT_EQ(AppMan_getSymbolTableValue("model_partition_1"), reinterpret_cast<uintptr_t>(&partition));
  EXPECT_EQ(AppMan_getSymbolTableValue("no_such_symbol"), 0u);
  EXPECT_EQ(AppMan_getSymbolTableValue(nullptr), 0u);
  // The same kernel call serves the parameter block, where its failure is reported by ReadParam.
  // The symbol was found above, so the 0 here comes from the fault; callers cannot tell it from an
  // unknown name.
  kernel_fail_call(KFX_SYSCALL(43, 1), 1);
  EXPECT_EQ(AppMan_getSymbolTableValue("model_partition_0"), 0u);
  EXPECT_EQ(log_count("AppMan_getSymbolTableValue(1): SysCall failed"), 1);
}

}  // namespace
