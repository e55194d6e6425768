// The analog inputs' supervision: wiring verdicts, diagnosis runs on the front-end model in stepped time, and the range monitor.
#include <string>

#include "adc_diag.h"
#include "adc_fifo.h"
#include "afe_model.h"
#include "awm_man.h"
#include "board_sock.h"
#include "error_mgr.h"
#include "max7301.h"
#include "nvram_dbs.h"
#include "seram_layout.h"
#include "spi_fixture.h"
#include "supply_model.h"

namespace {
// The type index of path's active error, or -1.
int active_error(uint32_t path) {
  // Entries hold event codes, not path and type numbers. The path is therefore translated first,
  // and the type code of a matching entry is turned back into its index. Entries without the
  // active flag are skipped, so an error that is recorded but no longer active gives -1.
  const uint16_t code = static_cast<uint16_t>(error_mgr_path_event[path].code);
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock) {
    if (e.path != code || !(e.flags & ERROR_MGR_ACTIVE)) continue;
    for (int t = 0; t < ERROR_MGR_TYPES; t++)
      if (error_mgr_type_event[t].code == e.type) return t;
  }
  return -1;
}

// Adds the error manager, the diagnosis and range tables and the started expanders to the board
// fixture. The tables and errors are global, so they are emptied before each test; rows left by an
// earlier test would be supervised again.
class Supervision : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The static runs both starts once per process and keeps the result, so after a failed start
    // the later tests stop at the assertion too.
    static const bool started = nvram_dbs_init() == 1 && error_mgr_init() == 1;
    ASSERT_TRUE(started);
    awm_man_hwt_ini();  // the start-up's first set-up, which clears the inputs' errors once
    for (uint32_t p = 1; p < 200; p++) (void)error_mgr_clear(p);
    (void)error_mgr_clear_all();
    for (auto& r : Adc_diagnostic) r = {};
    for (auto& r : Adc_RangeMon) r = {};
    for (auto& w : CfgMat_HWTindex) w = 0;
    ADC_DIAGNOSTIC = 0;
    adc_diagnostic_100ms();  // the step has seen the cell at 0
    // Both starts go through a task while this thread steps the clock, because they may wait for a
    // tick.
    ASSERT_TRUE(expanders_start());
    ASSERT_TRUE(run_while_stepping(adc_pullup_init));
    remark();
  }
  void TearDown() override {
    // The enable outlives the test object, so a test that switched the monitor on must not leave
    // it on for the next one.
    adc_rangemon_disable();
    BoardTest::TearDown();
  }
  // Asks for a diagnosis and steps until it ended (at most limit ticks); → ticks taken.
  int run_diagnosis(int limit = 20000) {
    // The step acts on a change from 0 to 1, so the cell must have been seen at 0 before this
    // call. If no task starts, the loop is skipped and the result is 0; a result equal to limit
    // can mean that the run has not ended.
    ADC_DIAGNOSTIC = 1;
    adc_diagnostic_100ms();
    int t = 0;
    while (adc_diagnostic_running() && t < limit) {
      EXPECT_EQ(plat_clock_step(1), 0);
      t++;
    }
    // Lets the step see 0 again, so that the next request is a new change.
    ADC_DIAGNOSTIC = 0;
    adc_diagnostic_100ms();
    return t;
  }
};

