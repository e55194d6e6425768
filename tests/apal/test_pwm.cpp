// PWM outputs and their diagnosis on the simulated core and switch: tick counts against a float32 model, write order,
// the merge rule, the switch's start-up check and failures, the published fault bits.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "apal.h"
#include "axispi_model.h"
#include "board_fixture.h"
#include "mpwm.h"
#include "mpwm_model.h"
#include "pwmdiag.h"
#include "../timebase/oracle.h"
#include "seram_layout.h"
#include "spi.h"
#include "tle6232.h"
#include "tle6232_model.h"

namespace {

// Drives the PWM outputs and the switch diagnosis through the driver calls while models record
// registers, SPI transfers and write order. SetUp resets the three models, attaches the switch
// model and then starts SPI, outputs and switch in turn, so a test on this fixture begins with
// initialised outputs. Tests set an output or inject a switch code, then read back counts, logged
// writes, messages or published fault bits. Fault bits live on between diagnosis calls, so the
// order of calls within a diagnosis test matters. TearDown compares the count of write-order
// faults with the one taken after start-up.
class Pwm : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    mpwm_model_reset();
    tle6232_model_reset();
    axispi_model_reset();
    tle6232_model_attach();
    ASSERT_TRUE(spi_IOInit());
    ASSERT_TRUE(PwmOut_Init());
    ASSERT_TRUE(tle6232_init());
    // These flags are global and the merge rule can carry an old fault forward, so a bit left by
    // one test would appear in the next test's diagnosis.
    for (auto& f : pwm_LS_diagFlags) f = 0;
    order_faults_ = mpwm_model_order_faults();
    remark();
  }
  void TearDown() override {
    EXPECT_EQ(mpwm_model_order_faults(), order_faults_) << "a write left a high time above its period";
    tle6232_model_reset();
    BoardTest::TearDown();
  }
  static std::vector<MpwmWrite> writes_since(uint64_t mark) {
    // Sized to the full log depth so the model has room to copy, then cut to the count it returns.
    std::vector<MpwmWrite> w(MPWM_MODEL_LOG_DEPTH);
    w.resize(static_cast<size_t>(mpwm_model_writes_since(mark, w.data(), MPWM_MODEL_LOG_DEPTH)));
    return w;
  }
  uint64_t order_faults_ = 0;
};

// The formulas of the outputs, written again in NumPy single precision.
constexpr const char* PWM_MODEL = R"(
import numpy as np
f32 = np.float32
def ticks(duty, freq):
    f = np.abs(f32(freq)); d = f32(duty)
    if np.isnan(f):
        f = f32(50e6 / 17); d = f32(0)
    elif f < f32(50e6 / 2**24): f = f32(50e6 / 2**24)
    elif f > f32(50e6 / 17): f = f32(50e6 / 17)
    d = f32(0) if np.isnan(d) else min(max(d, f32(0)), f32(100))
    m = f32(1) - d / f32(100)
    t = f32(50e6) / f
    return int(np.floor(t * m)), int(np.floor(t))
for line in CASES.split(';'):
    d, f = (float(x) for x in line.split())
    h, p = ticks(d, f)
    print(h, p)
)";

