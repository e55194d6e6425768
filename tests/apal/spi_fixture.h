// Test support for the SPI layer: chips that answer known frames on the simulated bus, and the core's register trace.
#pragma once

#include <atomic>
#include <vector>

#include "axispi_model.h"
#include "board_fixture.h"
#include "max7301.h"
#include "max7301_model.h"
#include "clock.h"
#include "spi.h"
#include "supply_model.h"
#include "task.h"
#include "tle6232_model.h"

// The board's own expanders powered and started on a freshly reset SPI core, as start-up leaves them.
inline bool expanders_start() {
  axispi_model_reset();
  supply_model_set(true);
  max7301_model_power_loss();
  max7301_model_attach();
  return spi_IOInit() && run_while_stepping(max7301_Init);
}

// Answers every frame with its bitwise complement plus the chip's tag, and remembers what it got.
class TagChip : public SpiSlave {
public:
  explicit TagChip(uint32_t tag) : tag_(tag) {}
  void transfer(const uint32_t* tx, uint32_t* rx, int n) override {
    for (int i = 0; i < n; i++) rx[i] = ((~tx[i]) + tag_) & 0xFFFF;
    frames_ += n;
  }
  uint32_t answer(uint32_t frame, uint32_t mask = 0xFF) const { return ((~frame) + tag_) & mask; }
  int frames() const { return frames_.load(); }

private:
  uint32_t tag_;
  std::atomic<int> frames_{0};
};

class SpiTest : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    axispi_model_reset();
    for (int cs = 0; cs < AXISPI_MODEL_CHIPS; cs++) axispi_model_connect(cs, &chips_[cs], 0);
    ASSERT_TRUE(spi_IOInit());
    remark();
  }
  void TearDown() override {
    for (int cs = 0; cs < AXISPI_MODEL_CHIPS; cs++) axispi_model_connect(cs, nullptr, 0);
    max7301_model_attach(); // the board's own chips again
    tle6232_model_attach();
    BoardTest::TearDown();
  }
  // The SPI core's accesses since the last remark.
  std::vector<FpgaAccess> spi_trace() const {
    std::vector<FpgaAccess> all(FPGA_TRACE_DEPTH), out;
    all.resize(static_cast<size_t>(fpga_trace_since(mark_, all.data(), FPGA_TRACE_DEPTH)));
    for (const FpgaAccess& a : all)
      if (a.core == FpgaCore::Spi) out.push_back(a);
    return out;
  }
  TagChip chips_[AXISPI_MODEL_CHIPS] = {TagChip(0x10), TagChip(0x20), TagChip(0x30)};
};
