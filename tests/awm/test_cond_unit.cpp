// Condition channels in the stepped unit: their records start with the data set, their inputs arrive through the gateway, bad records are logged.
#include "calc_env.h"

using namespace calctest;

namespace {
// Each test starts a unit whose records form channels 0, 1, 2 and so on in list order, writes the
// network cells those channels read, steps the platform clock and reads the result through the
// pointer that output() returned. A cell's value reaches its channel only while the clock is
// stepped, so a changed cell is followed by stepping or by run_until. Refusals show in two ways:
// as a line in the log, and as an output pointer equal to the address of error_toggle. The last
// test brings the unit up by hand, because the start itself has to fail there.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new gwtest::GwUnit);

// These type codes are the numbers that appear in the log texts, such as awm_0x0C_condeval_ini,
// and output() takes one to say which module the channel belongs to.
constexpr uint16_t CONDEVAL = 0x0C, CONDCOMB = 0x0D, GEAR = 0x0E, HYST = 0x0F;

// Builds the smallest comparison ladder: one delay word and one threshold word. The threshold is a
// raw word in the width of data_type, so a negative int16 is passed as its bit pattern: 0x0000FF9C
// is -100 for type 2.
vc_condeval_def_t above(uint32_t cell_index, uint32_t threshold, uint32_t on_delay, uint16_t data_type = 2) {
  vc_condeval_def_t d;
  d.a = src(cell_index, data_type);
  d.mode = 1;
  d.op = 4;  // >
  d.count = 2;
  d.words[0] = on_delay;
  d.words[1] = threshold;
  return d;
}

TEST(CondUnit, EveryConditionTypeComputesFromItsNetworkInputs) {
  vc_condcomb_def_t comb;
  comb.addr[0] = cell(1);           // float
  comb.addr[1] = cell(2);           // a data type no source has: never delivers
  comb.data_type[1] = 9;
  vc_gearlookup_def_t gear;
  gear.src = src(1);
  gear.keys[0] = 3.0f;
  gear.results[0] = 33;
  gear.default_result = 5;
  gear.count = 1;
  vc_hysteresis_def_t hyst;
  hyst.src = src(1);
  hyst.on_threshold = 2.5f;
  hyst.off_threshold = 1.0f;
  hyst.out_type = 2;  // int16, raw = 10 × level
  // The truth levels pass through this factor before they become int16: 12.34 gives 123.4, read as
  // 123, and -4.0 gives -40.
  hyst.out_conv[1] = 10;
  hyst.level1 = 12.34f;
  hyst.level0 = -4.0f;
  start_unit({vc_condeval_record(above(0, 0x0000FF9C, 50)), vc_condcomb_record(comb), vc_gearlookup_record(gear),
              vc_hysteresis_record(hyst)});
  EXPECT_EQ(1, logged("awm_man_setup_gw_meas: unknown data type 9"));
  // The first value stays below the threshold of -100. Had the threshold been taken as the
  // unsigned 65436, -99 further down could not switch the output on.
  set_cell<int16_t>(0, -120);
  set_cell<float>(1, 0.0f);
  const void* eval = output(0, 1, CONDEVAL);
  const void* combined = output(1, 1, CONDCOMB);
  const void* looked_up = output(2, 1, GEAR, R1ms);
  const void* level = output(3, 0, HYST);
  const void* truth = output(3, 1, HYST);
  ASSERT_NE(looked_up, nullptr);
  EXPECT_EQ(5, read_as<uint8_t>(looked_up)) << "the default before the first value";
  EXPECT_EQ(-40, read_as<int16_t>(level));
  EXPECT_EQ(0, read_as<uint8_t>(truth));
  // 300 ms is well past the 50 ms on-delay, so a 0 here comes from the comparison and not from a
  // delay still running.
  for (int i = 0; i < 300; i++) ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(0, read_as<uint8_t>(eval)) << "-120 is not above -100";
  EXPECT_EQ(0, read_as<uint8_t>(combined));
  set_cell<int16_t>(0, -99);
  ASSERT_TRUE(run_until([&] { return read_as<uint8_t>(eval) == 1; }));
  set_cell<float>(1, 3.0f);
  ASSERT_TRUE(run_until([&] { return read_as<uint8_t>(combined) == 1; })) << "follows its one delivering source";
  ASSERT_TRUE(run_until([&] { return read_as<uint8_t>(looked_up) == 33; }));
  ASSERT_TRUE(run_until([&] { return read_as<int16_t>(level) == 123; }));
  EXPECT_EQ(1, read_as<uint8_t>(truth));
  // -0.5 is under the off threshold of 1.0, misses the gear key 3.0 and does not count as true for
  // the combination, so one cell returns three channels to their resting values.
  set_cell<float>(1, -0.5f);
  ASSERT_TRUE(run_until([&] { return read_as<int16_t>(level) == -40; }));
  EXPECT_EQ(0, read_as<uint8_t>(combined));
  EXPECT_EQ(5, read_as<uint8_t>(looked_up));
  EXPECT_EQ(0u, read_as<uint32_t>(output(0, 2, CONDEVAL)));
}

// An on-delay of 50 ms over a 10 ms input: the output rises on the sixth pass that sees the value.
TEST(CondUnit, TheOnDelayCountsTenMillisecondPasses) {
  start_unit({vc_condeval_record(above(0, 100, 50, 4))});
  set_cell<int32_t>(0, 7);
  const void* eval = output(0, 1, CONDEVAL);
  // Lets the 7 arrive and settle, so that the time measured below starts from an output that is
  // steadily 0.
  for (int i = 0; i < 300; i++) ASSERT_EQ(plat_clock_step(1), 0);
  set_cell<int32_t>(0, 101);
  int rose = -1;
  // The loop ends at the first millisecond with a 1. If none comes within 400 ms, rose stays -1
  // and the assertion after the loop stops the test.
  for (int ms = 1; ms <= 400 && rose < 0; ms++) {
    ASSERT_EQ(plat_clock_step(1), 0);
    if (read_as<uint8_t>(eval) == 1) rose = ms;
  }
  ASSERT_GE(rose, 0);
  // The value reaches the slot within one or two raster periods; from then five more passes.
  EXPECT_GE(rose, 50);
  // Up to two periods of 10 ms for the arrival and five passes of 10 ms make 70 ms; one more
  // period is allowed as slack.
  EXPECT_LE(rose, 80);
}

// Each copy inherits mode 2 and 200 words from the first record and then changes one thing. The
// fourth starts afresh from above(), so its operator 9 is the only value out of range. In mode 2
// two words hold no threshold yet, while in mode 1 the second word is one.
TEST(CondUnit, BadRecordsAreLoggedWhereTheyAreRefusedAndComputeNothingOutsideThem) {
  vc_condeval_def_t big = above(0, 0, 0);
  big.mode = 2;
  big.count = 200;
  vc_condeval_def_t small = big;
  small.count = 2;
  vc_condeval_def_t bad_mode = big;
  bad_mode.mode = 4;
  vc_condeval_def_t bad_op = above(0, 0, 0);
  bad_op.op = 9;
  start_unit({vc_condeval_record(big), vc_condeval_record(small), vc_condeval_record(bad_mode),
              vc_condeval_record(bad_op)});
  EXPECT_EQ(1, logged("awm_0x0C_condeval_ini: VC 0 ladder of 200 parameter words, only the 8 there are used"));
  EXPECT_EQ(1, logged("awm_0x0C_condeval_ini: VC 1 ladder of 2 parameter words has no threshold, output stays 0"));
  EXPECT_EQ(1, logged("awm_0x0C_condeval_ini: VC 2 unknown mode 4, output stays 0"));
  set_cell<int16_t>(0, 1000);
  for (int i = 0; i < 300; i++) ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_EQ(1, read_as<uint8_t>(output(0, 1, CONDEVAL))) << "1000 above all of its thresholds of 0";
  for (uint32_t ch : {1u, 2u, 3u}) EXPECT_EQ(0, read_as<uint8_t>(output(ch, 1, CONDEVAL))) << "VC " << ch;
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, 3, CONDEVAL));
  // The address in the log is 0x7C0000 plus 256 times the channel plus the subchannel, so
  // 0x007C0003 is channel 0, subchannel 3.
  EXPECT_EQ(1, logged("awm_0x0C_condeval_setupmeas: invalid subchannel measurement request (0x007C0003)"));
}

