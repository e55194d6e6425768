// CAN output in real time: one raster builds a message while the 1 ms raster sends it on a
// rate-limited interface; every frame on the bus is one whole build, its checksum right.
#include <atomic>
#include <thread>

#include "can_env.h"
#include "canout.h"
#include "canout_conf.h"
#include "canout_internal.h"
#include "gw_client.h"
#include "raster.h"

using namespace cantest;

namespace {
class RealTimeCanUnit : public SteppedUnit {
public:
  RealTimeCanUnit() : SteppedUnit("pid = 3\ncan_bridge_port = 0\n", false) {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RealTimeCanUnit);

TEST(CanOutRealTime, EveryFrameABuilderAndTheSenderShareIsOneWholeBuild) {
  can_up();
  gw_meas_ini();
  CanOut_initConfig();
  CanOutIntfConf[0].rate_limit = 8.0f;
  CanOutMailBoxConf_t& m = CanOutMailBoxConf[0];
  m.intf = 0;
  m.can_id = 0x123;
  m.dlc = 15; // 64 bytes: the counter and its checksum in different words of the frame
  m.length = 64;
  m.fdf = 1;
  m.raster = R10ms;
  CanOutSignalConf_t& c = CanOutSignalConf[0];
  c = canout_unused_signal();
  c.kind = CANOUT_COUNTER;
  c.mailbox = 0;
  c.start_bit = 0;
  c.length = 32;
  c.counter_end = 0xFFFFFFFF;
  CanOutSignalConf_t& k = CanOutSignalConf[1];
  k = canout_unused_signal();
  k.kind = CANOUT_CHECKSUM;
  k.mailbox = 0;
  k.start_bit = 504;
  k.length = 8;
  k.chksum_type = 21;
  k.chksum_mask = 0x0F;
  ASSERT_EQ(CanOut_init(), 0);
  std::atomic<bool> stop{false};
  std::thread builder([&] {
    while (!stop.load()) CanOut_send_message(R10ms); // builds; the rate-limited interface waits for 1 ms
  });
  std::vector<KernelCanFrame> frames;
  for (int ms = 0; ms < 1500; ms++) {
    CanOut_send_message(R1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (ms % 50 == 0)
      for (const KernelCanFrame& f : kernel_can_take(0)) frames.push_back(f);
  }
  stop.store(true);
  builder.join();
  for (const KernelCanFrame& f : kernel_can_take(0)) frames.push_back(f);
  ASSERT_GT(frames.size(), 200u);
  uint32_t last = 0;
  int bad = 0;
  for (const KernelCanFrame& f : frames) {
    bad += f.data[63] != canOut_calcChksum(21, 0x0F, 64, f.data);
    const uint32_t counter = f.data[0] | f.data[1] << 8 | f.data[2] << 16 | uint32_t{f.data[3]} << 24;
    EXPECT_GE(counter, last) << "frames go out newest build last";
    last = counter;
  }
  EXPECT_EQ(bad, 0) << "frames mixing two builds";
}
}  // namespace