// The model takes t = 50e6 / f and rounds down both t and t * (1 - duty / 100), after limiting
// frequency and duty. 25 % at 1000 Hz gives t = 50000 and 37500 high ticks. Counts must match
// exactly, so the driver's single-precision steps matter.
TEST_F(Pwm, SetGivesTheTickCountsOfTheFloat32ModelWithoutAWriteOrderFault) {
  // Several cases sit on the limits. 2.9802322f is exactly 50e6 / 2^24 and 2.9802325f the next
  // float above. 2941176.5f is 50e6 / 17 as a float: dividing 50e6 by it gives 17 in single
  // precision, but 16.9999998 in double precision, which would round down to 16.
  std::vector<std::pair<float, float>> cases = {
      {25.0f, 1000.0f}, {0.0f, 1000.0f}, {100.0f, 1000.0f}, {50.0f, 1.0f},       {50.0f, 1e7f},
      {25.0f, -1000.0f}, {150.0f, 200.0f}, {-5.0f, 200.0f},  {NAN, 200.0f},      {30.0f, NAN},
      {33.3f, 2.9802325f}, {33.3f, 2.9802322f}, {66.6f, 2941176.5f}, {12.5f, 333.3f}, {99.99f, 17.0f}, {0.01f, 123456.7f},
  };
  uint32_t seed = 12345;
  for (int i = 0; i < 40; i++) { // and a spread of ordinary settings
    // The fixed seed makes the spread repeatable. Shifting right by 8 drops the low bits, which
    // repeat quickly in a generator of this kind.
    seed = seed * 1103515245u + 12345u;
    float d = static_cast<float>((seed >> 8) % 10001) / 100.0f;
    seed = seed * 1103515245u + 12345u;
    float f = std::pow(10.0f, static_cast<float>((seed >> 8) % 6001) / 1000.0f); // 1 Hz .. 1 MHz
    cases.push_back({d, f});
  }
  std::ostringstream list;
  for (size_t i = 0; i < cases.size(); i++) {
    char item[64];
    // Nine significant digits bring a float back unchanged, so both sides start from the same
    // input; NAN prints as nan, which Python's float() accepts.
    snprintf(item, sizeof item, "%s%.9g %.9g", i ? ";" : "", cases[i].first, cases[i].second);
    list << item;
  }
  std::vector<std::string> want = python_lines("CASES = '" + list.str() + "'\n" + PWM_MODEL);
  ASSERT_EQ(want.size(), cases.size()) << "the NumPy model did not run";
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(testing::Message() << "duty " << cases[i].first << " frequency " << cases[i].second);
    // Rotating over the outputs makes each one jump between unrelated periods, both up and down,
    // which gives the check in TearDown real changes of write order to judge.
    const uint32_t output = static_cast<uint32_t>(i % PWM_LS_OUTPUTS);
    PwmOut_Set(output, cases[i].first, cases[i].second);
    MpwmChannel c = mpwm_model_channel(static_cast<int>(output));
    unsigned high = 0, period = 0;
    ASSERT_EQ(sscanf(want[i].c_str(), "%u %u", &high, &period), 2) << want[i];
    EXPECT_EQ(c.high, high);
    EXPECT_EQ(c.period, period);
  }
}

TEST_F(Pwm, TheSettingsTheOutputsAreKnownBy) {
  struct Case {
    float duty, freq;
    uint32_t high, period;
  };
  const Case cases[] = {
      {25.0f, 1000.0f, 37500, 50000},     // the duty is the low share of a low-side output
      {0.0f, 1000.0f, 50000, 50000},      {100.0f, 1000.0f, 0, 50000},
      {50.0f, 1.0f, 8388608, 16777216},   // raised to the slowest the core counts
      {0.0f, 10e6f, 17, 17},              // lowered to the fastest
      {25.0f, -1000.0f, 37500, 50000},    {NAN, 1000.0f, 50000, 50000},
      {50.0f, NAN, 17, 17},               // no frequency: the fastest, off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "duty " << c.duty << " frequency " << c.freq);
    PwmOut_Set(1, c.duty, c.freq);
    EXPECT_EQ(mpwm_model_channel(1).high, c.high);
    EXPECT_EQ(mpwm_model_channel(1).period, c.period);
  }
}

TEST_F(Pwm, APeriodThatGrowsPastTheHighTimeIsWrittenFirst) {
  PwmOut_Set(2, 100.0f, 1000.0f); // high 0, period 50000
  uint64_t mark = mpwm_model_write_mark();
  PwmOut_Set(2, 0.0f, 10.0f); // high 5 000 000 above the period held: period first
  PwmOut_Set(2, 50.0f, 1000.0f); // high 25 000 below it: high first
  std::vector<MpwmWrite> w = writes_since(mark);
  ASSERT_EQ(w.size(), 4u);
  // Duty 0 at 10 Hz makes high and period both 5000000. With 50000 still in the period register,
  // writing high first would leave it above the period until the second write.
  EXPECT_TRUE(w[0].reg == MpwmReg::Period && w[0].value == 5000000u && w[0].channel == 2);
  EXPECT_TRUE(w[1].reg == MpwmReg::High && w[1].value == 5000000u);
  // On the way back the high register holds 5000000, so a period of 50000 written first would fall
  // below it.
  EXPECT_TRUE(w[2].reg == MpwmReg::High && w[2].value == 25000u);
  EXPECT_TRUE(w[3].reg == MpwmReg::Period && w[3].value == 50000u);
  EXPECT_EQ(mpwm_period_memory(2), 50000u);
}