// The records keep their default values, since a subchannel is refused by its number whatever the
// record holds. The combination refuses 0, the other two refuse 2.
TEST(CondUnit, InvalidSubchannelsOfTheOtherTypesReadTheErrorToggle) {
  start_unit({vc_condcomb_record({}), vc_gearlookup_record({}), vc_hysteresis_record({})});
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(0, 0, CONDCOMB));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(1, 2, GEAR));
  EXPECT_EQ(static_cast<const void*>(&error_toggle), output(2, 2, HYST));
  EXPECT_EQ(1, logged("awm_0x0D_condcomb_setupmeas: invalid subchannel measurement request"));
  EXPECT_EQ(1, logged("awm_0x0E_gearlookup_setupmeas: invalid subchannel measurement request"));
  EXPECT_EQ(1, logged("awm_0x0F_hysteresis_setupmeas: invalid subchannel measurement request"));
}

TEST(CondUnit, ARecordOfAnotherLengthStopsTheStart) {
  vc_record_spec_t r = vc_condeval_record({});
  r.bytes.resize(150);
  // Bytes 2 and 3 hold the length, low byte first. Together with the footer tag put into the new
  // last two bytes this makes a well-formed record of 150 bytes, so the refusal comes from the
  // comparison with the 152 bytes the type requires.
  r.bytes[2] = 150;
  r.bytes[148] = 0x42;
  r.bytes[149] = 0x45;
  gwtest::own_road_ini();
  ASSERT_TRUE(set_records({r}));
  start_tasks();
  EXPECT_EQ(awm_man_ini(), 0);
  EXPECT_EQ(1, logged("awm_man_ini: type C - invalid dataset len 152 != 150"));
}
}  // namespace