// Ground needs W within -100..100, battery needs O within 4900..5100, and open needs W within
// 4900..5100 together with O within -100..100. They are tried in that order, limits included, and
// 0 means that none matched.
TEST(AdcVerdict, FirstMatchingWindowWinsAndTheEdgesAreInside) {
  struct Case {
    float w, o;  // mV with the pull-up on, off
    uint32_t type;
  };
  // With W 30 and O 4950 both short windows match and ground is reported. With W 4950 and O 4950
  // the input is not open, because O stays high without the pull-up, so battery is reported.
  const Case cases[] = {
      {-100, 2500, ADC_ERR_SHORT_GND}, {100, 2500, ADC_ERR_SHORT_GND}, {100.5f, 2500, 0},
      {-100.5f, 2500, 0},              {30, 4950, ADC_ERR_SHORT_GND},   // ground wins over battery
      {30, 0, ADC_ERR_SHORT_GND},       {2500, 4900, ADC_ERR_SHORT_BAT}, {2500, 5100, ADC_ERR_SHORT_BAT},
      {2500, 4899.5f, 0},               {2500, 5100.5f, 0},              {4950, 4950, ADC_ERR_SHORT_BAT},
      {5000, 0, ADC_ERR_OPEN},          {4900, -100, ADC_ERR_OPEN},      {5100, 100, ADC_ERR_OPEN},
      {4899.5f, 0, 0},                  {5000, 100.5f, 0},               {2500, 2500, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adc_diagnostic_verdict(c.w, c.o), c.type) << "W " << c.w << " O " << c.o;
}

// Five wired inputs, pull-ups configured on or off: the run reports each fault on its path,
// holds the sampled getters while the bypass follows, and leaves the configured pull-ups.
TEST_F(Supervision, ARunFindsEachWiringFaultAndRestoresThePullUps) {
  struct Input {
    uint16_t ch;
    bool pullup_on;
    AfeWiring wiring;
    double volts;
    int expected;  // error type, -1 none
  };
  // Channels 0 and 1 are both open but configured differently, so the verdict must not depend on
  // the configured pull-up. Channel 17 lies in the second bank, which also tests the split into
  // bank and port.
  const Input inputs[] = {
      {0, false, AfeWiring::Open, 0, ADC_ERR_OPEN},           {1, true, AfeWiring::Open, 0, ADC_ERR_OPEN},
      {2, true, AfeWiring::ShortGnd, 0, ADC_ERR_SHORT_GND},   {3, false, AfeWiring::ShortBat, 4.95, ADC_ERR_SHORT_BAT},
      {17, true, AfeWiring::Sensor, 2.5, -1},
  };
  (void)error_mgr_set(ADC_ERR_PATH_ANA + 17, ADC_ERR_OPEN, 0);  // an earlier verdict a sound run clears
  for (const Input& in : inputs) {
    ASSERT_TRUE(afe_model_set(in.ch, in.wiring, in.volts));
    // Channel 17 becomes bank 2, port 1: 17 / 16 + 1 and 17 % 16.
    const uint32_t bank = in.ch / 16 + 1, port = in.ch % 16;
    CfgMat_HWTindex[in.ch] = in.pullup_on ? 1 : 0;
    adc_diagnostic_ini(in.ch, ADC_TYPE_ANALOG, in.ch, adc_pullup_desc(bank, port, in.pullup_on));
  }
  // run_while_stepping takes a plain function pointer, so the lambda cannot capture inputs. It
  // reads the settings back from CfgMat_HWTindex, which the loop above must have filled first.
  static bool (*const configure)() = [] {
    for (uint16_t ch : {0, 1, 2, 3, 17}) adc_pullup_set(ch / 16 + 1, ch % 16, CfgMat_HWTindex[ch] & 1u);
    return true;
  };
  ASSERT_TRUE(run_while_stepping(configure));
  // This read before the run gives the held getter its 5 V; the loop below compares against it.
  const float held = adc_getVoltageUnfilTS(1);
  EXPECT_FLOAT_EQ(held, 5.0f) << "open input with its pull-up on";

  ADC_DIAGNOSTIC = 1;
  adc_diagnostic_100ms();
  ASSERT_TRUE(adc_diagnostic_running());
  bool saw_state = false, saw_switched = false;
  int ticks = 0;
  while (adc_diagnostic_running() && ticks < 5000) {
    ASSERT_EQ(plat_clock_step(1), 0);
    ticks++;
    // The run may end within the step just taken, and the checks below hold only while it is
    // running.
    if (!adc_diagnostic_running()) break;
    saw_state |= adc_diagnostic_state == 1;
    EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(1), held) << "held at tick " << ticks;
    saw_switched |= adc_getVoltageBypassUnfilTS(1) == 0.0f;  // the pull-up switched off for the second half
  }
  EXPECT_TRUE(saw_state);
  EXPECT_TRUE(saw_switched) << "the bypass getter follows the switched pull-up";
  EXPECT_EQ(adc_diagnostic_state, 0);
  // Expecting -1 on channel 17 also proves that the error set before the run was cleared.
  for (const Input& in : inputs) {
    EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + in.ch), in.expected) << "channel " << in.ch;
    EXPECT_EQ(afe_model_pullup_on(in.ch), in.pullup_on) << "channel " << in.ch << " pull-up back as configured";
  }
  EXPECT_EQ(log_count("adc_diagnostic: start diagnostic investigations"), 1);
  // 250 ms per input and the settling wait of the re-registration, exactly in stepped time.
  EXPECT_EQ(log_count("adc_diagnostic: end diagnostic investigations after 1350 ms"), 1);
  adc_setHold(0);
  EXPECT_FLOAT_EQ(adc_getVoltageUnfilTS(1), 5.0f) << "hold released";
  ADC_DIAGNOSTIC = 0;
  adc_diagnostic_100ms();
}

