// A channel subscribed on the own unit through the real gateway, measurement server and measurement by address.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../gateway/gw_env.h"
#include "../gateway/gw_own_unit.h"
#include "chan_env.h"
#include "gw_internal.h"
#include "seram_layout.h"

using namespace gwtest;
using namespace chantest;

namespace {
// Runs channels against the real gateway on the own unit: setup turns a channel into a measurement
// list, clock steps let slots arrive, and chan_meas_getValue reads the result. The channel owns
// its list, so a second setup or the destructor must end the old one. GoogleTest takes over the
// environment object and deletes it itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

class ChanDataOwnUnit : public ::testing::Test {
protected:
  // Repeated before each test: the raster body is hooked first, then the rasters are initialized,
  // and the gate is opened last.
  void SetUp() override {
    own_unit_ini();
    ASSERT_EQ(raster_hookFunction("gw10", 67, 10, own_unit_body10, 512 * 1024, RASTER_NO_CPU, RASTER_NO_LIMIT), 1);
    ASSERT_EQ(raster_initializeStep1(), 1);
    open_gate();
  }
  // The address is printed as bare hex digits because the parser refuses a 0x prefix.
  static std::string on_ana01(const char* type, const char* b) {
    char adr[16];
    std::snprintf(adr, sizeof adr, "%X", seram_addr::ana01);
    return element(std::string("type=\"") + type + "\" adr=\"" + adr + "\" mask=\"0\" a=\"0\" b=\"" + b +
                   "\" c=\"1\" d=\"0\" e=\"0\" f=\"1\" pid=\"7\" name=\"ana01\"");
  }
};

TEST_F(ChanDataOwnUnit, FollowsASignalPageVariableOnR10ms) {
  ana01 = 5.0f;
  auto ch = make(on_ana01("FLOAT", "2"));
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(ch->setup(R10ms, 0), 1);
  const uint32_t h = ch->listHandle();
  ASSERT_NE(h, 0u);
  gw_mhandle_t* mh = gw_handle_mhandle(h);
  ASSERT_NE(mh, nullptr);
  ASSERT_NE(mh->mlist, nullptr);
  EXPECT_EQ(mh->mlist->pid, OWN);
  EXPECT_EQ(mh->mlist->slot_size, 8) << "timestamp and the 4-byte value";
  EXPECT_EQ(mh->mlist->slot_count, 4);
  EXPECT_EQ(mh->mlist->list_len, 16);
  // The first entry is the value size in bytes, negated: -4 for FLOAT, -1 for BOOL. The address
  // follows without the PID, which the list holds separately. Four 32-bit entries make the 16
  // bytes of list_len.
  EXPECT_EQ(std::vector<int32_t>(mh->mlist->list, mh->mlist->list + 4),
            (std::vector<int32_t>{-4, static_cast<int32_t>(seram_addr::ana01), 0, 0}));

  ASSERT_EQ(plat_clock_step(100), 0);
  double phys = 0;
  uint8_t nodata = 9;
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 1);
  EXPECT_EQ(phys, 2.0) << "(f x 5 - c) / b with c = 1, b = 2";
  EXPECT_EQ(nodata, 0);
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 0);
  // The new content becomes visible only after the next clock step: (9 - 1) / 2 = 4.
  ana01 = 9.0f;
  ASSERT_EQ(plat_clock_step(20), 0);
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 1);
  EXPECT_EQ(phys, 4.0);

  // Deleted while its list runs: the gateway must never call it again (AddressSanitizer).
  ch.reset();
  EXPECT_EQ(gw_handle_mhandle(h), nullptr) << "the list was killed";
  // Changing the variable and stepping on gives a surviving list the chance to call into the freed
  // channel.
  ana01 = 1.0f;
  ASSERT_EQ(plat_clock_step(100), 0);
  EXPECT_EQ(ChanData::instances(), 0);
}

TEST_F(ChanDataOwnUnit, ABoolIsSubscribedAsOneByteWithSlotSize5) {
  auto ch = make(on_ana01("BOOL", "1"));
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(chan_meas_setup(ch.get(), R10ms, 0), 1);
  gw_mhandle_t* mh = gw_handle_mhandle(ch->listHandle());
  ASSERT_NE(mh, nullptr);
  EXPECT_EQ(mh->mlist->slot_size, 5);
  EXPECT_EQ(mh->mlist->list[0], -1);
  // A second setup replaces the list: the first is gone.
  const uint32_t first = ch->listHandle();
  // The handle must change, so one kept from before a repeated setup is no longer valid.
  ASSERT_EQ(ch->setup(R10ms, 0), 1);
  EXPECT_NE(ch->listHandle(), first);
  EXPECT_EQ(gw_handle_mhandle(first), nullptr);
}

TEST_F(ChanDataOwnUnit, AnAddressOfNoUnitIsRefused) {
  auto ch = make(element("type=\"UINT8\" adr=\"FF000000\" mask=\"0\"" + COEF + " pid=\"1\""));
  ASSERT_NE(ch, nullptr);
  // 0xFF000000 plus PID 1 in the top byte exceeds 32 bits and leaves 0.
  EXPECT_EQ(ch->getAddress(), 0x00000000u) << "the sum wraps in 32 bits";
  auto far = make(element("type=\"UINT8\" adr=\"40000000\" mask=\"0\"" + COEF));
  ASSERT_NE(far, nullptr);
  // Parsing accepts the address; only setup refuses it, and the handle stays 0. The top byte 0x40
  // is 64, one above the highest PID, 63.
  EXPECT_EQ(far->setup(R10ms, 0), 0) << "PID 64 is no unit";
  EXPECT_EQ(far->listHandle(), 0u);
}

} // namespace
