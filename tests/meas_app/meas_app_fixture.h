// Test helper: configurations built in code, and a clean recording before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../frame/unit_env.h"
#include "gw_client.h"
#include "led.h"
#include "meas_app.h"
#include "meas_app_flags.h"
#include "meas_cfg_load.h"
#include "seram_layout.h"

// Turns short block specs into heap-built measurement configurations and brackets each MeasApp
// test with a return to idle global flags. Tests fill BlkSpec, pass the result of make_config to
// meas_app_meascreate, drive the blocks by hand and watch the unit's log through LogWatch.
// TearDown then stops, block-stops and destroys in that order, since the block loop still reads
// the arrays that the destroy step releases.
struct BlkSpec {
  uint16_t pid;
  uint32_t raster;
  int16_t tele_blk = -1;
  uint16_t number = 0;   // block number (default: index + 1)
  uint64_t cond = 0;     // gating condition bit
};

// A configuration as the loaders make it: one 4-byte channel per data block, one 1-byte channel
// per condition (served by PID 1).
inline MEASConfiguration* make_config(const std::vector<BlkSpec>& blocks, int conditions, uint64_t startMask = 0,
                                      float pretrigger = 0.0f, uint16_t protocol = 0) {
  auto* k = new MEASConfiguration();
  k->protocol = protocol;
  k->num_blocks = static_cast<uint16_t>(blocks.size());
  k->num_conditions = static_cast<uint16_t>(conditions);
  k->startMask = startMask;
  k->PreTriggerTime = pretrigger;
  if (!blocks.empty()) k->blocks = new BlkInfo[blocks.size()]();
  if (conditions > 0) k->conditions = new BlkInfo[conditions]();
  for (size_t i = 0; i < blocks.size(); i++) {
    BlkInfo& b = k->blocks[i];
    const int32_t list[] = {-4, static_cast<int32_t>(0x040010 + 4 * i), 0, 0};
    std::memcpy(b.list, list, sizeof list);
    b.list_bytes = sizeof list;
    b.sizes[0] = 4;
    b.channels = 1;
    b.count4 = 1;
    // 4-byte timestamp plus the 4-byte channel; the condition records below are 5 for the same
    // reason (4 + 1).
    b.record_length = 8;
    b.raster = blocks[i].raster;
    b.pid = blocks[i].pid;
    b.tele_blk = blocks[i].tele_blk;
    b.block_number = blocks[i].number != 0 ? blocks[i].number : static_cast<uint16_t>(i + 1);
    b.cond_mask = blocks[i].cond;
    b.true_div = b.false_div = 1;
    b.sub_samples = 1;
  }
  for (int j = 0; j < conditions; j++) {
    BlkInfo& c = k->conditions[j];
    const int32_t list[] = {-1, 0x041205, 0};
    std::memcpy(c.list, list, sizeof list);
    c.list_bytes = sizeof list;
    c.sizes[0] = 1;
    c.channels = 1;
    c.count1 = 1;
    c.record_length = 5;
    c.raster = 3;
    c.pid = 1;
    // Condition j owns bit j: with two conditions, startMask 0x2 names the second. The shift is 64
    // bits wide, so j must stay below 64.
    c.cond_mask = 1ull << j;
    c.sub_samples = 1;
  }
  return k;
}

// A text of the unit's log, watched from now on.
class LogWatch {
public:
  explicit LogWatch(std::string text) : text_(std::move(text)), before_(log_count(text_)) {}
  // Compares with the count taken at construction, so a watch must exist before the action that
  // logs; older equal texts do not satisfy it.
  bool seen() const { return log_count(text_) > before_; }

private:
  std::string text_;
  int before_;
};

class MeasApp : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gw_meas_ini(); }
  void SetUp() override { reset(); }
  void TearDown() override {
    meas_app_measstop(0);
    // The stop leaves answered data blocks to a drain, so the loop stops them here.
    for (Measurement_t& m : meas)
      if (m.blocks != nullptr)
        for (int j = 0; j < m.configuration->num_blocks + m.configuration->num_conditions; j++)
          if (m.blocks[j].state & MBLK_ST_FIRST_ANSWER) (void)meas_app_blockstop(&m.blocks[j]);
    meas_app_measdestroy();
    reset();
  }
  static void reset() {
    meas_app_blkstopreq = 0;
    meas_app_faststopreq = 0;
    powerdown = 0;
    telemetry_block_initialized = 0;
    meas_led_status = 0;
  }
};
