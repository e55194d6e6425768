// The GPIO driver against the block's register model: masked write words, bank table, refusals through the assertion hook, the pin set-up of start-up.
#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "board_sock.h"
#include "plat_assert.h"
#include "xgpiops.h"

namespace {
using Gpio = BoardTest;

std::vector<FpgaAccess> gpio_accesses(uint64_t mark) { return core_accesses(mark, FpgaCore::Gpio); }

XGpioPs ready_instance() {
  XGpioPs inst{};
  const XGpioPs_Config cfg{1, GPIO_MODEL_BASE};
  EXPECT_EQ(XGpioPs_CfgInitialize(&inst, &cfg, cfg.BaseAddr), 0);
  return inst;
}

TEST_F(Gpio, InitialisingFillsTheInstance) {
  XGpioPs inst = ready_instance();
  EXPECT_EQ(inst.GpioConfig.DeviceId, 1);
  EXPECT_EQ(inst.GpioConfig.BaseAddr, 0xE000A000u);
  EXPECT_EQ(inst.IsReady, 0x11111111u);
  ASSERT_NE(inst.Handler, nullptr);
  inst.Handler(inst.CallBackRef, 0, 0); // the stub does nothing
  // Initialising works on the instance alone: the trace of the GPIO core must stay empty, so a
  // caller can initialise without disturbing the pins.
  EXPECT_TRUE(gpio_accesses(mark_).empty());
}

TEST_F(Gpio, BankTableSplitsThePins) {
  struct Case {
    uint32_t pin;
    uint8_t bank, in_bank;
  };
  // The rows hold the first and last pin of each bank, plus 60. Bank 1 ends at pin 53 with 22
  // pins, so pin / 32 stops being right there and each bank's first pin has to be subtracted: 60 -
  // 54 gives bit 6 of bank 2, 117 - 86 gives bit 31 of bank 3.
  const Case cases[] = {{0, 0, 0},   {31, 0, 31}, {32, 1, 0},  {53, 1, 21}, {54, 2, 0},
                        {60, 2, 6},  {85, 2, 31}, {86, 3, 0},  {117, 3, 31}};
  for (const Case& c : cases) {
    uint8_t bank = 0xEE, p = 0xEE;
    ASSERT_TRUE(XGpioPs_GetBankPin(c.pin, &bank, &p)) << c.pin;
    EXPECT_EQ(bank, c.bank) << c.pin;
    EXPECT_EQ(p, c.in_bank) << c.pin;
  }
}

// One masked write per pin, and the model changes that pin alone.
TEST_F(Gpio, MaskedWritesCarryTheExactWordAndChangeOnlyTheirPin) {
  XGpioPs inst = ready_instance();
  struct Case {
    uint32_t pin, level, offset, word;
  };
  // Each word has an inverted mask in its upper half, where a 0 marks the bit to change, and the
  // data in its lower half. A bank has one such register for bits 0 to 15 and another 4 bytes on
  // for bits 16 to 31. Pin 76 is bit 22 of bank 2: offset 8 * 2 + 4 = 0x014, bit 6 of both halves,
  // so mask 0xFFBF and data 0x0040.
  const Case cases[] = {
      {57, 1, 0x010, 0xFFF70008}, {57, 0, 0x010, 0xFFF70000}, {76, 1, 0x014, 0xFFBF0040},
      {76, 0, 0x014, 0xFFBF0000}, {0, 1, 0x000, 0xFFFE0001},  {53, 1, 0x00C, 0xFFDF0020},
      {117, 1, 0x01C, 0x7FFF8000}, {9, 3, 0x000, 0xFDFF0200}, // only bit 0 of the level counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    // Every other latch bit of the bank set the opposite way, to see that none moves.
    uint8_t bank = 0, p = 0;
    ASSERT_TRUE(XGpioPs_GetBankPin(c.pin, &bank, &p));
    // The pin under test starts at the opposite level as well, so the write has to flip it and the
    // XOR below cannot hold its bit by luck.
    board_write32(GPIO_MODEL_BASE + 0x040 + 4u * bank, (c.level & 1) ? 0u : 0xFFFFFFFFu);
    const uint32_t before = board_read32(GPIO_MODEL_BASE + 0x040 + 4u * bank);
    // Moves the mark past the preparation, so the trace holds the accesses of WritePin alone when
    // its size is checked.
    remark();
    XGpioPs_WritePin(&inst, c.pin, c.level);
    std::vector<FpgaAccess> a = gpio_accesses(mark_);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].write);
    EXPECT_EQ(a[0].offset, c.offset);
    EXPECT_EQ(a[0].value, c.word);
    const uint32_t after = board_read32(GPIO_MODEL_BASE + 0x040 + 4u * bank);
    EXPECT_EQ(after ^ before, 1u << p);
    EXPECT_EQ(gpio_model_latch(static_cast<int>(c.pin)), static_cast<int>(c.level & 1));
  }
}