TEST_F(Supervision, OnlyAZeroToOneChangeStartsARunAndOnlyOneRunsAtATime) {
  // Runs of earlier tests are in the same log, so this test compares differences.
  const int before = log_count("adc_diagnostic: start diagnostic investigations");
  const int ended = log_count("adc_diagnostic: end diagnostic investigations after ");
  ADC_DIAGNOSTIC = 2;
  adc_diagnostic_100ms();
  EXPECT_FALSE(adc_diagnostic_running()) << "2 is no request";
  ADC_DIAGNOSTIC = 0;
  adc_diagnostic_100ms();
  ADC_DIAGNOSTIC = 1;
  adc_diagnostic_100ms();
  EXPECT_TRUE(adc_diagnostic_running());
  adc_diagnostic_100ms();  // 1 again without a 0
  ADC_DIAGNOSTIC = 0;
  adc_diagnostic_100ms();
  ADC_DIAGNOSTIC = 1;  // 1 → 0 → 1 while the first still runs (it has not even started)
  adc_diagnostic_100ms();
  // SetUp emptied the table and nothing is registered here, so the limit need not cover 250 ms per
  // input.
  for (int t = 0; adc_diagnostic_running() && t < 1000; t++) ASSERT_EQ(plat_clock_step(1), 0);
  EXPECT_FALSE(adc_diagnostic_running());
  EXPECT_EQ(log_count("adc_diagnostic: start diagnostic investigations"), before + 1);
  EXPECT_EQ(log_count("adc_diagnostic: end diagnostic investigations after "), ended + 1);
  ADC_DIAGNOSTIC = 0;
  adc_diagnostic_100ms();
}

// The forced failure applies to one creation: the run at the end starts without any call to lift
// it. The failed request is used up, and the cell has to pass through 0 before a new one counts.
TEST_F(Supervision, AFailedSpawnIsLoggedAndTheNextRequestRetries) {
  task_fail_create("r_adcDiagTask");
  ADC_DIAGNOSTIC = 1;
  adc_diagnostic_100ms();
  EXPECT_FALSE(adc_diagnostic_running());
  EXPECT_EQ(log_count("adc_diagnostic: start of adcDiagTask task failed!"), 1);
  adc_diagnostic_100ms();
  EXPECT_FALSE(adc_diagnostic_running()) << "no retry without a new request";
  ADC_DIAGNOSTIC = 0;
  adc_diagnostic_100ms();
  // More than 0 ticks shows that a task was really running after the request.
  EXPECT_GT(run_diagnosis(), 0);
  EXPECT_EQ(log_count("adc_diagnostic: start of adcDiagTask task failed!"), 1);
  EXPECT_GE(log_count("adc_diagnostic: end diagnostic investigations after "), 1);
}

// The sampling ring as the sampling task leaves it: value of input ch in the newest slot.
void ring_value(uint16_t ch, float mv) {
  // The producer index stands one past the newest slot, so 1 makes slot 0 the newest. Mapping the
  // input to the block of its own number lets the value be written under ch directly.
  adc_data.producer.store(1);
  adc_data.ana_map[ch] = ch;
  adc_data.unfiltered[ch][0] = mv;
}

