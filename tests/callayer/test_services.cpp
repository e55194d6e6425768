// Kernel-side services behind the call layer: network settings, identity stores, settings, drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../timebase/unit_fixture.h"
#include "appman.h"
#include "device_id.h"
#include "drive.h"
#include "kernel.h"
#include "kfxcall.h"
#include "netcfg.h"
#include "nvramst.h"
#include "onewire.h"
#include "rtpman.h"

namespace {
// Packs four octets with the first one highest, so ip(192, 168, 5, 1) is 0xC0A80501. The casts
// come before the shifts because 192 << 24 does not fit a signed int.
constexpr uint32_t ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

TEST(NetCfg, AliasesRefuseOwnDuplicateAndEleventhNetwork) {
  ASSERT_EQ(AppMan_init(), 1); // own address 10.20.30.7
  // Refused because 10.20.30 is already the unit's own network under the mask 255.255.255.0.
  EXPECT_EQ(add_subnet(ip(10, 20, 30, 99)), -1);
  EXPECT_EQ(add_subnet(ip(192, 168, 5, 1)), 0);
  // The alias is not the address passed in: it joins the requested network 192.168.5 with the
  // unit's own last octet, 7.
  EXPECT_EQ(kernel_count("network alias: \"gem0 inet add 192.168.5.7 netmask 255.255.255.0\""), 1);
  EXPECT_EQ(add_subnet(ip(192, 168, 5, 200)), -1);
  // With 192.168.5 these nine networks make ten, which fills the table; the next new network is
  // refused and logged.
  for (int n = 1; n <= 9; n++) EXPECT_EQ(add_subnet(ip(172, 16, n, 1)), 0) << n;
  EXPECT_EQ(add_subnet(ip(172, 16, 99, 4)), -1);
  EXPECT_EQ(log_count("add_subnet: too many subnets (ignored): 172.16.99.4"), 1);
  // One alias plus nine: the three refused requests configured nothing.
  EXPECT_EQ(kernel_count("network alias:"), 10);
}

TEST(NetCfg, DefaultRouteIsSetOnlyOnce) {
  EXPECT_EQ(setDefaultGateway(ip(10, 20, 30, 1)), 0);
  EXPECT_EQ(kernel_count("default route: \"add default 10.20.30.1\""), 1);
  // Even a different address is refused once a route is set, and the count below shows that the
  // kernel side never got it.
  EXPECT_EQ(setDefaultGateway(ip(10, 20, 30, 2)), -1);
  EXPECT_EQ(log_count("setStandardGateway: tried to set standard gateway 2nd time: 10.20.30.2"), 1);
  EXPECT_EQ(kernel_count("default route:"), 1);
}

TEST(Services, RomIdIsZeroedWhenTheReadFails) {
  uint8_t rom[OW_ROM_ID_LEN] = {};
  EXPECT_EQ(ow_readRomID(rom), 0);
  const uint8_t want[OW_ROM_ID_LEN] = {0x28, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0xa6};
  EXPECT_EQ(memcmp(rom, want, sizeof rom), 0);
  // The buffer still holds the id from the successful read, so the zeros checked below prove that
  // the failing read cleared it.
  kernel_fail_call(KFX_SYSCALL(42, 10), 1);
  EXPECT_EQ(ow_readRomID(rom), -1);
  EXPECT_EQ(memcmp(rom, "\0\0\0\0\0\0\0\0", sizeof rom), 0);
  EXPECT_EQ(log_count("Reading OWID failed"), 1);
}

TEST(Services, DeviceInformationItems) {
  EXPECT_EQ(nvramst_init(), 1);
  // The extra zeroed byte keeps the text terminated even if an item fills its whole length.
  char part[NVRAMST_TEXT_LEN + 1] = {}, serial[NVRAMST_TEXT_LEN + 1] = {};
  EXPECT_EQ(nvramst_get_partNumber(part), 0);
  EXPECT_EQ(nvramst_get_serialNumber(serial), 0);
  EXPECT_STREQ(part, "PN-1234");
  EXPECT_STREQ(serial, "#0042");
  uint32_t life = 0;
  EXPECT_EQ(nvramst_get_lifeTime(&life), 0);
  EXPECT_EQ(life, 3600u);
  life = 7200;
  float tmax = 85.5f;
  EXPECT_EQ(nvramst_set_lifeTime(&life), 0);
  EXPECT_EQ(nvramst_set_maxTECU(&tmax), 0);
  // Cleared so that the values compared below can only come from the store and not from the
  // variables that were written.
  life = 0;
  tmax = 0;
  EXPECT_EQ(nvramst_get_lifeTime(&life), 0);
  EXPECT_EQ(nvramst_get_maxTECU(&tmax), 0);
  EXPECT_EQ(life, 7200u);
  EXPECT_EQ(tmax, 85.5f);
  // The counter is written from one byte but read into 32 bits, so the two calls need variables of
  // different width.
  uint8_t bricks = 3;
  uint32_t bricks_read = 0;
  EXPECT_EQ(nvramst_set_brickCounter(&bricks), 0);
  EXPECT_EQ(nvramst_get_brickCounter(&bricks_read), 0);
  EXPECT_EQ(bricks_read, 3u);

  // With a tag that does not match, nvramst_init fails and a getter that worked before answers -1.
  // The right tag is put back so that later calls are not refused as well.
  kfxcall_use_tag(KFX_GROUP_DEVINFO, 0x1234);
  EXPECT_EQ(nvramst_init(), 0);
  EXPECT_EQ(nvramst_get_lifeTime(&life), -1);
  kfxcall_use_tag(KFX_GROUP_DEVINFO, KFX_TAG_DEVINFO);
  EXPECT_EQ(log_count("nvramst_init 1: compatibility check failed"), 1);
}

TEST(Services, ProgramIdentifierAndSettings) {
  // These calls answer 1 for success and 0 for failure, unlike the nvramst getters and setters
  // with 0 and -1.
  EXPECT_EQ(RtpMan_ForwardEPK("Q47_BASE_0637"), 1);
  EXPECT_EQ(kernel_count("program identifier of application 1: \"Q47_BASE_0637\""), 1);
  kernel_fail_call(KFX_SYSCALL(42, 12), 1);
  EXPECT_EQ(RtpMan_ForwardEPK("Q47_BASE_0637"), 0);
  EXPECT_EQ(log_count("RtpMan_ForwardEPK: Forwarding EPK failed"), 1);
  EXPECT_EQ(RtpMan_ForwardEPK(nullptr), 0);

  EXPECT_EQ(RtpMan_InformSetting2Kernel(RTPMAN_SETTING_CPU_MHZ, 866), 1);
  EXPECT_EQ(kernel_count("setting 1 = 866 from application 1"), 1);
  kernel_fail_call(KFX_SYSCALL(42, 16), 1);
  EXPECT_EQ(RtpMan_InformSetting2Kernel(RTPMAN_SETTING_LOG_PARTITION_MB, 16000), 0);
  EXPECT_EQ(log_count("RtpMan_InformSetting2Kernel: inform setting(2) to kernel failed"), 1);
}

// The serial number counts only as "#" and four digits filling the text.
TEST(Services, SerialNumberIsHashAndFourDigits) {
  // The length bounds the text, not just its terminator: "#0042" passes with 5, where no zero byte
  // lies within the length, but fails with 4, which cuts off the last digit. "#12345" fails
  // because a fifth digit follows, "#004" because one is missing.
  struct Case {
    const char* text;
    int len;
    int want;
  } cases[] = {{"#0042", 16, 42}, {"#0042", 5, 42}, {"#9999", 16, 9999}, {"#12345", 16, -1},
               {"0042", 16, -1},  {"#04a2", 16, -1}, {"#004", 16, -1},   {"#0042", 4, -1}};
  for (const Case& c : cases) {
    // Copied into a zeroed buffer because lengths of 16 reach past the end of the short literals;
    // the rest then reads as zero padding.
    char text[17] = {};
    memcpy(text, c.text, strlen(c.text));
    EXPECT_EQ(device_id_serial_number(text, c.len), c.want) << c.text << " in " << c.len;
  }
}

TEST(Services, DrivesAndUsbReset) {
  EXPECT_EQ(driveAvailable("cfg:"), 0);
  // The unit's settings mark usb_meas as absent; a null name gets the same -1.
  EXPECT_EQ(driveAvailable("usb_meas:"), -1);
  EXPECT_EQ(driveAvailable(nullptr), -1);
  EXPECT_EQ(usbMon_resetRequest(USBMON_REGISTER_RESET, 1), 0);
  EXPECT_EQ(kernel_count("usb reset request kind 2 state 1"), 1);
}

}  // namespace
