// The board's start-up chain against the core models: each step failing in turn, the cores it leaves untouched, the version texts.
#include <string>
#include <vector>

#include "apal.h"
#include "board_fixture.h"
#include "mpwm_model.h"
#include "revc_model.h"
#include "tle6232_model.h"

namespace {
using Chain = BoardTest;

// Keeps the writes in trace order, which lets the caller check the sequence as well as the values.
std::vector<FpgaAccess> madc_writes(uint64_t mark) {
  std::vector<FpgaAccess> out;
  for (const FpgaAccess& a : core_accesses(mark, FpgaCore::Madc))
    if (a.write) out.push_back(a);
  return out;
}

TEST_F(Chain, EachStepFailingEndsTheChainWithItsCodeAndTouchesNoLaterCore) {
  // The fault is a plain function pointer, so the lambdas in the table capture nothing and act on
  // the global models.
  struct Case {
    const char* what;
    void (*fault)();
    int code;
    std::vector<std::string> logged; // besides the chain's own failure message
    bool madc_read;                  // whether the analog core was reached at all
  };
  // Versions are packed as one digit major, two minor, two patch and three hash: 0x1030D000 is
  // 1.03.0D. A different minor is refused, while patch 0x47 passes. In 0x9030D123 the top bit
  // marks modified sources and 123 is the hash, which is logged but accepted. Module IDs are four
  // ASCII characters, so 0x71333221 reads 'q32!'. A refused analog core still counts as read,
  // because its version comes from the core itself.
  const Case cases[] = {
      {"healthy board", [] {}, APAL_INIT_OK, {}, true},
      {"identification core of another minor version", [] { ident_model_set_version(0x10100000); },
       APAL_INIT_WRONG_VERSION,
       {"fpga_IPCoreCompatibilityCheckMult: APAL: Module ID 'q32 ': Incompatible version, exp: 10000000, found: "
        "10100000 "},
       false},
      {"another core at the identification core's place", [] { ident_model_set_id(0x71333221); },
       APAL_INIT_WRONG_VERSION, {"APAL Wrong MODULE ID, exp: 'q32 ', found 'q32!'"}, false},
      {"time-sync core of version 1.4", [] { tsyn_model_set_version(0x10400000); }, APAL_INIT_TSYN_ERROR,
       {"APAL: Module ID 'TSYN': Incompatible version", "time_init: Wrong TIME module"}, false},
      {"analog core of version 1.04", [] { madc_model_set_version(0x10400000); }, APAL_INIT_ADC_ERROR,
       {"fpga_IPCoreCompatibilityCheckMult: APAL: Module ID 'Madc': Incompatible version, exp: 1030D000, found: "
        "10400000 ",
        "adc_init: Wrong MADC module"},
       true},
      {"analog core of patch 0x47", [] { madc_model_set_version(0x10347000); }, APAL_INIT_OK, {}, true},
      {"analog core built from modified sources", [] { madc_model_set_version(0x9030D123); }, APAL_INIT_OK,
       {"APAL: Module ID 'Madc': is dirty!  ip: 1, Ver 1.03.D Hash:  123"}, true},
      {"PWM core of version 1.02", [] { mpwm_model_set_version(0x10200000); }, APAL_INIT_PWMOUT_ERROR,
       {"APAL: Module ID 'mPWM': Incompatible version, exp: 10102000, found: 10200000", "mpwm_Init: Wrong MPWM module",
        "mpwm_Init(): Init failed"},
       true},
      {"low-side switch whose transfers fail", [] { tle6232_model_fail_transfers(-1); }, APAL_INIT_TLE6232_ERROR,
       {"Did not receive the expected number of bytes"}, true},
      {"low-side switch with a wrong check answer", [] { tle6232_model_set_check_answer(0xFE); }, APAL_INIT_OK,
       {"tle6232_init(): TLE6232 Diagnosis register fault: (found 0xfe)"}, true},
      {"another core at the revolution core's place", [] { revc_model_set_id(0x52657644); },
       APAL_INIT_ROTATIONALSPEED_ERROR, {"APAL Wrong MODULE ID, exp: 'RevC', found 'RevD'"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ident_model_reset();
    tsyn_model_reset();
    madc_model_reset();
    mpwm_model_reset();
    revc_model_reset();
    tle6232_model_reset();
    // A second start of the GPIO block in one process fails, so without this reset the cases after
    // the first would end at the GPIO step.
    gpio_test_reset();
    // Must follow the resets, which would otherwise undo the fault.
    c.fault();
    std::vector<int> before;
    for (const std::string& m : c.logged) before.push_back(log_count(m));
    const std::string failed =
        std::string("apalInit() failed! (error code: ") + apal_err_codes[c.code] + ")!";
    int failed_before = log_count(failed);
    // Set right before the start, so the access counts below cover apalInit alone.
    remark();

    testing::internal::CaptureStdout();
    int rc = apalInit();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(rc, c.code);
    // Ends the switch's fault as soon as the start has returned; the checks below do not need it.
    tle6232_model_reset();
    for (size_t i = 0; i < c.logged.size(); i++) EXPECT_EQ(log_count(c.logged[i]), before[i] + 1) << c.logged[i];
    if (c.code == APAL_INIT_OK) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(log_count(failed), failed_before);
    } else {
      EXPECT_EQ(out, std::string("failed to initialize apal! Return Code: ") + apal_err_codes[c.code] + "\n");
      EXPECT_EQ(log_count(failed), failed_before + 1);
    }
    EXPECT_EQ(accesses(FpgaCore::Madc) > 0, c.madc_read);
    // Conversion is restarted (off, then on) only by a chain that accepted the analog core.
    std::vector<FpgaAccess> w = madc_writes(mark_);
    // The analog step's own error is left out on purpose: that chain reads the core's version but
    // must not write to it.
    const bool after_analog = c.code == APAL_INIT_OK || c.code == APAL_INIT_PWMOUT_ERROR ||
                              c.code == APAL_INIT_TLE6232_ERROR || c.code == APAL_INIT_ROTATIONALSPEED_ERROR;
    // No step after the failing one reaches its core.
    EXPECT_EQ(accesses(FpgaCore::Rev) > 0, c.code == APAL_INIT_OK || c.code == APAL_INIT_ROTATIONALSPEED_ERROR);
    if (c.code == APAL_INIT_OK) {
      EXPECT_EQ(revc_model_control(), 1u);
    }
    if (after_analog) {
      // An assertion, because the next lines index both writes. Bit 0 switches the conversion:
      // first 0, then 1, and the model must end with it on.
      ASSERT_EQ(w.size(), 2u);
      EXPECT_EQ(w[0].value & 1u, 0u);
      EXPECT_EQ(w[1].value & 1u, 1u);
      EXPECT_EQ(madc_model_control() & 1u, 1u);
    } else {
      EXPECT_TRUE(w.empty());
    }
  }
  // BoardTest::SetUp does not reset these two models, so a fault left here would reach later
  // tests.
  mpwm_model_reset();
  revc_model_reset();
}

TEST_F(Chain, AFullStartRecordsTheCheckedCoresInCheckOrder) {
  ASSERT_EQ(apalInit(), APAL_INIT_OK);
  // Index 0 gives the versions asked for, index 1 those read from the cores.
  std::string expected = fpga_getIPCoreVersionInfo(0), found = fpga_getIPCoreVersionInfo(1);
  // Earlier starts in this process left their entries before these.
  const std::string exp_tail = " q32 :1.00.00 TSYN:1.03.00 Madc:1.03.0d mPWM:1.01.02 RevC:1.04.1b";
  // Only the first entry differs, 1.00.03 against 1.00.00: a different patch is accepted, and the
  // found text must show the real one.
  const std::string found_tail = " q32 :1.00.03 TSYN:1.03.00 Madc:1.03.0d mPWM:1.01.02 RevC:1.04.1b";
  // Without these assertions a shorter text would make the subtraction wrap, and substr would
  // throw.
  ASSERT_GE(expected.size(), exp_tail.size());
  ASSERT_GE(found.size(), found_tail.size());
  EXPECT_EQ(expected.substr(expected.size() - exp_tail.size()), exp_tail);
  EXPECT_EQ(found.substr(found.size() - found_tail.size()), found_tail);
}

// The name table is indexed by the code, so a code added without its name shifts the later names;
// these samples are there to catch that.
TEST(ChainCodes, NamesFollowTheCodes) {
  EXPECT_STREQ(apal_err_codes[APAL_INIT_OK], "APAL_INIT_OK");
  EXPECT_STREQ(apal_err_codes[APAL_INIT_ADC_ERROR], "APAL_INIT_ADC_ERROR");
  EXPECT_STREQ(apal_err_codes[APAL_INIT_TSYN_ERROR], "APAL_INIT_TSYN_ERROR");
  EXPECT_STREQ(apal_err_codes[APAL_INIT_PULLUP_ERROR], "APAL_INIT_PULLUP_ERROR");
  EXPECT_STREQ(apal_err_codes[APAL_INIT_SLED_ERROR], "APAL_INIT_SLED_ERROR");
}

}  // namespace