TEST_F(Supervision, RangeLimitsAreInsideAndAFaultClearsOnReturn) {
  // The arguments are row, type, channel, upper limit and lower limit. Row and channel are both 4
  // here, and the channel gives the mask bit, 1 << 4.
  adc_rangemon_ini(4, ADC_TYPE_ANALOG, 4, 2000, 1000);
  adc_rangemon_enable();
  struct Step {
    float mv;
    int expected;
    uint32_t below, above;
  };
  // The value is cut to whole millivolts before the comparison: 999.9 becomes 999 and is below
  // 1000, 2000.5 becomes 2000 and is inside, and 2001 is the first value above. The steps build on
  // each other, so an in-range value after a fault must clear both error and mask bit.
  const Step steps[] = {
      {1000, -1, 0, 0},          {2000, -1, 0, 0},           {999.9f, ADC_ERR_BELOW, 1u << 4, 0},
      {999.9f, ADC_ERR_BELOW, 1u << 4, 0}, {2000.5f, -1, 0, 0},  // truncated to 2000: in range, cleared
      {2001, ADC_ERR_ABOVE, 0, 1u << 4},   {1500, -1, 0, 0},
  };
  for (const Step& s : steps) {
    ring_value(4, s.mv);
    adc_rangemon_100ms();
    EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + 4), s.expected) << s.mv;
    EXPECT_EQ(adc_rangemon_masks().ana_below, s.below) << s.mv;
    EXPECT_EQ(adc_rangemon_masks().ana_above, s.above) << s.mv;
  }
  // The last step left no error, so one appearing at 5000 mV could only come from the disabled
  // monitor.
  adc_rangemon_disable();
  ring_value(4, 5000);
  adc_rangemon_100ms();
  EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + 4), -1) << "nothing while disabled";
  // Unmaps the input again, so later tests do not find 5000 mV on it.
  adc_data.ana_map[4] = ADC_NO_BLOCK;
}

TEST_F(Supervision, OtherClassesUseTheirOwnPathsAndMasksAndWideChannelsHaveNoBit) {
  adc_rangemon_ini(0, ADC_TYPE_DIFF, 3, 500, 100);   // reads 0: below
  adc_rangemon_ini(1, ADC_TYPE_LVDT, 7, -1, -500);   // reads 0: above
  adc_rangemon_ini(2, ADC_TYPE_LVDT, 8, 500, 100);   // beyond the 8-bit mask
  adc_rangemon_ini(3, ADC_TYPE_ANALOG, 40, 500, 100); // beyond the 32-bit mask
  adc_rangemon_ini(5, ADC_TYPE_HSA, 2, 500, 100);    // registered, never checked
  adc_rangemon_enable();
  adc_rangemon_100ms();
  // The error path is the class base plus the channel, not the row: row 0 watches channel 3 and
  // reports on ADC_ERR_PATH_DIFF + 3.
  EXPECT_EQ(active_error(ADC_ERR_PATH_DIFF + 3), static_cast<int>(ADC_ERR_BELOW));
  EXPECT_EQ(active_error(ADC_ERR_PATH_LVDT + 7), static_cast<int>(ADC_ERR_ABOVE));
  EXPECT_EQ(active_error(ADC_ERR_PATH_LVDT + 8), static_cast<int>(ADC_ERR_BELOW));
  EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + 40), static_cast<int>(ADC_ERR_BELOW));
  EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + 2), -1);
  // The bit number is the channel within its class. Channels 8 and 40 have raised errors but must
  // leave their masks at 0 instead of wrapping onto a lower bit.
  const adc_range_masks_t m = adc_rangemon_masks();
  EXPECT_EQ(m.diff_below, 1u << 3);
  EXPECT_EQ(m.lvdt_above, 1u << 7);
  EXPECT_EQ(m.lvdt_below, 0u);
  EXPECT_EQ(m.ana_below, 0u);
  // Back in range: a channel without a bit keeps its error.
  adc_rangemon_ini(2, ADC_TYPE_LVDT, 8, 500, -100);
  adc_rangemon_ini(3, ADC_TYPE_ANALOG, 40, 500, -100);
  adc_rangemon_100ms();
  EXPECT_EQ(active_error(ADC_ERR_PATH_LVDT + 8), static_cast<int>(ADC_ERR_BELOW));
  EXPECT_EQ(active_error(ADC_ERR_PATH_ANA + 40), static_cast<int>(ADC_ERR_BELOW));
}

