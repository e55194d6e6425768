// CAN In/Out start-up: the data-set tables decoded, and the file path in stepped time (drive wait, no file, no task).
#include <cmath>
#include <fstream>
#include <limits>

#include "can_env.h"
#include "can_vkt.h"
#include "canout_conf.h"
#include "clock.h"
#include "fs.h"
#include "meas_man.h"
#include "seram_layout.h"
#include "task.h"

using namespace cantest;

namespace {
// GoogleTest takes ownership of the CanUnit object, so nothing here may delete it. The variable
// exists so that the registration runs during static initialisation, before any test starts.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

class CanVkt : public ::testing::Test {
protected:
  void SetUp() override {
    can_up();
    meas_man_virtChan_registered();  // so the state answer waits for CAN In/Out alone
  }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before can_vkt_ini() can look for the file. An earlier CAN.xml is overwritten.
  static void write_file(const std::string& text) { std::ofstream(kernel_unit_dir() + "/cfg/CAN.xml") << text; }
};

TEST_F(CanVkt, StoredDefaultUsesTheEmptyDataSetAtOnce) {
  EXPECT_EQ(CfgMat_CanVersion, -1);
  EXPECT_EQ(CfgMat_CanIn_Mb_CanIntf[0], 255);
  EXPECT_EQ(CfgMat_CanOut_Ch_MsgInd[399], 0xFFFF);
  // A readable file with mailbox 0 on interface 0 is put in place on purpose: if version -1 led to
  // the file, CanInMailBoxConf[0].intf would become 0 instead of staying free.
  write_file("<Can><CanIn><CanMb idx=\"0\" intf=\"0\" canId=\"1\" fdf=\"false\"/></CanIn></Can>");
  EXPECT_FALSE(meas_man_state_ready());
  can_vkt_ini();
  EXPECT_TRUE(meas_man_state_ready());
  EXPECT_EQ(log_count("CanIn_Init: empty configuration"), 1);
  EXPECT_EQ(log_count("starting task for XML"), 0);
  EXPECT_EQ(CanInMailBoxConf[0].intf, CAN_INTF_FREE) << "the file is not read";
  EXPECT_EQ(CanOutMailBoxConf[0].intf, CAN_INTF_FREE);
  EXPECT_EQ(CanOutSignalConf[0].mailbox, CANOUT_MAILBOX_FREE);
}

// The data set's words as the tables take them.
TEST_F(CanVkt, DataSetWordsDecoded) {
  CfgMat_CanIn_Mb_CanIntf[2] = 1;
  CfgMat_CanIn_Mb_CanID[2] = 0x80000123;
  // The first two members are the raw words written to the data set; the others are the fields
  // expected from them after can_vkt_ini().
  struct In {
    uint16_t format, pos;
    uint8_t length, value_format, big;
    uint16_t start;
  };
  // The rows fix the format word's layout: bits 0 to 5 are the length, 0x40 is signed, 0x80 float
  // and 0x100 big-endian. So 0x01E0 is 0x100 + 0x80 + 0x40 + 32. The start bit is the low six bits
  // of the position word: 0x00C3 gives 3.
  const In in[] = {
      {0x0010, 0x0007, 16, CANIN_UNSIGNED, 0, 7},
      {0x0048, 0x00C3, 8, CANIN_SIGNED, 0, 3},     // start bits above 5 are not the start bit's
      {0x01E0, 0x0000, 32, CANIN_FLOAT, 1, 0},     // float wins over signed
      {0x013F, 0x003F, 63, CANIN_UNSIGNED, 1, 63},
  };
  for (int i = 0; i < 4; i++) {
    CfgMat_CanIn_Ch_MsgInd[10 + i] = 2;
    CfgMat_CanIn_Ch_data_format[10 + i] = in[i].format;
    CfgMat_CanIn_Ch_data_pos[10 + i] = in[i].pos;
  }
  CfgMat_CanIn_Ch_RZ_type[11] = 2;
  CfgMat_CanIn_Ch_RZ_value[11] = 9;
  // Only entry 12 gets a time-out. Entry 10 keeps the stored default, which must decode to
  // CANIN_NO_TIMEOUT rather than to a time-out of some length.
  CfgMat_CanIn_Ch_timeout_ms[12] = 100;
  CfgMat_CanIn_Ch_timeout_value[12] = 0xDEAD;

  CanOut_rate_limit[1] = 0.25f;
  CanOut_startdelay[1] = 300;
  CfgMat_CanOut_Mb_CanIntf[5] = 0;
  CfgMat_CanOut_Mb_CanID[5] = 0x7FF;
  CfgMat_CanOut_Mb_CanDlc[5] = 15;
  CfgMat_CanOut_Mb_Event[5] = -1;
  CfgMat_CanOut_Mb_Event_edge[5] = 1;
  CfgMat_CanOut_Mb_Event_address[5] = 0x03041204;
  CfgMat_CanOut_Mb_Event_mask[5] = 0x10;
  CfgMat_CanOut_Mb_Event_data_type[5] = 1;
  // Coefficients are floats in the data set and int32_t in the table. 2.9 and -2.9 lose their
  // fraction towards zero, 3e9 and -3e9 lie outside the range and stop at its ends, and NaN and
  // 0.5 become 0.
  const float q[] = {2.9f, -2.9f, 3e9f, -3e9f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  const int32_t coef[] = {2, -2, INT32_MAX, INT32_MIN, 0, 0};
  float* const quant[] = {CfgMat_CanOut_Mb_Event_quant_a, CfgMat_CanOut_Mb_Event_quant_b, CfgMat_CanOut_Mb_Event_quant_c,
                          CfgMat_CanOut_Mb_Event_quant_d, CfgMat_CanOut_Mb_Event_quant_e, CfgMat_CanOut_Mb_Event_quant_f};
  for (int c = 0; c < 6; c++) quant[c][5] = q[c];
  // The data set holds counter limits and checksum settings per mailbox, while the decoded table
  // holds them per signal. They are therefore looked for further down in entries 25 and 26, the
  // counter and the checksum of mailbox 5.
  CfgMat_CanOut_Mb_CounterStart[5] = 2;
  CfgMat_CanOut_Mb_CounterEnd[5] = 9;
  CfgMat_CanOut_Mb_ChksumType[5] = 21;
  CfgMat_CanOut_Mb_ChksumMask[5] = 0x7F;
  struct Out {
    uint8_t rz;
    uint32_t address, mask;
    uint8_t kind;
    uint32_t constant;
  };
  // The kind follows from the RZ type and from whether an address is given. Type 0 is a signal
  // with an address and a constant without one, and type 2 splits the same way into its
  // multiplexed forms. Type 5 is a constant even with an address. The mask becomes the constant
  // only for constants: the first row's 0xFF00 must leave it 0.
  const Out out[] = {
      {0, 0x02040010, 0xFF00, CANOUT_SIGNAL, 0},
      {0, 0, 0x1234, CANOUT_CONSTANT, 0x1234},  // no channel: its mask entry is sent
      {2, 0, 0x55, CANOUT_MUX_CONSTANT, 0x55},
      {2, 0x40014, 0x1, CANOUT_MUX_SIGNAL, 0},
      {5, 0x40014, 0x77, CANOUT_CONSTANT, 0x77},
      {3, 0, 0, CANOUT_COUNTER, 0},
      {4, 0, 0, CANOUT_CHECKSUM, 0},
  };
  // Row i goes to entry 20 + i, and the checks below rely on this order: 23 is the multiplexed
  // signal, 25 the counter and 26 the checksum. A row inserted in between would shift them.
  for (int i = 0; i < 7; i++) {
    CfgMat_CanOut_Ch_MsgInd[20 + i] = 5;
    CfgMat_CanOut_Ch_RZ_type[20 + i] = out[i].rz;
    CfgMat_CanOut_Ch_address[20 + i] = out[i].address;
    CfgMat_CanOut_Ch_mask[20 + i] = out[i].mask;
  }
  CfgMat_CanOut_Ch_data_format[20] = 0x0150;
  CfgMat_CanOut_Ch_data_pos[20] = 0x0ABC;  // start 0x3C, right shift 0x2A
  CfgMat_CanOut_Ch_fact[20] = 0.25f;
  CfgMat_CanOut_Ch_offs[20] = -1.0f;
  CfgMat_CanOut_Ch_data_type[20] = CHAN_VT_SINT16;
  CfgMat_CanOut_Ch_RZ_value[23] = 4;

  can_vkt_ini();
  EXPECT_TRUE(meas_man_state_ready());

  EXPECT_EQ(CanInMailBoxConf[2].intf, 1);
  EXPECT_EQ(CanInMailBoxConf[2].can_id, 0x80000123u);
  EXPECT_EQ(CanInMailBoxConf[2].fdf, 0);
  for (int i = 0; i < 4; i++) {
    const CanInSignalConf_t& s = CanInSignalConf[10 + i];
    EXPECT_EQ(s.mailbox, 2) << i;
    EXPECT_EQ(s.length, in[i].length) << i;
    EXPECT_EQ(s.format, in[i].value_format) << i;
    EXPECT_EQ(s.byte_order, in[i].big) << i;
    EXPECT_EQ(s.start_bit, in[i].start) << i;
  }
  EXPECT_EQ(CanInSignalConf[11].rc_type, CANIN_MULTIPLEXED);
  EXPECT_EQ(CanInSignalConf[11].row_value, 9u);
  EXPECT_EQ(CanInSignalConf[10].timeout_ms, CANIN_NO_TIMEOUT);
  EXPECT_EQ(CanInSignalConf[12].timeout_ms, 100);
  EXPECT_EQ(CanInSignalConf[12].substitute, 0xDEADu);

  EXPECT_EQ(CanOutIntfConf[1].rate_limit, 0.25f);
  EXPECT_EQ(CanOutIntfConf[1].start_delay, 300);
  const CanOutMailBoxConf_t& m = CanOutMailBoxConf[5];
  EXPECT_EQ(m.intf, 0);
  EXPECT_EQ(m.can_id, 0x7FFu);
  EXPECT_EQ(m.dlc, 15);
  // The length is derived from the DLC by the CAN FD coding, in which 15 stands for 64 bytes.
  EXPECT_EQ(m.length, 64);
  EXPECT_EQ(m.fdf, 0);
  EXPECT_EQ(m.brs, 0);
  EXPECT_EQ(m.raster, -1);
  EXPECT_EQ(m.edge, 1);
  EXPECT_EQ(m.ev_address, 0x03041204u);
  EXPECT_EQ(m.ev_mask, 0x10u);
  EXPECT_EQ(m.ev_type, 1);
  for (int c = 0; c < 6; c++) EXPECT_EQ(m.ev_coef[c], coef[c]) << "coefficient " << c;
  for (int i = 0; i < 7; i++) {
    const CanOutSignalConf_t& s = CanOutSignalConf[20 + i];
    EXPECT_EQ(s.mailbox, 5) << i;
    EXPECT_EQ(s.kind, out[i].kind) << i;
    EXPECT_EQ(s.constant, out[i].constant) << i;
  }
  const CanOutSignalConf_t& s = CanOutSignalConf[20];
  EXPECT_EQ(s.length, 16);
  EXPECT_EQ(s.is_signed, 1);
  EXPECT_EQ(s.is_float, 0);
  EXPECT_EQ(s.byte_order, 1);
  EXPECT_EQ(s.start_bit, 0x3C);
  EXPECT_EQ(s.right_shift, 0x2A);
  EXPECT_EQ(s.factor, 0.25f);
  EXPECT_EQ(s.offset, -1.0f);
  EXPECT_EQ(s.data_type, CHAN_VT_SINT16);
  EXPECT_EQ(CanOutSignalConf[23].row_value, 4u);
  EXPECT_EQ(CanOutSignalConf[25].counter_start, 2u);
  EXPECT_EQ(CanOutSignalConf[25].counter_end, 9u);
  EXPECT_EQ(CanOutSignalConf[26].chksum_type, 21);
  EXPECT_EQ(CanOutSignalConf[26].chksum_mask, 0x7Full);
  EXPECT_EQ(CanOutSignalConf[20].chksum_type, 0) << "only the checksum signal takes the message's checksum";
  EXPECT_EQ(CanOutMailBoxConf[6].intf, 255);
}

// Converting a float outside the range of int32_t is undefined in C++, so the limits must be
// handled before the cast. 2147483520 is the largest float below 2^31 and passes unchanged; the
// next float, 2^31 itself, already saturates. -2^31 equals INT32_MIN exactly.
TEST(CanCoefficient, TruncatedSaturatedNaNZero) {
  struct Case {
    float in;
    int32_t out;
  };
  const Case cases[] = {{0.0f, 0},         {-0.99f, 0},        {7.99f, 7},        {-7.99f, -7},
                        {2147483520.0f, 2147483520}, {2147483648.0f, INT32_MAX}, {-2147483648.0f, INT32_MIN},
                        {std::numeric_limits<float>::infinity(), INT32_MAX},
                        {-std::numeric_limits<float>::infinity(), INT32_MIN},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(can_cfg_coefficient(c.in), c.out) << c.in;
}

// ---- the file path ----------------------------------------------------------------------------
constexpr const char* GOOD =
    "<Can><CanIn><CanMb idx=\"0\" intf=\"0\" canId=\"100\" fdf=\"false\"/>"
    "<CanSignal chIdx=\"0\" msgIdx=\"0\" sBit=\"0\" len=\"8\" bigEndian=\"false\" outType=\"UINT8\" RCType=\"SIG\"/>"
    "</CanIn><CanOut/><CanOut/></Can>";

// Version 5 in place of the stored -1 makes can_vkt_ini() start a task that loads the file. What
// the task does shows only once the test steps the clock.
class CanVktFile : public CanVkt {
protected:
  void SetUp() override {
    CanVkt::SetUp();
    CfgMat_CanVersion = 5;
  }
  // Steps until ms milliseconds have passed since the test began stepping.
  void step_to(int ms) {
    // The clock takes a difference while the tests name absolute times: after step_to(2990),
    // step_to(3010) advances 20 ms. Times passed within one test must therefore not go down.
    ASSERT_EQ(plat_clock_step(ms - now_), 0);
    now_ = ms;
  }
  int now_ = 0;
};

// The loader checks for the drive every half second; given at the 7th check it reads the file then.
TEST_F(CanVktFile, DriveGivenAtTheSeventhCheck) {
  ASSERT_EQ(fs_set_drive_present("cfg:", false), 0);
  write_file(GOOD);
  can_vkt_ini();
  EXPECT_EQ(log_count("can_vkt_ini(): starting task for XML"), 1);
  step_to(2990);  // six checks have failed
  EXPECT_FALSE(meas_man_state_ready()) << "nobody answers the state request while the loader waits";
  ASSERT_EQ(fs_set_drive_present("cfg:", true), 0);
  // With checks at 0, 500 and so on up to 2500 ms, the seventh falls at 3000 ms, which this step
  // from 2990 to 3010 crosses.
  step_to(3010);
  EXPECT_TRUE(meas_man_state_ready());
  // The second CanOut ends the parse; the input read before it is started all the same.
  EXPECT_EQ(log_count("XmlCanIOParse(): xml config parse error: XmlCanIOParse(): <CanOut> found twice"), 1);
  EXPECT_EQ(log_count("CanIn_Init: CanIn successfully started (1 messages)"), 1);
  EXPECT_EQ(log_count("no drive found"), 0);
  // The file's canId "100" is hexadecimal, so the frame carries 0x100. canPoll_1ms() then delivers
  // it and its first byte lands in the slot of signal 0.
  ASSERT_EQ(kernel_can_inject(0, frame(0x100, {0x42})), 0);
  canPoll_1ms();
  EXPECT_EQ(memory_canin[0], 0x42u);
}

TEST_F(CanVktFile, NoDriveAfterTwentyChecks) {
  ASSERT_EQ(fs_set_drive_present("cfg:", false), 0);
  write_file(GOOD);
  can_vkt_ini();
  step_to(9990);
  EXPECT_FALSE(meas_man_state_ready());
  EXPECT_EQ(log_count("CanVkt_init(): no drive found, no CAN In/Out"), 0);
  // Twenty checks half a second apart use up 20 x 500 = 10000 ms, so the loader gives up between
  // 9990 and 10010. It must still report ready, or the state answer would wait forever.
  step_to(10010);
  EXPECT_EQ(log_count("CanVkt_init(): no drive found, no CAN In/Out"), 1);
  EXPECT_TRUE(meas_man_state_ready());
  EXPECT_EQ(log_count("CanIn_Init"), 0) << "nothing is started";
}

TEST_F(CanVktFile, NoFile) {
  can_vkt_ini();
  // Five milliseconds are enough because the wait for the drive ends at the first check; only the
  // file is missing.
  step_to(5);
  EXPECT_EQ(log_count("can configuration file 'cfg:/CAN.xml' not found"), 1);
  EXPECT_EQ(log_count("CanVkt_init(): cfg:/CAN.xml not found, no CAN In/Out"), 1);
  EXPECT_TRUE(meas_man_state_ready());
  EXPECT_EQ(log_count("CanIn_Init"), 0);
}

TEST_F(CanVktFile, RefusedTaskTellsTheServerAtOnce) {
  task_fail_create("canIOini");
  write_file(GOOD);
  can_vkt_ini();
  EXPECT_EQ(log_count("can_vkt_ini(): could not create task for XML"), 1);
  // No time has been stepped since can_vkt_ini(), so the function itself must have reported ready:
  // without a task nobody else would.
  EXPECT_TRUE(meas_man_state_ready());
  step_to(100);
  EXPECT_EQ(log_count("CanIn_Init"), 0);
}

}  // namespace
