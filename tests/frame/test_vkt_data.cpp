// Board data of the rasters in a stepped unit: lap-trigger latch on the simulated pin, texts in the store, calendar, counters.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "clock.h"
#include "dio.h"
#include "gpio_model.h"
#include "meminfo.h"
#include "nvram_dbs.h"
#include "seram_layout.h"
#include "unit_env.h"
#include "vkt_data.h"

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("watchdog_action = record\n"));
constexpr int LAPTRIG_PIN = 72;  // logical input 0

void set_text(char* param, size_t n, const char* text) {
  memset(param, 0, n);
  memcpy(param, text, std::min(n, strlen(text)));
}

std::string kernel_log() {
  std::ifstream f(kernel_unit_dir() + "/log/kernel.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class VktData : public ::testing::Test {
protected:
  void SetUp() override {
    static bool once = false;
    if (!once) {
      ASSERT_EQ(nvram_dbs_init(), 1);
      ASSERT_TRUE(gpio_ini());
      once = true;
    }
    vkt_data_test_reset();
    seramActiveOffset = 0;
  }
};

// A pulse on the pin of `width` ms starting at ms `start`, through 1 ms and 10 ms calls as the rasters
// make them; → B_Laptriggerpin after each 10 ms call.
std::vector<int> pin_after_each_10ms(int start, int width, int total_ms) {
  std::vector<int> seen;
  for (int ms = 0; ms < total_ms; ms++) {
    gpio_model_set_input(LAPTRIG_PIN, ms >= start && ms < start + width);
    vkt_data_1ms();
    if (ms % 10 == 9) {
      vkt_data_10ms();
      seen.push_back(B_Laptriggerpin);
    }
  }
  gpio_model_set_input(LAPTRIG_PIN, 0);
  return seen;
}

TEST_F(VktData, AShortLapTriggerPulseIsHeldForOneTenMillisecondPeriod) {
  struct Case {
    int start, width;
    std::vector<int> seen;  // B_Laptriggerpin after each 10 ms call
  };
  const Case cases[] = {
      {2, 2, {1, 0, 0, 0}},    // inside one period
      {8, 2, {1, 0, 0, 0}},    // ends with the period
      {9, 2, {1, 0, 0, 0}},    // straddles the copy
      {3, 1, {1, 0, 0, 0}},    // one tick is enough
      {2, 20, {1, 1, 0, 0}},   // a long pulse is seen while it lasts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " width " << c.width);
    vkt_data_test_reset();
    EXPECT_EQ(pin_after_each_10ms(c.start, c.width, 40), c.seen);
  }
}

TEST_F(VktData, TextsComeFromTheStoreOrTheDataSetAndAreWrittenOnARisingSwitch) {
  set_text(ECU_ANNOTATION, sizeof ECU_ANNOTATION, "first annotation");
  set_text(CARID_VKT, sizeof CARID_VKT, "CAR-7");
  const int warn_ann = log_count("vkt_data_init(): no valid ECU_ANNOTATION in nvram, initializing");
  const int warn_car = log_count("vkt_data_init(): no valid CARID_VKT in nvram, initializing");
  vkt_data_100ms();  // an empty store: both from the data set, with their warnings
  EXPECT_STREQ(ecu_annotation_info, "first annotation");
  EXPECT_STREQ(carid_vkt_info, "CAR-7");
  EXPECT_EQ(log_count("vkt_data_init(): no valid ECU_ANNOTATION in nvram, initializing"), warn_ann + 1);
  EXPECT_EQ(log_count("vkt_data_init(): no valid CARID_VKT in nvram, initializing"), warn_car + 1);

  // The tool writes new texts into the working page and switches to it: nothing moves until the switch rises.
  char* work_ann = seram_area.work.ECU_ANNOTATION.v;
  char* work_car = seram_area.work.CARID_VKT.v;
  set_text(work_ann, sizeof ECU_ANNOTATION, "second annotation");
  set_text(work_car, sizeof CARID_VKT, "CAR-8 full thirty-two characters");  // 32: no NUL in the element
  seramActiveOffset = SERAM_WORKPAGE_ADDR;
  vkt_data_100ms();
  EXPECT_STREQ(ecu_annotation_info, "first annotation");
  seram_area.work.ECU_ANNOTATION_WRITE.v = 1;
  seram_area.work.CARID_VKT_WRITE.v = 1;
  vkt_data_100ms();
  EXPECT_STREQ(ecu_annotation_info, "second annotation");
  EXPECT_EQ(memcmp(carid_vkt_info, "CAR-8 full thirty-two characters", 32), 0);
  // A switch that stays up writes nothing more.
  set_text(work_ann, sizeof ECU_ANNOTATION, "third annotation");
  vkt_data_100ms();
  EXPECT_STREQ(ecu_annotation_info, "second annotation");
  seram_area.work.ECU_ANNOTATION_WRITE.v = 0;
  seram_area.work.CARID_VKT_WRITE.v = 0;
  vkt_data_100ms();

  // A restart: the store is read again from the unit's non-volatile memory, the data set says otherwise.
  nvram_dbs_test_reset();
  ASSERT_EQ(nvram_dbs_init(), 1);
  vkt_data_test_reset();
  memset(ecu_annotation_info, 0, sizeof ecu_annotation_info);
  memset(carid_vkt_info, 0, sizeof carid_vkt_info);
  vkt_data_100ms();
  EXPECT_STREQ(ecu_annotation_info, "second annotation");
  EXPECT_EQ(memcmp(carid_vkt_info, "CAR-8 full thirty-two characters", 32), 0);
  EXPECT_EQ(log_count("vkt_data_init(): no valid ECU_ANNOTATION in nvram, initializing"), warn_ann + 1);
  seram_area.work.ECU_ANNOTATION_WRITE.v = 0;
}

TEST_F(VktData, SimulationValuesFollowTheActivePage) {
  SIMU8_3 = 33;
  SIMU16_5 = 5005;
  seram_area.work.SIMU8_3.v = 133;
  seram_area.work.SIMU16_5.v = 6006;
  vkt_data_100ms();
  EXPECT_EQ(simu8_3, 33);
  EXPECT_EQ(simu16_5, 5005);
  seramActiveOffset = SERAM_WORKPAGE_ADDR;
  vkt_data_100ms();
  EXPECT_EQ(simu8_3, 133);
  EXPECT_EQ(simu16_5, 6006);
}

TEST_F(VktData, CalendarVariablesAndTheTimeOnCounter) {
  // 2024-02-29 13:45:07.250 UTC
  timespec t{1709214307, 250000000};
  ASSERT_EQ(plat_clock_settime(CLOCK_REALTIME, &t), 0);
  vkt_data_100ms();
  EXPECT_EQ(time_year, 24);
  EXPECT_EQ(time_mon, 2);
  EXPECT_EQ(time_day, 29);
  EXPECT_EQ(time_hour, 13);
  EXPECT_EQ(time_min, 45);
  EXPECT_EQ(time_sec, 7);
  EXPECT_EQ(time_msec, 250);
  EXPECT_EQ(time_hhmmss, 13u * 3600 + 45 * 60 + 7);

  EXPECT_EQ(time_on, 0);
  for (int i = 1; i < 10; i++) vkt_data_100ms();
  EXPECT_EQ(time_on, 1);  // the tenth call
  time_on = VKT_DATA_TIME_ON_MAX - 1;
  for (int i = 0; i < 30; i++) vkt_data_100ms();
  EXPECT_EQ(time_on, VKT_DATA_TIME_ON_MAX);
}

TEST_F(VktData, TheDefaultRouteIsSetOnceFromTheDataSet) {
  const uint8_t gw[4] = {10, 0, 0, 254};
  memcpy(DEFAULT_GATEWAY_DEVICE_IP, gw, 4);
  vkt_data_100ms();
  vkt_data_100ms();
  kernel_log_flush();
  std::string k = kernel_log();
  size_t first = k.find("default route: \"add default 10.0.0.254\"");
  EXPECT_NE(first, std::string::npos) << k;
  EXPECT_EQ(k.find("default route:", first + 1), std::string::npos);
  memset(DEFAULT_GATEWAY_DEVICE_IP, 0, 4);
}

TEST_F(VktData, MemoryUsageIsMeasuredEverySecondAndItsLowLoggedOnceAMinute) {
  const std::string msg = "memory usage: ";
  const int before = log_count(msg);
  for (uint32_t i = 1; i < VKT_DATA_MEM_LOG_CALLS; i++) mem_usage_1s();
  MEM_PART_STATS st{};
  ASSERT_EQ(memInfoGet(&st), OK);  // (a sanitizer's allocator reports no free bytes at all)
  EXPECT_NEAR(mem_free_mb, st.numBytesFree / 1048576.0, 1.0);
  EXPECT_NEAR(mem_biggest_free_blk_mb, st.maxBlockSizeFree / 1048576.0, 1.0);
  EXPECT_EQ(log_count(msg), before);
  mem_usage_1s();
  EXPECT_EQ(log_count(msg), before + 1);
}
}  // namespace