TEST_F(Supervision, RegistrationsOutsideTheTablesOrOfUnknownTypesAreRefused) {
  const adc_rangemon_row_t range_before = Adc_RangeMon[0];
  // 34 is the first row past the table.
  adc_rangemon_ini(34, ADC_TYPE_ANALOG, 0, 1, 0);
  adc_rangemon_ini(0, 0x700, 0, 1, 0);
  EXPECT_EQ(Adc_RangeMon[0].type, range_before.type);
  EXPECT_EQ(log_count("adc_rangemon_ini: unsupported type 0x 700"), 1);
  EXPECT_GE(log_count("adc_rangemon_ini: no such row 34 (>= 34), ignored"), 1);
  // The range monitor registers this type, while adc_diagnostic_ini below refuses it.
  adc_rangemon_ini(1, ADC_TYPE_0x800, 0, 1, 0);
  EXPECT_EQ(Adc_RangeMon[1].type, ADC_TYPE_0x800);

  // The 1 is a marker that shows how far each call gets. A bad row is turned away before the state
  // is reset; a bad type is refused only after the reset, so the state is 0 while the row's type
  // stays 0.
  adc_diagnostic_state = 1;
  adc_diagnostic_ini(34, ADC_TYPE_ANALOG, 0, 0);
  EXPECT_EQ(adc_diagnostic_state, 1) << "an ignored row resets nothing";
  adc_diagnostic_ini(0, ADC_TYPE_0x800, 0, 0);
  EXPECT_EQ(Adc_diagnostic[0].type, 0);
  EXPECT_EQ(adc_diagnostic_state, 0);
  EXPECT_EQ(log_count("adc_diagnostic_ini: unsupported type 0x0800"), 1);
  EXPECT_GE(log_count("adc_diagnostic_ini: no such row 34 (>= 34), ignored"), 1);
}
}  // namespace

namespace {
// The front end through board.sock: each wiring as the core converts it, and refused lines.
TEST_F(Supervision, TheWiringCommandSetsWhatTheCoreConverts) {
  // Bank 1, port 5 is channel 5. With its pull-up on, an open input reads 5 V.
  static bool (*const pullup_on_5)() = [] {
    adc_pullup_set(1, 5, 1);
    return true;
  };
  ASSERT_TRUE(run_while_stepping(pullup_on_5));
  // A null reply marks a line that must be refused. The lines run in order on one channel, so a
  // refused line has to leave the voltage of the line before it.
  struct Case {
    const char* line;
    const char* reply;
    float volts;  // channel 5 afterwards
  };
  const Case cases[] = {
      {"wiring 5 open", "ok", 5.0f},         {"wiring 5", "open", 5.0f},
      {"wiring 5 gnd", "ok", 0.0f},          {"wiring 5 sensor 2.5", "ok", 2.5f},
      {"wiring 5 bat", "ok", 5.0f},          {"wiring 5", "bat 5.000", 5.0f},
      {"wiring 5 bat 4.9", nullptr, 5.0f},   {"wiring 5 sensor", nullptr, 5.0f},
      {"wiring 32 open", nullptr, 5.0f},     {"wiring 5 gnd 1", nullptr, 5.0f},
      {"wiring 5 bat 12", "ok", 5.0f},  // clipped at full scale
      {"ana 5 1.25", "ok", 1.25f},           {"wiring 5", "none", 1.25f},
  };
  for (const Case& c : cases) {
    const std::string r = board_sock_exec(c.line);
    // rfind with position 0 can match only at the start, so a refusal must begin with the error
    // prefix.
    if (c.reply) EXPECT_EQ(r, c.reply) << c.line;
    else EXPECT_EQ(r.rfind("error: ", 0), 0u) << c.line << " → " << r;
    EXPECT_FLOAT_EQ(adc_getVoltageBypassUnfilTS(5), c.volts) << c.line;
  }
  static bool (*const pullup_off_5)() = [] {
    adc_pullup_set(1, 5, 0);
    return true;
  };
  // The ana command above took the wiring off, so the input is opened again before its pull-up
  // goes off.
  ASSERT_TRUE(board_sock_exec("wiring 5 open") == "ok");
  ASSERT_TRUE(run_while_stepping(pullup_off_5));
  EXPECT_FLOAT_EQ(adc_getVoltageBypassUnfilTS(5), 0.0f) << "open without its pull-up";
}
}  // namespace