TEST_F(Pwm, StartUpChecksTheCoreAndSetsEveryOutputOffAt1000HzBeforeEnabling) {
  // Brings back the 16-tick reset periods that the start-up in SetUp had replaced, so the write
  // order from a cold core can be seen.
  mpwm_model_reset();
  uint64_t mark = mpwm_model_write_mark();
  ASSERT_TRUE(PwmOut_Init());
  std::vector<MpwmWrite> w = writes_since(mark);
  ASSERT_EQ(w.size(), 2 * PWM_LS_OUTPUTS);
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) {
    EXPECT_EQ(mpwm_model_channel(static_cast<int>(k)).high, 50000u);
    EXPECT_EQ(mpwm_model_channel(static_cast<int>(k)).period, 50000u);
    EXPECT_TRUE(w[2 * k].reg == MpwmReg::Period) << "the reset period of 16 ticks is below the new high time";
  }
  EXPECT_EQ(mpwm_model_control() & 1u, 1u);
  // Counted from the remark() in SetUp, so only this start-up is listed. The last write to the
  // offset leaves bit 0 set, and the 0 expected just before it is the disable.
  std::vector<FpgaAccess> writes;
  for (const FpgaAccess& a : core_accesses(mark_, FpgaCore::Pwm))
    if (a.write && a.offset == 0x008) writes.push_back(a);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2].value, 0u) << "disabled before the outputs are set";

  int before = log_count("mpwm_Init: Wrong MPWM module");
  mpwm_model_set_version(0x10200000);
  EXPECT_FALSE(PwmOut_Init());
  EXPECT_EQ(log_count("mpwm_Init: Wrong MPWM module"), before + 1);
  EXPECT_GE(log_count("mpwm_Init(): Init failed"), 1);
  mpwm_model_reset();
}

// Two channel limits apply: the core's calls accept 5 and refuse 64, while the output and
// diagnosis calls already refuse 4. Diagnosis times are limited instead of refused: 1.0 ends at
// 0xFFFF, a negative time or NAN at 0, and the call still returns true.
TEST_F(Pwm, DiagnosisTimesAndRefusals) {
  pwmdiag_ini();
  for (int k = 0; k < 4; k++) EXPECT_EQ(mpwm_model_channel(k).tdiag, 12000u);
  EXPECT_TRUE(mpwm_PwmOutSetTdiag(5, 1.0f));
  EXPECT_EQ(mpwm_model_channel(5).tdiag, 0xFFFFu);
  EXPECT_TRUE(mpwm_PwmOutSetTdiag(5, -1.0f));
  EXPECT_EQ(mpwm_model_channel(5).tdiag, 0u);
  EXPECT_TRUE(mpwm_PwmOutSetTdiag(5, NAN));
  EXPECT_EQ(mpwm_model_channel(5).tdiag, 0u);
  EXPECT_FALSE(mpwm_PwmOutSetTdiag(64, 0.001f));

  int set_before = log_count("PwmOut_Set(): Invalid Low-Side channel value: 4 (>= 4)!");
  int diag_before = log_count("PWM_OUT channel no 4 doesn't exist on this target!");
  int write_before = log_count("mpwm_WritePwmChannelAtomic(): Invalid channel value for ipcore 0: 64 (>= 64)!");
  uint64_t mark = mpwm_model_write_mark();
  PwmOut_Set(4, 50.0f, 100.0f);
  mpwm_WritePwmChannel(0, 64, 1, 2);
  EXPECT_TRUE(writes_since(mark).empty());
  pwm_LS_diagFlags[3] = 0x3C;
  // Starting from 9 shows that the results are written even for a refused channel, which gets four
  // zeros.
  uint8_t scb = 9, scg = 9, ol = 9, ot = 9;
  pwmdiag_LS_getDiag(4, &scb, &scg, &ol, &ot);
  EXPECT_EQ(scb + scg + ol + ot, 0);
  pwmdiag_LS_getDiag(3, &scb, &scg, &ol, &ot);
  EXPECT_EQ(scb + scg + ol + ot, 4);
  EXPECT_EQ(log_count("PwmOut_Set(): Invalid Low-Side channel value: 4 (>= 4)!"), set_before + 1);
  EXPECT_EQ(log_count("PWM_OUT channel no 4 doesn't exist on this target!"), diag_before + 1);
  EXPECT_EQ(log_count("mpwm_WritePwmChannelAtomic(): Invalid channel value for ipcore 0: 64 (>= 64)!"),
            write_before + 1);
}

