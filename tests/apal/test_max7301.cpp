// The port expanders on the simulated bus: start-up configuration with its read-backs, the port image, retries and
// faults, refusals, and the pull-ups coming back after a supply loss.
#include <string>
#include <vector>

#include "adc.h"
#include "axispi_model.h"
#include "spi_fixture.h"
#include "board_sock.h"
#include "gpio_model.h"
#include "clock.h"
#include "max7301.h"
#include "max7301_model.h"
#include "rtos.h"
#include "spi.h"
#include "supply_model.h"

namespace {
constexpr uint32_t SSR = 0x70, DTR = 0x68;

class Expanders : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(expanders_start());
    remark();
  }
  // The frames written to the core since the last remark, and the chips selected for them.
  std::vector<uint32_t> frames(std::vector<uint32_t>* selects = nullptr) const {
    std::vector<FpgaAccess> all(FPGA_TRACE_DEPTH);
    all.resize(static_cast<size_t>(fpga_trace_since(mark_, all.data(), FPGA_TRACE_DEPTH)));
    std::vector<uint32_t> out;
    for (const FpgaAccess& a : all) {
      if (a.core != FpgaCore::Spi || !a.write) continue;
      if (a.offset == DTR) out.push_back(a.value);
      // 0xFFFF selects no chip. A select line is active at 0, so chip 0 appears as 0xFFFE and chip
      // 1 as 0xFFFD.
      if (a.offset == SSR && a.value != 0xFFFF && selects) selects->push_back(a.value);
    }
    return out;
  }
  static uint64_t transfers_since(uint64_t before) { return axispi_model_transfers() - before; }
};

TEST_F(Expanders, StartUpWritesEveryRegisterWithItsReadBackInOrder) {
  std::vector<uint32_t> want;
  // One register takes three two-byte transfers: the write (0x09, 0x55), the read command with bit
  // 7 set (0x89, 0) and two zeros that fetch the answer. Eight registers make 24 transfers for a
  // chip, which is why 48 selects are expected for both.
  for (uint32_t r = 0x09; r <= 0x0F; r++) want.insert(want.end(), {r, 0x55, r | 0x80, 0, 0, 0});
  want.insert(want.end(), {0x04, 1, 0x84, 0, 0, 0});
  std::vector<uint32_t> both = want;
  both.insert(both.end(), want.begin(), want.end());
  std::vector<uint32_t> selects;
  ASSERT_TRUE(run_while_stepping(max7301_Init));
  EXPECT_EQ(frames(&selects), both);
  ASSERT_EQ(selects.size(), 2 * 24u);
  EXPECT_EQ(selects.front(), 0xFFFEu);
  EXPECT_EQ(selects.back(), 0xFFFDu);
  for (int dev = 0; dev < 2; dev++) {
    EXPECT_EQ(max7301_getComFaults(dev), 0u);
    EXPECT_EQ(max7301_model_register(dev, 0x04), 1);
    EXPECT_EQ(max7301_model_register(dev, 0x0F), 0x55);
    // Configuring does not record a level, so the first write to a port goes out whatever its
    // value.
    EXPECT_EQ(max7301_image(dev, 0), MAX7301_LEVEL_UNKNOWN);
  }
}

TEST_F(Expanders, ALevelIsWrittenOnceAndThenNotAgain) {
  uint64_t t = axispi_model_transfers();
  EXPECT_TRUE(max7301_Digital_Write(1, 5, 1));
  EXPECT_EQ(transfers_since(t), 3u) << "the write and its two-step read-back";
  EXPECT_EQ(max7301_model_port_level(1, 5), 1);
  t = axispi_model_transfers();
  EXPECT_TRUE(max7301_Digital_Write(1, 5, 1));
  EXPECT_EQ(transfers_since(t), 0u);
  // 7 counts as 0 and differs from the image, so it is sent; the image then holds 0, and the later
  // write of 0 is skipped.
  EXPECT_TRUE(max7301_Digital_Write(1, 5, 7)) << "any level but 1 is low";
  EXPECT_EQ(max7301_model_port_level(1, 5), 0);
  EXPECT_EQ(max7301_image(1, 5), 0);
  t = axispi_model_transfers();
  EXPECT_TRUE(max7301_Digital_Write(1, 5, 0));
  EXPECT_EQ(transfers_since(t), 0u);
}

