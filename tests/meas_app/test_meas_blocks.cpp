// Block start and stop through the gateway's own tables: start answers, speeds, data routing, stop and the pidstate text.
#include <string>

#include "meas_app_fixture.h"
#include "meas_fifo_cond.h"
#include "meas_fifo_data.h"

namespace {

constexpr uint8_t LATENCIES[] = {0, 0, 0, 0};

TEST_F(MeasApp, StartAnswersAreCountedHealAndLightTheStatus) {
  ASSERT_EQ(meas_app_meascreate(0, make_config({{1, R10ms}, {2, R10ms}, {3, MEAS_RASTER_NONE}}, 0), 0), 1);
  Measurement_t& m = meas[0];
  meas_app_measstart();
  // Raster "Off" is never set up; the other two are, each once.
  EXPECT_EQ(m.lists_started, 2u);
  EXPECT_TRUE(m.blocks[0].state & MBLK_ST_LIST_SETUP);
  EXPECT_FALSE(m.blocks[2].state & MBLK_ST_LIST_SETUP);
  EXPECT_TRUE(meas_led_status & 0x400000);
  EXPECT_EQ(m.state & MEAS_STATE_STARTED, MEAS_STATE_STARTED);

  Mblk* a = &m.blocks[0];
  Mblk* b = &m.blocks[1];
  // Neither unit is on the network: the gateway answers both starts at once with an offline code.
  EXPECT_TRUE(a->state & MBLK_ST_OFFLINE);
  EXPECT_TRUE(b->state & MBLK_ST_OFFLINE);
  EXPECT_EQ(m.start_errors, 2u);
  EXPECT_FALSE(meas_led_status & 0x40000);
  // Offline codes (3, 8, 11) and refusals are exclusive and counted once per block.
  meas_app_gw_cbStart(7, nullptr, b);
  EXPECT_FALSE(b->state & MBLK_ST_OFFLINE);
  EXPECT_TRUE(b->state & MBLK_ST_START_REFUSED);
  meas_app_gw_cbStart(8, nullptr, b);
  EXPECT_TRUE(b->state & MBLK_ST_OFFLINE);
  EXPECT_EQ(m.start_errors, 2u);
  meas_app_gw_cbStart(0, LATENCIES, a);
  EXPECT_EQ(m.start_answers, 1u);
  EXPECT_EQ(m.start_errors, 1u);
  EXPECT_FALSE(meas_led_status & 0x40000) << "one list has not answered successfully";

  testing::internal::CaptureStdout();
  meas_app_print_errorPIDS();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-->pid 2 [0x2] rate 10ms is offline!\n\n");

  // The failed block heals: both run, each got its data FIFO, the light is set.
  meas_app_gw_cbStart(0, LATENCIES, b);
  EXPECT_EQ(m.start_errors, 0u);
  EXPECT_EQ(m.start_answers, 2u);
  EXPECT_TRUE(meas_led_status & 0x40000);
  EXPECT_EQ(a->data_fifo, 0);
  EXPECT_EQ(b->data_fifo, 1);
  EXPECT_EQ(meas_app_measlist[R10ms], b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(m.data_started, 2u);
  // A repeated answer changes nothing.
  meas_app_gw_cbStart(0, LATENCIES, a);
  EXPECT_EQ(m.start_answers, 2u);
  EXPECT_EQ(m.data_started, 2u);
  testing::internal::CaptureStdout();
  meas_app_print_errorPIDS();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no error found ! \n\n");

  // A data error of a running block raises the data time-out flag; a slot goes to the FIFO.
  datatimeout = 0;
  a->state &= static_cast<uint16_t>(~MBLK_ST_SPEED0);
  EXPECT_EQ(meas_app_gw_cbData(6, nullptr, a), 1);
  EXPECT_EQ(datatimeout.load(), 1);
  EXPECT_EQ(meas_app_gw_cbData(0, nullptr, nullptr), 1);

  // The normal stop holds the data blocks at speed 0 and leaves them to the drain.
  meas_app_measstop(1);
  EXPECT_EQ(meas_app_blkstopreq, 1);
  EXPECT_TRUE(m.state & MEAS_STATE_STOP_REQ);
  EXPECT_TRUE(a->state & MBLK_ST_SPEED0);
  // The drain stops them; the last one kills the lists and clears the light.
  EXPECT_EQ(meas_app_blockstop(a), 0xFFFFu);
  EXPECT_EQ(meas_app_blkstopreq, 1);
  EXPECT_EQ(meas_app_blockstop(b), 0xFFFFu);
  EXPECT_EQ(meas_app_blkstopreq, 0);
  EXPECT_EQ(meas_app_measlist[R10ms], nullptr);
  EXPECT_FALSE(meas_led_status & 0x400000);
  EXPECT_EQ(a->data_fifo, MBLK_NO_DATA_FIFO);
  EXPECT_EQ(fifo_data_depth(0), 0u) << "the FIFO was given back";
  // A block that never answered is not stopped twice.
  LogWatch log("<meas_app_blockstop> blockstop RETURNED!: m01 PID: 0x3, Type: DATA, BLK #3, Ch #1, Raster: Off");
  EXPECT_EQ(meas_app_blockstop(&m.blocks[2]), 0u);
  EXPECT_TRUE(log.seen());
}

// Without a pretrigger a start condition holds the data blocks at speed 0 until it is true;
// with one they run from the start.
TEST_F(MeasApp, FirstSpeedFollowsTheStartCondition) {
  struct Row {
    float pretrigger;
    bool held;
  };
  for (const Row& r : {Row{0.0f, true}, Row{2.0f, false}}) {
    ASSERT_EQ(meas_app_meascreate(0, make_config({{1, R10ms}}, 1, 0x1, r.pretrigger), 0), 1);
    Measurement_t& m = meas[0];
    meas_app_measstart();
    EXPECT_TRUE(m.condition_state & MEAS_COND_HELD);
    Mblk* data = &m.blocks[0];
    Mblk* cond = m.first_condition;
    EXPECT_EQ(cond->kind, MBLK_KIND_COND);
    EXPECT_EQ(meas_app_condlist[0], cond);
    EXPECT_EQ(cond->cond_state, 255) << "its unit is offline";
    // Every list has answered (the condition's with an error): the first speeds are set.
    meas_app_gw_cbStart(0, LATENCIES, data);
    EXPECT_TRUE(data->state & MBLK_ST_SPEED_INIT);
    EXPECT_EQ((data->state & MBLK_ST_SPEED0) != 0, r.held) << "pretrigger " << r.pretrigger;
    meas_app_gw_cbStart(0, LATENCIES, cond);
    EXPECT_EQ(cond->cond_state, 0);
    // The condition's slot lands in its buffer.
    const uint8_t slot[] = {0, 0, 0, 1, 7};
    EXPECT_EQ(meas_app_gw_cbData(0, slot, cond), 1);
    EXPECT_EQ(cond->cond_state, 1);
    EXPECT_EQ(cond->cond_buffer[4], 7);
    meas_app_measstop(0);
    EXPECT_EQ(meas_app_condlist[0], nullptr);
    (void)meas_app_blockstop(data);
    EXPECT_EQ(meas_app_blkstopreq, 0);
    meas_app_measdestroy();
  }
}

TEST_F(MeasApp, FifoCondSlotsReachTheirConditionFifo) {
  ASSERT_EQ(meas_app_meascreate(2, make_config({{1, R10ms, -1, 0, 1}}, 2, 0x2), 0), 1);
  Measurement_t& m = meas[2];
  meas_app_measstart();
  Mblk* gate = &m.first_condition[0];
  ASSERT_EQ(gate->kind, MBLK_KIND_FIFOCOND);
  meas_app_gw_cbStart(0, LATENCIES, gate);
  EXPECT_EQ(gate->cond_fifo_in_use, 62);
  EXPECT_EQ(meas_app_blkcondlist[2], gate);
  fifo_cond_set_curr_ts(20000);
  const uint8_t slot[] = {0, 0, 0x4E, 0x20, 1};  // timestamp 20000, true
  EXPECT_EQ(meas_app_gw_cbData(0, slot, gate), 1);
  EXPECT_GE(fifo_condition_check(62, 20000), 0);
  meas_app_measstop(0);
  EXPECT_EQ(meas_app_blkcondlist[2], nullptr);
  EXPECT_EQ(gate->cond_fifo_in_use, MBLK_NO_COND_FIFO);
  EXPECT_EQ(fifo_condition_release(62), MF_ERR_RELEASE) << "already given back";
}

TEST(MeasAppTexts, RasterAndGatewayErrorNames) {
  EXPECT_STREQ(convraster2ascii(0), "1ms");
  EXPECT_STREQ(convraster2ascii(9), "1s");
  EXPECT_STREQ(convraster2ascii(12), "SB-Lap");
  EXPECT_STREQ(convraster2ascii(19), "Off");
  EXPECT_STREQ(convraster2ascii(14), "R:0xE");
  EXPECT_STREQ(conv_gwerrors2ascii(0), "NO_ERROR");
  EXPECT_STREQ(conv_gwerrors2ascii(12), "MEASLIST");
  EXPECT_STREQ(conv_gwerrors2ascii(13), "Unknown #13");
  EXPECT_EQ(meas_app_getslotnum(0), 512);
  EXPECT_EQ(meas_app_getdatatimeout(9), 2u);
  EXPECT_EQ(meas_app_getslotnum(99), 2);
  EXPECT_EQ(buffer_request(0), nullptr);
}

}  // namespace