// ReadPin gives the latch, ReadPin2 the level on the pin; they differ on an undriven pin.
TEST_F(Gpio, LatchAndPinLevelAreDifferentRegisters) {
  XGpioPs inst = ready_instance();
  XGpioPs_WritePin(&inst, 78, 1);
  gpio_model_set_input(78, 0);
  EXPECT_EQ(XGpioPs_ReadPin(&inst, 78), 1u);
  EXPECT_EQ(XGpioPs_ReadPin2(&inst, 78), 0u);
  // Driven and enabled, the pin follows its latch.
  XGpioPs_SetDirectionPin(&inst, 78, 1);
  EXPECT_EQ(XGpioPs_ReadPin2(&inst, 78), 0u) << "output but not enabled: still the outside level";
  XGpioPs_SetOutputEnablePin(&inst, 78, 1);
  EXPECT_EQ(XGpioPs_ReadPin2(&inst, 78), 1u);
  EXPECT_EQ(gpio_model_dirm(2), 1u << 24);
  EXPECT_EQ(gpio_model_oen(2), 1u << 24);
  XGpioPs_SetDirectionPin(&inst, 78, 0);
  EXPECT_EQ(gpio_model_dirm(2), 0u);
}

// board.sock's pin line: the outside level a pin is given, and the level it shows.
TEST_F(Gpio, TheBoardSocketDrivesAndReadsPins) {
  XGpioPs inst = ready_instance();
  EXPECT_EQ(board_sock_exec("pin 81 1"), "ok");
  EXPECT_EQ(gpio_model_pin(81), 1);
  EXPECT_EQ(XGpioPs_ReadPin2(&inst, 81), 1u);
  EXPECT_EQ(board_sock_exec("pin 81"), "1");
  EXPECT_EQ(board_sock_exec("pin 0x51 0"), "ok");
  EXPECT_EQ(board_sock_exec("pin 81"), "0");
  // An enabled output shows its latch whatever the outside level.
  XGpioPs_WritePin(&inst, 18, 1);
  XGpioPs_SetDirectionPin(&inst, 18, 1);
  XGpioPs_SetOutputEnablePin(&inst, 18, 1);
  EXPECT_EQ(board_sock_exec("pin 18 0"), "ok");
  EXPECT_EQ(board_sock_exec("pin 18"), "1");
  const int on_line = gpio_model_pin(60);
  struct bad_t {
    const char* line;
    const char* why;
  };
  const bad_t refused[] = {
      {"pin", "usage: pin PIN [LEVEL]"},
      {"pin 1 1 1", "usage: pin PIN [LEVEL]"},
      {"pin 118 1", "pin is not one of 0..117"},
      {"pin -1", "pin is not one of 0..117"},
      {"pin 78 2", "level is not 0 or 1"},
      {"pin 78 high", "level is not 0 or 1"},
      {"pin 60 0", "pin 60 is the supply's ON line: \"supply on|off\" drives it"},
  };
  for (const bad_t& r : refused)
    EXPECT_EQ(board_sock_exec(r.line), std::string("error: \"") + r.line + "\": " + r.why);
  EXPECT_EQ(gpio_model_pin(60), on_line) << "a refused line changes nothing";
  EXPECT_EQ(gpio_model_pin(78), 0);
}