// The merge rule over the output's state at the diagnosis, for each fault bit and each old and
// reported value: "take" replaces the bit, "add" can only set it.
TEST(PwmMerge, AFaultIsClearedOnlyWhereTheOutputStateShowsIt) {
  enum Rule { TAKE, ADD };
  struct Case {
    bool tpok, tlvl;
    Rule ol, scg, scb;
  };
  // With TPok set the level does not matter and all three bits are replaced. Otherwise TLvl
  // decides: at 0, an old short to ground reported as 0 stays, while an old short to battery
  // reported as 0 is cleared.
  const Case cases[] = {
      {true, false, TAKE, TAKE, TAKE},
      {true, true, TAKE, TAKE, TAKE},
      {false, true, TAKE, TAKE, ADD}, // driven away from the expected level 0
      {false, false, ADD, ADD, TAKE}, // at the expected level
  };
  // The order OL, SCG, SCB must match both the rules array and the b == 0, 1, 2 arguments below,
  // or a bit would be judged by another bit's rule.
  const ls_diag_flags_t bits[3] = {LS_DIAG_OL, LS_DIAG_SCG, LS_DIAG_SCB};
  for (const Case& c : cases) {
    const Rule rules[3] = {c.ol, c.scg, c.scb};
    for (int b = 0; b < 3; b++)
      for (int old = 0; old < 2; old++)
        for (int rep = 0; rep < 2; rep++)
          for (int ot = 0; ot < 2; ot++) {
            SCOPED_TRACE(testing::Message() << "TPok " << c.tpok << " TLvl " << c.tlvl << " bit " << b << " old "
                                            << old << " reported " << rep << " OT " << ot);
            ls_diag_flags_t f = (c.tpok ? LS_DIAG_TPOK : 0) | (c.tlvl ? LS_DIAG_TLVL : 0);
            if (old) f |= bits[b];
            // OT starts as the opposite of the value reported, so either value of ot requires the
            // call to change it.
            if (!ot) f |= LS_DIAG_OT; // overtemperature is always taken over
            tle6232_filterDiagFlags(&f, ot, b == 0 && rep, b == 1 && rep, b == 2 && rep, 0);
            const bool want = rep || (old && rules[b] == ADD);
            EXPECT_EQ((f & bits[b]) != 0, want);
            EXPECT_EQ((f & LS_DIAG_OT) != 0, ot != 0);
            EXPECT_EQ(f & (LS_DIAG_TPOK | LS_DIAG_TLVL), (c.tpok ? LS_DIAG_TPOK : 0) | (c.tlvl ? LS_DIAG_TLVL : 0));
          }
  }
}

TEST_F(Pwm, AShortToGroundStaysUntilADiagnosisThatCanSeeItClearsIt) {
  // Both inputs at 0 put all outputs under the last row of the merge table, where open load and
  // short to ground can only be added.
  mpwm_model_set_tpok(0);
  mpwm_model_set_tlvl(0);
  tle6232_model_set_code(0, Tle6232Code::ShortToGround);
  tle6232_model_set_code(2, Tle6232Code::OpenLoad);
  tle6232_model_set_code(3, Tle6232Code::ShortToBattery);
  tle6232_model_set_overtemp(true);
  pwmdiag_100ms();
  EXPECT_EQ(pwm_err_ls_out_01_SCG, 1);
  EXPECT_EQ(pwm_err_ls_out_03_OL, 1);
  EXPECT_EQ(pwm_err_ls_out_04_SCB, 1);
  EXPECT_EQ(pwm_err_ls_out_02_SCG + pwm_err_ls_out_02_OL + pwm_err_ls_out_02_SCB, 0);
  EXPECT_EQ(pwm_err_ls_out_01_OT + pwm_err_ls_out_02_OT + pwm_err_ls_out_03_OT + pwm_err_ls_out_04_OT, 4);

  tle6232_model_reset(); // every output healthy again
  pwmdiag_100ms();
  EXPECT_EQ(pwm_err_ls_out_01_SCG, 1) << "at the expected level a short to ground can only be added";
  EXPECT_EQ(pwm_err_ls_out_03_OL, 1);
  EXPECT_EQ(pwm_err_ls_out_04_SCB, 0) << "a short to battery shows at the expected level";
  EXPECT_EQ(pwm_err_ls_out_01_OT, 0);

  // The masks hold one bit per output: 0x1 gives output 0 TPok and 0x4 gives output 2 TLvl. Either
  // one turns open load and short to ground from add into take.
  mpwm_model_set_tpok(0x1);
  mpwm_model_set_tlvl(0x4);
  pwmdiag_100ms();
  EXPECT_EQ(pwm_err_ls_out_01_SCG, 0) << "the diagnosis time was long enough";
  EXPECT_EQ(pwm_err_ls_out_03_OL, 0) << "driven away from the expected level";
  EXPECT_EQ(pwm_LS_diagFlags[0], LS_DIAG_TPOK);
  EXPECT_EQ(pwm_LS_diagFlags[2], LS_DIAG_TLVL);
  mpwm_model_set_tpok(0);
  mpwm_model_set_tlvl(0);
}

