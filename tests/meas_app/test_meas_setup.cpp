// Measurement set-up and tear-down: block kinds, conditions, telemetry ids, refusals and the "meas state" text.
#include <string>

#include "../frame/unit_env.h"
#include "meas_app_fixture.h"

namespace {

// A unit of its own in real time: base ticks for the store's tasks, drives, its gateway.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 5\nip = 127.0.0.5\n", false));

TEST_F(MeasApp, ConditionsAreClassifiedByTheReducedStartMask) {
  // Two start bits (as a binary configuration may carry): only the highest starts the
  // recording; the other gates blocks through its condition FIFO, numbered per measurement.
  struct Row {
    int measType;
    uint8_t fifo;
  };
  for (const Row& r : {Row{0, 0}, Row{2, 62}}) {
    ASSERT_EQ(meas_app_meascreate(r.measType, make_config({{1, R10ms, -1, 0, 1}}, 2, 0x3), 0), 1);
    const Measurement_t& m = meas[r.measType];
    EXPECT_EQ(m.start_mask, 0x2u);
    const Mblk& gate = m.first_condition[0];
    const Mblk& start = m.first_condition[1];
    EXPECT_EQ(start.kind, MBLK_KIND_COND);
    EXPECT_EQ(start.blkinfo->raster, 3u);
    EXPECT_EQ(gate.kind, MBLK_KIND_FIFOCOND);
    EXPECT_EQ(gate.blkinfo->raster, 2u);
    EXPECT_EQ(gate.cond_fifo, r.fifo);
    EXPECT_EQ(gate.cond_fifo_in_use, MBLK_NO_COND_FIFO);
    // The data block's gating condition names condition FIFO (offset + 0) + 1.
    EXPECT_EQ(m.blocks[0].gating_cond, r.fifo + 1);
    EXPECT_EQ(m.blocks[0].kind, MBLK_KIND_DATA);
    EXPECT_NE(m.lockCondSem, nullptr);
    EXPECT_NE(m.lockDataSem, nullptr);
    EXPECT_NE(m.gateway_client, nullptr);
  }
  // A second creation keeps the first configuration.
  MEASConfiguration* first = meas[0].configuration;
  EXPECT_EQ(meas_app_meascreate(0, make_config({{1, R10ms}}, 0), 0), 0);
  EXPECT_EQ(meas[0].configuration, first);
  meas_app_measdestroy();
  for (const Measurement_t& m : meas) {
    EXPECT_EQ(m.configuration, nullptr);
    EXPECT_EQ(m.blocks, nullptr);
    EXPECT_EQ(m.lockDataSem, nullptr);
    EXPECT_EQ(m.pretrigger, nullptr);
    EXPECT_EQ(m.condition_state & MEAS_COND_CREATED, 0);
  }
  EXPECT_EQ(ALL_SBLK_CONTROLLERS[0], 0u);
}

TEST_F(MeasApp, RefusedConfigurationsLeaveNothing) {
  struct Row {
    const char* what;
    std::vector<BlkSpec> blocks;
    const char* message;
  };
  const Row rows[] = {
      {"metadata only", {{1, RLAP}, {2, RLAP_SB}},
       "meas_app_meascreate(): measurement contains only metadata(statusblock, lap), config ignored (M01)"},
      {"PID 0", {{0, R10ms}}, "meas_app_blockinit(): found illegal pid: 0, block ignored"},
      {"PID 64", {{64, R10ms}, {1, RLAP_SB}}, "meas_app_blockinit(): found illegal pid: 64, block ignored"},
  };
  for (const Row& r : rows) {
    LogWatch log(r.message);
    EXPECT_EQ(meas_app_meascreate(0, make_config(r.blocks, 1, 1), 0), 0) << r.what;
    EXPECT_TRUE(log.seen()) << r.what;
    EXPECT_EQ(meas[0].configuration, nullptr);
    EXPECT_EQ(meas[0].blocks, nullptr);
    EXPECT_EQ(meas[0].lockCondSem, nullptr);
    EXPECT_EQ(meas[0].condition_state & MEAS_COND_CREATED, 0);
  }
  EXPECT_EQ(meas_app_meascreate(0, nullptr, 0), 0);
  EXPECT_EQ(meas_app_meascreate(3, make_config({{1, R10ms}}, 0), 0), 0);
  // A block with an illegal PID beside a good one stays in the array and is never set up.
  ASSERT_EQ(meas_app_meascreate(0, make_config({{70, R10ms}, {1, R10ms}, {3, RLAP_SB}}, 0), 0), 1);
  EXPECT_EQ(meas[0].blocks[0].pid, 0);
  EXPECT_EQ(meas_app_blockstart(&meas[0].blocks[0]), 0u);
  EXPECT_EQ(ALL_SBLK_CONTROLLERS[0], 1ull << 2);
  EXPECT_EQ(meas[0].blocks[2].kind, MBLK_KIND_SB);
  // A second initialisation (no files here) leaves the created measurement and its store alone.
  const auto* store = meas[0].pretrigger;
  ASSERT_NE(store, nullptr);
  meas_app_measinit();
  EXPECT_EQ(meas[0].pretrigger, store);
  EXPECT_EQ(ALL_SBLK_CONTROLLERS[0], 1ull << 2);
}

TEST_F(MeasApp, TelemetryIdsGroupConsecutiveBlocks) {
  LogWatch log("meas_app_blockinit(): telemetry id 10 of m02, BLK #4 outside 1..8, not sent");
  // Ids: tele_blk + 1, or block number / 100 + 1 without one; 10 is outside the 8 entries.
  ASSERT_EQ(meas_app_meascreate(1,
                                make_config({{1, R10ms, -1, 10}, {1, R10ms, -1, 20}, {30, R100ms, -1, 150},
                                             {30, R100ms, 9, 4}},
                                            0, 0, 0.0f, 1),
                                0),
            1);
  const Measurement_t& m = meas[1];
  EXPECT_EQ(tele[0].first, &m.blocks[0]);
  EXPECT_EQ(tele[0].count, 2);
  EXPECT_EQ(m.blocks[2].tele_id, 2);
  EXPECT_EQ(tele[1].first, &m.blocks[2]);
  EXPECT_EQ(tele[1].count, 1);
  EXPECT_EQ(m.blocks[3].tele_id, 0);
  EXPECT_TRUE(log.seen());
  EXPECT_EQ(m.blocks[0].kind, MBLK_KIND_TELE);
  EXPECT_EQ(m.engine_blocks, 2);
  EXPECT_EQ(m.pretrigger, nullptr);
  meas_app_measdestroy();
  for (const MeasTeleEntry& e : tele) EXPECT_EQ(e.first, nullptr) << "no entry points into a freed array";
}

TEST_F(MeasApp, StateTextWhole) {
  ASSERT_EQ(meas_app_meascreate(0, make_config({{5, R10ms}, {30, R1ms}, {1, RLAP_SB}}, 2, 0x1), 0), 1);
  testing::internal::CaptureStdout();
  meas_app_print_measstate();
  const std::string got = testing::internal::GetCapturedStdout();
  const std::string want =
      "meas_app_startreq          = 0 \n"
      "meas_app_stopreq           = 0 \n"
      "meas_app_blkstopreq        = 0 \n"
      "meas_app_reinitreq         = 0 \n"
      "meas_app_destroyreq        = 0 \n"
      "meas_app_running           = 0 \n"
      "meas_app_hstinitreq        = 0 \n"
      "meas_app_lapstate_ok       = 0 \n"
      "remotectrl_remotestart_lock = 0 \n\n"
      "MEASURE SG   : loaded = YES, configured (incl. cond.) = 5, started = NO\n"
      " --> start_cnt       = 0\n"
      " --> reply_cnt       = 0\n"
      " --> reply_errcnt    = 0\n"
      " --> condition valid = YES\n"
      " --> blkcount        = 0\n\n"
      // PIDs 5 and 1 and both conditions (PID 1) are engine-side.
      "ENGINE blks:4 w/ cond blks:2, CHASSIS blks :1 w/ cond blks: 0\n\n"
      "MEASURE TELE not found \n\n"
      "MEASURE KQS not found \n\n";
  EXPECT_EQ(got, want);
}

}  // namespace