TEST_F(Expanders, AFailedWriteLeavesThePortUnknownSoTheNextWriteGoesOut) {
  const std::string msg = "max7301_Digital_Write (Device = 0): write access failed";
  int before = log_count(msg);
  // One transfer receives too few bytes. The chip may or may not have taken the level, so the
  // image goes to unknown and the same level is sent again below.
  axispi_model_short_rx(1);
  EXPECT_FALSE(max7301_Digital_Write(0, 27, 1));
  EXPECT_EQ(log_count(msg), before + 1);
  EXPECT_TRUE(max7301_getComFaults(0) & MAX7301_FAULT_SPI);
  EXPECT_EQ(max7301_image(0, 27), MAX7301_LEVEL_UNKNOWN);
  uint64_t t = axispi_model_transfers();
  EXPECT_TRUE(max7301_Digital_Write(0, 27, 1));
  EXPECT_EQ(transfers_since(t), 3u);
  EXPECT_FALSE(max7301_getComFaults(0) & MAX7301_FAULT_SPI);
  EXPECT_EQ(max7301_model_port_level(0, 27), 1);
}

TEST_F(Expanders, AReadBackMismatchSetsItsBitUntilTheNextMatch) {
  // One read is returned inverted: port 3 is command 0x24 + 3 = 0x27, and the written 0x01 comes
  // back as 0xFE. The repeated write then needs a matching read-back to clear the bit.
  max7301_model_corrupt_reads(0, 1);
  const std::string msg = "max7301_spiWrite (Device = 0): data difference during read back check of command 0x27 "
                          "(expected 0x01, read 0xFE)";
  int before = log_count(msg);
  EXPECT_FALSE(max7301_Digital_Write(0, 3, 1));
  EXPECT_EQ(log_count(msg), before + 1);
  EXPECT_TRUE(max7301_getComFaults(0) & MAX7301_FAULT_READBACK);
  EXPECT_TRUE(max7301_Digital_Write(0, 3, 1));
  EXPECT_FALSE(max7301_getComFaults(0) & MAX7301_FAULT_READBACK);
}

TEST_F(Expanders, StartUpRetriesAreCountedAndGivingUpIsRecorded) {
  // Init makes five attempts for a chip: three failures leave a fourth that succeeds, five use
  // them all up. Were there fewer attempts, chip 1 would meet the failures left over and show a
  // fault of its own.
  const struct {
    int failing;
    std::string msg;
    uint32_t faults0;
  } cases[] = {
      {3, "max7301_Init (Device = 0): 4 attempts were necessary to configure device; communication is unstable!",
       MAX7301_FAULT_RETRIED},
      {5, "max7301_Init (Device = 0): failed to configure device!", MAX7301_FAULT_INIT | MAX7301_FAULT_SPI},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    int before = log_count(c.msg);
    axispi_model_short_rx(c.failing); // each attempt ends at its first transfer
    // Init returns true even for a chip it gave up on; the fault bits and the log are what tell.
    EXPECT_TRUE(run_while_stepping(max7301_Init));
    EXPECT_EQ(log_count(c.msg), before + 1);
    EXPECT_EQ(max7301_getComFaults(0), c.faults0);
    EXPECT_EQ(max7301_getComFaults(1), 0u);
  }
}