TEST_F(Pwm, AFailedDiagnosisTransferKeepsTheFaultsAndMarksTheSwitch) {
  tle6232_model_set_code(1, Tle6232Code::OpenLoad);
  pwmdiag_100ms();
  ASSERT_EQ(pwm_err_ls_out_02_OL, 1);
  EXPECT_EQ(tle6232_getComFaults(), 0u);
  tle6232_model_set_code(1, Tle6232Code::Ok);
  // TPok on output 1 would let a successful diagnosis clear the open load, so its survival below
  // comes from the failed transfer and not from the merge rule.
  mpwm_model_set_tpok(0x2);
  tle6232_model_fail_transfers(1);
  pwmdiag_100ms();
  EXPECT_EQ(pwm_err_ls_out_02_OL, 1);
  EXPECT_EQ(pwm_LS_diagFlags[1], LS_DIAG_OL | LS_DIAG_TPOK) << "the core's flags are still copied";
  EXPECT_EQ(tle6232_getComFaults(), TLE6232_FAULT_SPI);
  pwmdiag_100ms();
  EXPECT_EQ(pwm_err_ls_out_02_OL, 0);
  EXPECT_EQ(tle6232_getComFaults(), TLE6232_FAULT_SPI) << "cleared by the start-up check only";
  ASSERT_TRUE(tle6232_init());
  EXPECT_EQ(tle6232_getComFaults(), 0u);
  mpwm_model_set_tpok(0);

  // Only element 0 is set, the rest are 0. A refused device index must leave the caller's flags as
  // they were.
  ls_diag_flags_t flags[PWM_LS_OUTPUTS] = {LS_DIAG_SCB};
  int before = log_count("tle6232_getDiagState (Device = 1): TLE6232 device index invalid (1 >= 1)");
  EXPECT_FALSE(tle6232_getDiagState(1, flags, 0));
  EXPECT_EQ(flags[0], LS_DIAG_SCB);
  EXPECT_EQ(log_count("tle6232_getDiagState (Device = 1): TLE6232 device index invalid (1 >= 1)"), before + 1);
}

TEST_F(Pwm, TheSwitchCheckAtStartUp) {
  const std::string warning = "tle6232_init(): TLE6232 Diagnosis register fault: (found 0xfe)";
  int before = log_count(warning);
  tle6232_model_set_check_answer(0xFE);
  EXPECT_TRUE(tle6232_init()) << "a wrong check answer is reported, the start goes on";
  EXPECT_EQ(log_count(warning), before + 1);
  const std::string log = unit_log();
  const size_t at = log.rfind(warning);
  ASSERT_NE(at, std::string::npos);
  // Cuts out the part of the line before the message. On the first line of the log rfind gives
  // npos; npos + 1 wraps to 0 and the length becomes at, so the cut still starts at the beginning.
  EXPECT_NE(log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1).find(" 148 "), std::string::npos)
      << "logged as a warning";
  tle6232_model_set_check_answer(0xFF);

  // Unlike a wrong answer, a failed transfer makes the start-up check return false. One failure is
  // injected, so the repeat succeeds.
  tle6232_model_fail_transfers(1);
  EXPECT_FALSE(tle6232_init());
  EXPECT_EQ(tle6232_getComFaults(), TLE6232_FAULT_SPI);
  EXPECT_TRUE(tle6232_init());
}

}  // namespace
