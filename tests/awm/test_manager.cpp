// Virtual-channel manager: record validation, class-31 resolution and release, the final stop, the pull-up set-up.
#include "adc.h"
#include "awm_env.h"
#include "seram.h"
#include "seram_meas.h"
#include "syslog.h"

using namespace awmtest;

namespace {
// The first test feeds whole data sets to awm_man_ini and compares its result, the number of
// channels left in vc_data_tab and the log. The Channels tests then start two valid channels, set
// the converter model's counts, advance the scheduler with tick() and read values back through
// measurement handles. Those handles show how an output is created, released or refused, and what
// still runs after a stop. Input counts become millivolts as counts times 5000 / 4096. The
// hardware test at the end needs no channels, only the input type table.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// A channel exists when its table entry points to a record. After a refused set this must give 0,
// even if earlier records of that set were good.
int channels() {
  int n = 0;
  for (const vc_data_entry_t& e : vc_data_tab) n += e.record != nullptr;
  return n;
}

TEST(Manager, RecordsAreValidatedAsAWholeBeforeAnyChannelStarts) {
  register_test_type();
  // Makes a default test record and lets the caller spoil one field. The parameter is auto because
  // each lambda passed in has a type of its own.
  auto rec = [](auto change) {
    vc_record_spec_t r = test_record();
    change(r);
    return r;
  };
  const std::vector<vc_record_spec_t> two(2, test_record());
  // channels is the number of table entries expected afterwards, and a null log means that no
  // message is looked for.
  struct Case {
    const char* what;
    std::vector<vc_record_spec_t> records;
    int result, channels;
    const char* log;
  };
  // The footer is searched for at the place the record's length gives, so a wrong length such as
  // 10 or 0 is reported as a missing footer. A length of 84 still has its footer in place and
  // fails only against the 80 bytes the type requires. A wrong leading tag is no error: it ends
  // the set, and the two records before it remain.
  const Case cases[] = {
      {"empty data set", {}, 1, 0, nullptr},
      {"256 records", std::vector<vc_record_spec_t>(256, test_record()), 1, 256, nullptr},
      {"257 records", std::vector<vc_record_spec_t>(257, test_record()), 0, 0, "awm_man_ini: dataset too large (>256)"},
      {"a missing tag ends the set", {test_record(), test_record(), rec([](auto& r) { r.tag = 0x4454; })}, 1, 2, nullptr},
      {"bad footer", {test_record(), rec([](auto& r) { r.footer = 0x4543; })}, 0, 0, "awm_man_ini: footer tag not found"},
      {"length below the fixed part", {rec([](auto& r) { r.length = 10; })}, 0, 0, "awm_man_ini: footer tag not found"},
      {"length 0", {rec([](auto& r) { r.length = 0; })}, 0, 0, "awm_man_ini: footer tag not found"},
      {"stored length differs", {rec([](auto& r) { r.length = 84; })}, 0, 0,
       "awm_man_ini: type 20 - invalid dataset len 80 != 84"},
      {"code without type", {rec([](auto& r) { r.type = 4; })}, 0, 0, "awm_man_ini: AWM has no getCfgLen function"},
      {"FIR filter is no record", {rec([](auto& r) { r.type = 256; })}, 0, 0, "awm_man_ini: AWM has no getCfgLen function"},
      {"type past the table", {rec([](auto& r) { r.type = 258; })}, 0, 0, "awm_man_ini: invalid AWM_Tab[] index!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(set_records(c.records));
    syslogx(150, "case: %s", c.what);  // a run of equal messages would be summarised
    // The log keeps growing over the cases, so each one compares with the count taken just before
    // its own start.
    const int logged = c.log ? log_count(c.log) : 0;
    EXPECT_EQ(awm_man_ini(), c.result);
    EXPECT_EQ(channels(), c.channels);
    if (c.log) {
      EXPECT_EQ(log_count(c.log), logged + 1);
    }
  }
  // A record whose length runs past the array's end is refused before its footer is read.
  constexpr uint16_t BIG = 252;
  // The type's length function returns 252, which lets the filling records pass the length check.
  // The entry is static because its address is handed to the type table.
  static constexpr awm_entry_t big = {nullptr, [] { return BIG; }, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(awm_tab_register_test_type(0x21, &big), 1);
  // 255 records leave room for one more under the limit of 256, so the extra header below is not
  // refused for its number.
  std::vector<vc_record_spec_t> fill(255, rec([](auto& r) { r.type = 0x21; r.length = BIG; }));
  ASSERT_TRUE(set_records(fill));
  // 255 times 252 puts the next record at byte 64260.
  const uint32_t at = 255u * BIG;
  // Tag, length and type, two bytes each. The length runs two bytes past the end of the area, so
  // the footer would lie just outside it.
  const uint16_t head[3] = {VC_CFG_TAG, static_cast<uint16_t>(VC_CFG_AREA - at + 2), 0x21};
  // Must follow set_records, which fills the same area.
  memcpy(CfgMat_VC_config + at, head, sizeof head);
  const int logged = log_count("awm_man_ini: footer tag not found");
  EXPECT_EQ(awm_man_ini(), 0);
  EXPECT_EQ(log_count("awm_man_ini: footer tag not found"), logged + 1);
  EXPECT_EQ(channels(), 0);
}

// Two channels of the test type on inputs 3 and 4, which the converter model counts from 0 as 2
// and 3. The type has to be registered before awm_man_ini, which looks it up while checking the
// records.
struct Channels : ::testing::Test {
  void SetUp() override {
    register_test_type();
    ASSERT_TRUE(set_records({test_record(0x0103), test_record(0x0104)}));
    ASSERT_EQ(awm_man_ini(), 1);
    start_tasks();
  }
  // A refused request still gives a readable handle: a plain memory one that points at the error
  // cell.
  static bool is_error_handle(const seram_meas_handle_t& h) {
    return h.kind == SERAM_MEAS_KIND_MEMORY && h.source == reinterpret_cast<uintptr_t>(&seramErrorToggle);
  }
};

TEST_F(Channels, AnOutputIsResolvedComputedOnItsRasterAndReleasedOffTheList) {
  // The two counts are the filtered and the unfiltered value. They differ so that the result tells
  // which one was used: 2000 counts give 2441.4 mV, 1000 would give 1220.7.
  madc_model_set_counts(2, 1000, 2000);
  seram_meas_handle_t h{};
  seramMeasSetupMeas(vc_addr(0, 1), R1ms, &h);
  ASSERT_EQ(h.kind, SERAM_MEAS_KIND_VC);
  EXPECT_EQ(g_live_objects.load(), 1);
  EXPECT_EQ(seramMeasGetLatency(&h), TEST_LATENCY);
  ASSERT_NE(awm_cyclic_tail[R1ms], nullptr);
  // The new output is the last node on the list of the raster that was asked for.
  EXPECT_EQ(awm_cyclic_tail[R1ms]->meas, h.module_meas);
  tick();
  float v = 0;
  seramMeasCopy(&v, 4, &h);
  EXPECT_FLOAT_EQ(v, 2000 * 5000.0f / 4096) << "unfiltered mV of input 3";
  // The result is 1 when the release removes the measurement object; for an output that belongs to
  // the instance, as below, it is 0.
  EXPECT_EQ(seramMeasFreeMeas(&h), 1);
  EXPECT_EQ(g_live_objects.load(), 0);
  EXPECT_EQ(awm_cyclic_head[R1ms], nullptr);

  // Output 0 is the instance's, computed on its 10 ms raster; nothing is queued for it.
  seram_meas_handle_t i{};
  seramMeasSetupMeas(vc_addr(1, 0), R100ms, &i);
  ASSERT_EQ(i.kind, SERAM_MEAS_KIND_VC);
  EXPECT_EQ(awm_cyclic_tail[R100ms], nullptr);
  madc_model_set_counts(3, 500, 600);
  // Ten ticks in a row contain one pass of the 10 ms raster, whatever the tick counter starts
  // from.
  for (int k = 0; k < 10; k++) tick();
  seramMeasCopy(&v, 4, &i);
  EXPECT_FLOAT_EQ(v, 500 * 5000.0f / 4096) << "filtered mV of input 4";
  EXPECT_EQ(seramMeasFreeMeas(&i), 0) << "the instance stays";
}

TEST_F(Channels, RefusedAddressesReadTheErrorCellAndKeepNothing) {
  const struct {
    const char* what;
    uint32_t addr;
    uint16_t raster;
  } cases[] = {
      {"channel without record", vc_addr(2, 1), R1ms},
      {"channel 256", 0x7D0000, R1ms},
      {"output the module refuses", vc_addr(0, 2), R1ms},
      {"raster past the raster rows", vc_addr(0, 1), RASTER_IDX_ROWS},
  };
  for (const auto& c : cases) {
    seram_meas_handle_t h{};
    seramMeasSetupMeas(c.addr, c.raster, &h);
    EXPECT_TRUE(is_error_handle(h)) << c.what;
    EXPECT_EQ(g_live_objects.load(), 0) << c.what;
  }
  // Nodes without a measurement may stay queued for the instances. One that has a measurement
  // would be left over from a refused request.
  for (int r = 0; r < RASTER_IDX_ROWS; r++)
    for (awm_sched_node_t* n = awm_cyclic_head[r]; n != nullptr; n = n->next) EXPECT_EQ(n->meas, nullptr) << r;
}

TEST_F(Channels, AStopIsFinalUntilTheNextStart) {
  madc_model_set_counts(2, 100, 100);
  seram_meas_handle_t h{};
  seramMeasSetupMeas(vc_addr(0, 0), R10ms, &h);
  for (int k = 0; k < 10; k++) tick();
  awm_man_stop();
  madc_model_set_counts(2, 900, 900);
  // Setting up the input hardware again must not bring the stopped channels back.
  awm_man_hwt_ini();  // as the wiring diagnosis does after a run
  for (int k = 0; k < 100; k++) tick();
  // 100 counts are 122.1 mV, the last value before the stop. A channel still running would show
  // 1098.6 mV for 900 counts.
  float v = 0;
  seramMeasCopy(&v, 4, &h);
  EXPECT_FLOAT_EQ(v, 100 * 5000.0f / 4096) << "no channel is computed any more";
  // 10 ticks before the stop and 100 after it make 110, so the input ring is still emptied at one
  // slot a tick.
  EXPECT_EQ(global_readp.load(), 110u) << "the slots are still taken";
}

// A calibration tool writing the page in use from its first byte stops the channels, as the
// channels' own stop does; a download elsewhere leaves them running.
TEST_F(Channels, ADownloadAtTheActivePagesStartStopsTheChannels) {
  madc_model_set_counts(2, 100, 100);
  seram_meas_handle_t h{};
  seramMeasSetupMeas(vc_addr(0, 0), R10ms, &h);
  for (int k = 0; k < 10; k++) tick();
  seramSetWorkpageActive(); // the tool calibrates in the working page
  uint8_t byte = 0;
  // The byte is read first and written back unchanged, so the page's content stays the same and
  // only the address of the download can matter.
  ASSERT_EQ(seramReadMemory(&byte, seramActiveOffset.load() + 1, 1), 1);
  ASSERT_EQ(seramDownload(seramActiveOffset.load() + 1, &byte, 1), 1);
  madc_model_set_counts(2, 500, 500);
  for (int k = 0; k < 10; k++) tick();
  float v = 0;
  seramMeasCopy(&v, 4, &h);
  EXPECT_FLOAT_EQ(v, 500 * 5000.0f / 4096) << "a download past the start changes nothing";
  ASSERT_EQ(seramReadMemory(&byte, seramActiveOffset.load(), 1), 1);
  ASSERT_EQ(seramDownload(seramActiveOffset.load(), &byte, 1), 1);
  madc_model_set_counts(2, 900, 900);
  // Twenty ticks hold two 10 ms passes, enough for a running channel to pick up the 900 counts.
  for (int k = 0; k < 20; k++) tick();
  seramMeasCopy(&v, 4, &h);
  EXPECT_FLOAT_EQ(v, 500 * 5000.0f / 4096) << "no channel is computed after the download at the start";
}

// Inputs 0 to 15 are the bits of bank 1 and inputs 16 to 25 are bits 0 to 9 of bank 2. The four
// inputs set are the two ends of each bank, so input 25 shows as bit 9 of bank 2.
TEST(Hardware, PullUpsFollowTheInputTableBankByBank) {
  ASSERT_TRUE(set_records({}));
  for (uint32_t j : {0u, 15u, 16u, 25u}) CfgMat_HWTindex[j] = 1;
  CfgMat_HWTindex[26] = 1;  // a speed input's type bit: no pull-up
  awm_man_hwt_ini();
  EXPECT_EQ(adc_pullup_image(1), 1u << 0 | 1u << 15);
  EXPECT_EQ(adc_pullup_image(2), 1u << 0 | 1u << 9);
}
}  // namespace