TEST_F(Gpio, RefusalsReportOnceToTheHookAndTouchNoRegister) {
  XGpioPs inst = ready_instance();
  XGpioPs blank{};
  struct Case {
    const char* what;
    // Both instances go to every call, so a row picks the ready or the blank one; the lambdas
    // capture nothing, which lets them convert to this plain function pointer.
    void (*call)(XGpioPs*, XGpioPs*);
  };
  const Case cases[] = {
      {"read pin 118", [](XGpioPs* i, XGpioPs*) { (void)XGpioPs_ReadPin(i, 118); }},
      {"read level of pin 118", [](XGpioPs* i, XGpioPs*) { (void)XGpioPs_ReadPin2(i, 118); }},
      {"write pin 118", [](XGpioPs* i, XGpioPs*) { XGpioPs_WritePin(i, 118, 1); }},
      {"direction of pin 200", [](XGpioPs* i, XGpioPs*) { XGpioPs_SetDirectionPin(i, 200, 1); }},
      {"direction 2", [](XGpioPs* i, XGpioPs*) { XGpioPs_SetDirectionPin(i, 57, 2); }},
      {"enable 2", [](XGpioPs* i, XGpioPs*) { XGpioPs_SetOutputEnablePin(i, 57, 2); }},
      {"bank of pin 118", [](XGpioPs*, XGpioPs*) {
         uint8_t b = 0, p = 0;
         EXPECT_FALSE(XGpioPs_GetBankPin(118, &b, &p));
       }},
      {"uninitialised instance", [](XGpioPs*, XGpioPs* b) { XGpioPs_WritePin(b, 57, 1); }},
      {"no instance", [](XGpioPs*, XGpioPs*) { (void)XGpioPs_ReadPin2(nullptr, 57); }},
      {"no configuration", [](XGpioPs*, XGpioPs* b) { EXPECT_NE(XGpioPs_CfgInitialize(b, nullptr, 0), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken anew for each row. An increase of exactly 1 also shows that a refusal is
    // not reported a second time by some further check in the same call.
    const uint64_t n = plat_assert_count();
    remark();
    c.call(&inst, &blank);
    EXPECT_EQ(plat_assert_count(), n + 1);
    const plat_assert_record_t r = plat_assert_last();
    ASSERT_NE(r.file, nullptr);
    EXPECT_NE(strstr(r.file, "modules/xilinx/xgpiops"), nullptr);
    EXPECT_GT(r.line, 0);
    EXPECT_TRUE(gpio_accesses(mark_).empty());
  }
  EXPECT_EQ(blank.IsReady, 0u);
}

// Each output: written 0, then made an output, then enabled; then the inputs; pins 18 and 54
// are never touched, whatever their direction was.
TEST_F(Gpio, StartUpConfiguresThePinsInOrder) {
  board_write32(GPIO_MODEL_BASE + 0x204, 1u << 18); // pin 18 left an output by whoever ran before
  board_write32(GPIO_MODEL_BASE + 0x284, (1u << 0) | (1u << 31)); // and pins 54 and 85 as well
  remark();
  ASSERT_TRUE(gpio_ini());
  std::vector<FpgaAccess> a = gpio_accesses(mark_);

  // The order is part of what is tested. An output takes five accesses and an input two, so the
  // trace must hold 10 * 5 + 12 * 2 = 74.
  const uint32_t outs[] = {76, 9, 77, 57, 66, 67, 68, 69, 70, 73};
  const uint32_t ins[] = {72, 61, 62, 63, 64, 65, 74, 60, 78, 79, 80, 81};
  size_t i = 0;
  auto bank_of = [](uint32_t pin, uint8_t* p) {
    uint8_t b = 0;
    EXPECT_TRUE(XGpioPs_GetBankPin(pin, &b, p));
    return b;
  };
  for (uint32_t pin : outs) {
    SCOPED_TRACE(pin);
    uint8_t p = 0;
    const uint8_t b = bank_of(pin, &p);
    // Ends the test when the trace is too short, before a[i] to a[i + 4] are indexed.
    ASSERT_LE(i + 5, a.size());
    EXPECT_TRUE(a[i].write);
    EXPECT_EQ(a[i].offset, 8u * b + (p < 16 ? 0u : 4u));
    // The data half is 0, so the latch is low before the pin becomes an output and no stale high
    // level appears on it.
    EXPECT_EQ(a[i].value & 0xFFFFu, 0u);
    const uint32_t dirm = 0x204 + 0x40u * b, oen = 0x208 + 0x40u * b;
    EXPECT_FALSE(a[i + 1].write);
    EXPECT_EQ(a[i + 1].offset, dirm);
    EXPECT_TRUE(a[i + 2].write);
    EXPECT_EQ(a[i + 2].offset, dirm);
    // Direction and enable are changed by read, modify and write, without a mask. The value
    // written must be the value just read plus this pin's bit, which keeps the other pins of the
    // bank as they were.
    EXPECT_EQ(a[i + 2].value, a[i + 1].value | (1u << p));
    EXPECT_FALSE(a[i + 3].write);
    EXPECT_EQ(a[i + 3].offset, oen);
    EXPECT_TRUE(a[i + 4].write);
    EXPECT_EQ(a[i + 4].offset, oen);
    EXPECT_EQ(a[i + 4].value, a[i + 3].value | (1u << p));
    i += 5;
  }
  for (uint32_t pin : ins) {
    SCOPED_TRACE(pin);
    uint8_t p = 0;
    const uint8_t b = bank_of(pin, &p);
    ASSERT_LE(i + 2, a.size());
    EXPECT_EQ(a[i].offset, 0x204 + 0x40u * b);
    EXPECT_FALSE(a[i].write);
    EXPECT_TRUE(a[i + 1].write);
    // An input loses its own direction bit, and the rest of the value read goes back unchanged.
    EXPECT_EQ(a[i + 1].value, a[i].value & ~(1u << p));
    i += 2;
  }
  EXPECT_EQ(i, a.size()) << "no further access";

  EXPECT_EQ(gpio_model_dirm(0), (1u << 18) | (1u << 9));
  // Pin 18 was given a direction only, so pin 9 is the one enabled output of bank 0.
  EXPECT_EQ(gpio_model_oen(0), 1u << 9);
  // Pin 9 lies in bank 0 and has to be left out here, as pin - 54 would wrap around and give an
  // invalid shift. The inputs need no such check: they all lie in 60..81.
  uint32_t out2 = 0;
  for (uint32_t pin : outs)
    if (pin >= 54 && pin <= 85) out2 |= 1u << (pin - 54);
  uint32_t in2 = 0;
  for (uint32_t pin : ins) in2 |= 1u << (pin - 54);
  EXPECT_EQ(gpio_model_oen(2), out2);
  EXPECT_EQ(out2 & in2, 0u);
  EXPECT_EQ(gpio_model_dirm(2), out2 | 1u | (1u << 31)) << "pins 54 and 85 keep their direction";
  for (uint32_t pin : outs) EXPECT_EQ(gpio_model_pin(static_cast<int>(pin)), 0) << pin;
}
}  // namespace