TEST_F(Expanders, RefusalsNameTheFaultAndTouchNoRegister) {
  const struct {
    std::string msg;
    bool (*call)();
  } cases[] = {
      {"max7301_Digital_Write (Device = 2): MAX7301 device index invalid (2 >= 2)",
       [] { return max7301_Digital_Write(2, 0, 1); }},
      {"max7301_Digital_Write (Device = 0): Port invalid (28 >= 28)", [] { return max7301_Digital_Write(0, 28, 1); }},
      {"max7301_spiWrite (Device = 2): MAX7301 device index invalid (2 >= 2)",
       [] { return max7301_spiWrite(2, 0x24, 1); }},
      {"max7301_spiRead (Device = 5): MAX7301 device index invalid (5 >= 2)",
       [] {
         uint8_t v = 0;
         return max7301_spiRead(5, 0xA4, &v);
       }},
      {"max7301_getComFaults (Device = 2): MAX7301 device index invalid (2 >= 2)",
       [] { return max7301_getComFaults(2) != 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    int before = log_count(c.msg);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(log_count(c.msg), before + 1);
  }
  uint8_t r = 0;
  // A read command is the write command with bit 7 set, 0x24 becoming 0xA4; a command that has the
  // bit already is refused.
  EXPECT_FALSE(max7301_writeToRead(0xA4, &r));
  EXPECT_TRUE(max7301_writeToRead(0x24, &r));
  EXPECT_EQ(r, 0xA4);
  EXPECT_EQ(accesses(FpgaCore::Spi), 0);
}

TEST_F(Expanders, PullUpsAreRetriedThreeTimesAndComeBackAfterASupplyLoss) {
  ASSERT_TRUE(adc_pullup_init());
  const std::string msg = "adc_pullup_set(): repeated setting of pullup 2 times (channel 4, bank 1, req 1)!";
  int before = log_count(msg);
  // Two lost transfers spend the first two tries, so the third one sets the port and the message
  // counts two repeats. Bank 1 is expander 0 and the channel is its port.
  axispi_model_short_rx(2);
  adc_pullup_set(1, 4, 1);
  EXPECT_EQ(log_count(msg), before + 1);
  adc_pullup_set(2, 15, 1);
  EXPECT_EQ(max7301_model_port_level(0, 4), 0) << "a pull-up is on while its port is low";
  EXPECT_EQ(max7301_model_port_level(1, 15), 0);
  EXPECT_EQ(max7301_model_port_level(0, 5), 1);

  max7301_model_power_loss();
  EXPECT_EQ(max7301_model_port_level(0, 4), -1);
  // The requests outlive the chips' registers: after reInit both expanders show them again, with
  // the channels that have no request at the high level.
  ASSERT_TRUE(adc_pullup_reInit());
  for (int p = 0; p < 16; p++) {
    SCOPED_TRACE(p);
    EXPECT_EQ(max7301_model_port_level(0, p), p == 4 ? 0 : 1);
    EXPECT_EQ(max7301_model_port_level(1, p), p == 15 ? 0 : 1);
  }
  EXPECT_EQ(max7301_getComFaults(0), 0u);
}

// board.sock's supply drop takes the ON line low and the expanders' registers; after the return the
// expanders stay shut down until the re-application configures them and puts the pull-ups back.
TEST_F(Expanders, TheSupplyStimulusDropsTheOnLineAndTheExpanderRegisters) {
  ASSERT_TRUE(adc_pullup_init());
  adc_pullup_set(1, 4, 1);
  EXPECT_EQ(board_sock_exec("expander 0 4"), "0");
  EXPECT_EQ(board_sock_exec("expander 0 5"), "1");
  EXPECT_EQ(board_sock_exec("supply"), "on");
  EXPECT_EQ(gpio_model_pin(SUPPLY_MODEL_ON_PIN), 1);

  EXPECT_EQ(board_sock_exec("supply off"), "ok");
  EXPECT_EQ(board_sock_exec("supply"), "off");
  EXPECT_EQ(gpio_model_pin(SUPPLY_MODEL_ON_PIN), 0);
  EXPECT_EQ(board_sock_exec("expander 0 4"), "shutdown");
  EXPECT_EQ(board_sock_exec("expander 1 27"), "shutdown");
  // A dead chip answers zeros: a high level written cannot be read back.
  adc_pullup_set(1, 4, 0);
  EXPECT_NE(max7301_getComFaults(0), 0u);
  // A low level matches the zeros a dead chip returns, but the request must still be remembered
  // for the return of the supply.
  adc_pullup_set(1, 5, 1);

  EXPECT_EQ(board_sock_exec("supply on"), "ok");
  EXPECT_EQ(gpio_model_pin(SUPPLY_MODEL_ON_PIN), 1);
  EXPECT_EQ(board_sock_exec("expander 0 4"), "shutdown");
  ASSERT_TRUE(adc_pullup_reInit());
  // Both requests made while the supply was off count now: channel 4 is off and high, channel 5 on
  // and low.
  EXPECT_EQ(board_sock_exec("expander 0 4"), "1");
  EXPECT_EQ(board_sock_exec("expander 0 5"), "0");
  EXPECT_EQ(board_sock_exec("expander 0 6"), "1");
  // An expander past 1, a port past 27, a missing port, an unknown word and one word too many. The
  // reply has to begin with the error prefix, and the supply must stay on.
  for (const char* bad : {"expander 2 0", "expander 0 28", "expander 0", "supply maybe", "supply on off"})
    EXPECT_EQ(board_sock_exec(bad).rfind("error: ", 0), 0u) << bad;
  EXPECT_EQ(board_sock_exec("supply"), "on");
}
}  // namespace
