// The SPI layer against the simulated SPI core: register order of a transfer, refusals, short receives, lost
// completions, a stopped interrupt task and two tasks sharing the bus.
#include <string>
#include <thread>

#include "apal_config.h"
#include "clock.h"
#include "rtos.h"
#include "rtpman.h"
#include "spi_fixture.h"

namespace {
// The driver sits in the lowest byte of a device number, the module in the next and the chip
// select above them, so spi_device(3, 4, 2) is logged as 0x00020403 and CS1 as 0x10001. The
// expected log texts below depend on this layout.
constexpr spi_device_t CS0 = spi_device(SPI_DRIVER_AXI, 0, 0), CS1 = spi_device(SPI_DRIVER_AXI, 0, 1),
                       CS2 = spi_device(SPI_DRIVER_AXI, 0, 2);
// Offsets from the base of the core: the traces are compared with them directly, while the model
// test adds them to AXISPI_MODEL_BASE.
constexpr uint32_t SSR = 0x70, CR = 0x60, DTR = 0x68, DRR = 0x6C, SR = 0x64, RXOCC = 0x78, IPISR = 0x20;
// The bound of a completion wait in ticks, and some room for the stepping itself.
constexpr int WAIT_BOUND_TICKS = AXISPI_COMPLETION_WAIT_MS + 2;

// Holds just the fields that must match; the defaulted comparison lets whole vectors of accesses
// be compared in order.
struct Access {
  bool write;
  uint32_t offset, value;
  bool operator==(const Access&) const = default;
};
std::vector<Access> plain(const std::vector<FpgaAccess>& t) {
  std::vector<Access> out;
  for (const FpgaAccess& a : t) out.push_back({a.write, a.offset, a.value});
  return out;
}
std::string show(const std::vector<Access>& t) {
  std::string s;
  char b[48];
  for (const Access& a : t) {
    snprintf(b, sizeof b, "%c %02X %X\n", a.write ? 'W' : 'R', a.offset, a.value);
    s += b;
  }
  return s;
}

// A transfer in a task of its own, so the test can step time while it waits.
struct Background {
  spi_device_t dev;
  // Stays -1 while the transfer runs, then becomes 0 or 1. It is atomic because the task writes it
  // while the stepping loop polls it.
  std::atomic<int> result{-1};
  // The first task argument carries the address of the Background, so that object has to outlive
  // the task.
  static long entry(long self, long, long, long, long, long, long, long, long, long) {
    auto* b = reinterpret_cast<Background*>(self);
    uint8_t tx[2] = {1, 2}, rx[2] = {};
    b->result.store(spi_IOWriteRead(b->dev, 0, tx, rx, 2) ? 1 : 0);
    return 0;
  }
};
// Runs one transfer in a task and steps time until it ends → its result and the ticks it took.
std::pair<int, int> transfer_while_stepping(spi_device_t dev) {
  Background b;
  b.dev = dev;
  TASK_ID t = taskSpawn("tSpiWait", 100, 0, 20000, Background::entry, reinterpret_cast<long>(&b), 0, 0, 0, 0, 0, 0,
                        0, 0, 0);
  EXPECT_NE(t, TASK_ID_ERROR);
  int ticks = 0;
  // The transfer waits in stepped time, so this loop has to advance the clock for a timeout to
  // happen. The cap of 1000 ticks ends the stepping if no result comes.
  while (b.result.load() < 0 && ticks < 1000) {
    EXPECT_EQ(plat_clock_step(1), 0);
    ticks++;
  }
  // Joining comes before the return because the task still works on the local b.
  EXPECT_EQ(task_join(t, 60000), OK);
  return {b.result.load(), ticks};
}

using Spi = SpiTest;

TEST_F(Spi, OneTransferWritesAndReadsTheCoreInOrderForEverySetting) {
  const struct {
    uint32_t setting;
    int chip_mode; // bit 0 phase, bit 1 polarity
    // Phase adds 0x10 to the base value 0x006 and polarity adds 0x08, so setting 3 gives 0x01E.
    // Settings 1 and 2 expect the same mode.
    uint32_t mode_bits;
  } cases[] = {{0, 0, 0x006}, {1, 1, 0x016}, {2, 1, 0x016}, {3, 3, 0x01E}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The simulated chip has to use the same mode as the setting under test, so it is connected
    // anew for each case.
    axispi_model_connect(2, &chips_[2], c.chip_mode);
    remark();
    const uint8_t tx[3] = {0x11, 0x22, 0x33};
    uint8_t rx[3] = {};
    ASSERT_TRUE(spi_IOWriteRead(CS2, c.setting, tx, rx, 3));
    for (int i = 0; i < 3; i++) EXPECT_EQ(rx[i], chips_[2].answer(tx[i]));
    // The frames are queued while no chip is selected, and only then is the select bit cleared:
    // 0xFFFF without bit 2 is 0xFFFB for chip select 2. RXOCC reads one less than the number of
    // frames, so 2 stands for three. The closing writes deselect the chip and put CR at 0x1E6
    // whatever the setting was.
    const std::vector<Access> want = {
        {true, SSR, 0xFFFF}, {true, CR, 0x1E0 | c.mode_bits}, {true, DTR, 0x11}, {true, DTR, 0x22},
        {true, DTR, 0x33}, {true, SSR, 0xFFFB}, {true, CR, 0x080 | c.mode_bits},
        // the kernel side reads the completion and writes it back, which clears it
        {false, IPISR, 0x4}, {true, IPISR, 0x4},
        {false, SR, 0x4}, {false, RXOCC, 2}, {false, DRR, chips_[2].answer(0x11, 0xFFFF)},
        {false, DRR, chips_[2].answer(0x22, 0xFFFF)}, {false, DRR, chips_[2].answer(0x33, 0xFFFF)},
        {true, SSR, 0xFFFF}, {true, CR, 0x1E6}};
    std::vector<Access> got = plain(spi_trace());
    EXPECT_EQ(got, want) << show(got);
  }
}

TEST_F(Spi, RefusedTransfersSayWhyAndTouchNoRegister) {
  // One element more than the 16-frame limit, so the 17-frame requests still name a buffer of full
  // size.
  uint8_t buf[17] = {};
  const struct {
    const char* what;
    spi_device_t dev;
    uint32_t setting, count;
    std::string msg;
  } cases[] = {
      {"17 frames", CS0, 0, 17, "AxiSpi_WriteReadByte (Device = 0x0001): Buffer size exceeded (17 > 16)"},
      {"no frame", CS0, 0, 0, "AxiSpi_WriteReadByte (Device = 0x0001): Buffer cannot be 0"},
      {"chip select 3", spi_device(1, 0, 3), 0, 2, "(Device = 0x30001): ChipSelect invalid (3 >= 3)"},
      {"module 1", spi_device(1, 1, 0), 0, 2, "(Device = 0x0101): Module invalid (1 >= 1)"},
      {"setting 4", CS0, 4, 2, "(Device = 0x0001): Invalid phase/polarity setting #4"},
      {"FPGA driver", spi_device(2, 0, 1), 0, 2, "SpiFpga_WriteReadByte (Device = 0x10002): shall never be called"},
      {"unknown driver", spi_device(3, 4, 2), 0, 2,
       "Spi_IOWriteRead(): unknown/unsupported driver for SPI device 0x03 0x04 0x02 (0x00020403)"},
      {"loopback of 17 frames", spi_device(0, 0, 0), 0, 17, "SpiLoopback_WriteReadByte (Device = 0x0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log may already hold the same text, so the test checks for an increase of exactly one.
    int before = log_count(c.msg);
    remark();
    EXPECT_FALSE(spi_IOWriteRead(c.dev, c.setting, buf, buf, c.count));
    EXPECT_EQ(log_count(c.msg), before + 1);
    EXPECT_EQ(accesses(FpgaCore::Spi), 0);
  }
  uint16_t w[2] = {};
  const std::string msg16 = "Spi_IOWriteRead16(): unknown/unsupported driver for SPI device 0x00 0x00 0x01";
  int before = log_count(msg16);
  // The loopback driver accepts byte transfers but is refused as unsupported for 16-bit ones.
  EXPECT_FALSE(spi_IOWriteRead16(spi_device(0, 0, 1), 0, w, w, 2));
  EXPECT_EQ(log_count(msg16), before + 1);
  // The count has to be refused before the buffers are used, since w holds two words and not 17.
  EXPECT_FALSE(AxiSpi_WriteReadWord(CS0, 0, w, w, 17));
  EXPECT_EQ(accesses(FpgaCore::Spi), 0);
}

TEST_F(Spi, LoopbackCopiesOrZeroesWithoutHardware) {
  const spi_device_t lo = spi_device(SPI_DRIVER_LOOPBACK, 0, 0);
  const uint8_t tx[4] = {9, 8, 7, 6};
  uint8_t rx[4] = {1, 1, 1, 1};
  EXPECT_TRUE(spi_IOWriteRead(lo, 0, tx, rx, 4));
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 4), std::vector<uint8_t>(tx, tx + 4));
  // After the first call rx holds 9, 8, 7, 6, so zeros here show that a null transmit buffer
  // clears it instead of leaving it alone.
  EXPECT_TRUE(spi_IOWriteRead(lo, 0, nullptr, rx, 4));
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 4), std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(spi_IOWriteRead(lo, 0, tx, nullptr, 4));
  EXPECT_EQ(accesses(FpgaCore::Spi), 0);
}

TEST_F(Spi, NoTransmitSendsZerosAndWordsUseTheirOwnFrames) {
  uint8_t rx[2] = {};
  ASSERT_TRUE(spi_IOWriteRead(CS1, 0, nullptr, rx, 2));
  EXPECT_EQ(rx[0], chips_[1].answer(0));
  // With both buffers null the frames are still clocked and the call succeeds.
  EXPECT_TRUE(spi_IOWriteRead(CS1, 0, nullptr, nullptr, 2));
  const uint16_t tx[2] = {0x1234, 0xABCD};
  uint16_t rw[2] = {};
  ASSERT_TRUE(spi_IOWriteRead16(CS1, 0, tx, rw, 2));
  // The mask 0xFFFF asks the chip for its answer to a full 16-bit frame, so a word cut down to a
  // byte would not match.
  EXPECT_EQ(rw[0], chips_[1].answer(0x1234, 0xFFFF));
  EXPECT_EQ(rw[1], chips_[1].answer(0xABCD, 0xFFFF));
}

TEST_F(Spi, AShortReceiveFailsAndLeavesTheBusIdle) {
  const std::string msg = "AxiSpi_WriteReadByte (Device = 0x0001): Did not receive the expected number of bytes";
  int before = log_count(msg);
  axispi_model_short_rx(1);
  // The fill value 0xEE makes any write to the buffer by the failed transfer visible.
  uint8_t rx[2] = {0xEE, 0xEE};
  EXPECT_FALSE(spi_IOWriteRead(CS0, 0, nullptr, rx, 2));
  EXPECT_EQ(log_count(msg), before + 1);
  EXPECT_EQ(rx[0], 0xEE) << "nothing of a short receive is handed out";
  std::vector<Access> t = plain(spi_trace());
  // Guards the index size() - 2 below, which would wrap around on a shorter trace.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], (Access{true, SSR, 0xFFFF}));
  EXPECT_EQ(t.back(), (Access{true, CR, 0x1E6}));
  EXPECT_TRUE(spi_IOWriteRead(CS0, 0, nullptr, rx, 2)) << "the bus works again";
}

TEST_F(Spi, ALostCompletionFailsWithinTheBoundAndFreesTheBus) {
  const std::string msg = "AxiSpi_WriteReadByte (Device = 0x10001): Unexpected internal with ISR Semaphore";
  int before = log_count(msg);
  // Only one completion is dropped, so the transfer at the end of the test can succeed.
  axispi_model_drop_irqs(1);
  // This transfer ends by its timeout, so it runs in its own task while the test thread steps the
  // clock.
  auto [result, ticks] = transfer_while_stepping(CS1);
  EXPECT_EQ(result, 0);
  EXPECT_LE(ticks, WAIT_BOUND_TICKS);
  EXPECT_EQ(log_count(msg), before + 1);
  std::vector<Access> t = plain(spi_trace());
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.back(), (Access{true, CR, 0x1E6}));
  uint8_t rx[2] = {};
  EXPECT_TRUE(spi_IOWriteRead(CS1, 0, nullptr, rx, 2)) << "the mutex was given back";
}

TEST_F(Spi, AStoppedInterruptTaskFailsTransfersWithinTheBoundUntilTheModuleStartsAgain) {
  TASK_ID isr = taskNameToId("AxiSpiTask_0");
  ASSERT_NE(isr, TASK_ID_ERROR);
  ASSERT_EQ(taskDelete(isr), OK);
  // Waits until the task is really gone, so that it cannot still serve a completion of the
  // transfers below.
  ASSERT_EQ(task_join(isr, 60000), OK);
  // The second round shows that the first failure released the bus, as it too must end within the
  // bound.
  for (int i = 0; i < 2; i++) {
    auto [result, ticks] = transfer_while_stepping(CS0);
    EXPECT_EQ(result, 0);
    EXPECT_LE(ticks, WAIT_BOUND_TICKS);
  }
  int again = log_count("AxiSpi_Init(): Module #0 is already ready");
  // Starting a ready module again logs that fact but still succeeds, and it brings back the
  // interrupt task, as the transfer below shows.
  ASSERT_TRUE(AxiSpi_Init(0));
  EXPECT_EQ(log_count("AxiSpi_Init(): Module #0 is already ready"), again + 1);
  uint8_t rx[2] = {};
  EXPECT_TRUE(spi_IOWriteRead(CS0, 0, nullptr, rx, 2));
}

TEST_F(Spi, TwoTasksOnDifferentChipsNeverInterleave) {
  constexpr int ROUNDS = 300;
  // Chip 1 gets another mode than chip 0, so the two tasks also need different core settings and a
  // mix-up would spoil the answers.
  axispi_model_connect(1, &chips_[1], 1);
  std::atomic<int> bad{0};
  auto run = [&](spi_device_t dev, uint32_t setting, const TagChip& chip) {
    for (int i = 0; i < ROUNDS; i++) {
      // The first byte changes with each round and wraps after 255, so an answer left from the
      // round before does not pass.
      uint8_t tx[4] = {static_cast<uint8_t>(i), 1, 2, 3}, rx[4] = {};
      if (!spi_IOWriteRead(dev, setting, tx, rx, 4) || rx[0] != chip.answer(tx[0]) || rx[3] != chip.answer(3)) bad++;
    }
  };
  uint64_t before = axispi_model_interleaved();
  // std::thread copies its arguments, so std::cref is needed to pass the fixture's own chips.
  std::thread a(run, CS0, 0, std::cref(chips_[0])), b(run, CS1, 1, std::cref(chips_[1]));
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(axispi_model_interleaved(), before);
  // Four frames in each of 300 rounds make 1200 per chip; a lost or repeated frame would change
  // the count.
  EXPECT_EQ(chips_[0].frames(), 4 * ROUNDS);
  EXPECT_EQ(chips_[1].frames(), 4 * ROUNDS);
}

// The model itself must see a second writer, or the test above proves nothing.
TEST(SpiModel, AWriteFromAnotherThreadDuringATransferIsAFault) {
  axispi_model_reset();
  uint64_t before = axispi_model_interleaved();
  board_write32(AXISPI_MODEL_BASE + SSR, 0xFFFF);
  board_write32(AXISPI_MODEL_BASE + DTR, 1);
  // Joined at once, so the foreign write has happened before the counter is read.
  std::thread([] { board_write32(AXISPI_MODEL_BASE + DTR, 2); }).join();
  EXPECT_EQ(axispi_model_interleaved(), before + 1);
  board_write32(AXISPI_MODEL_BASE + CR, 0x80 | 0x06); // no chip selected: refused
  board_write32(AXISPI_MODEL_BASE + CR, 0x1E6);
  EXPECT_EQ(axispi_model_refused(), 1u);
  axispi_model_reset();
}
}  // namespace

namespace {
// A completion that comes before its forwarding is connected waits for the connect.
TEST(IrqForwarding, AnInterruptRaisedBeforeItsConnectIsDeliveredByTheConnect) {
  // The queue has to exist first, since the connect below finds it by name. It holds four messages
  // of four bytes, the size of one interrupt value.
  MSG_Q_ID q = msgQOpen("/IsrQ_Early", 4, 4, MSG_Q_FIFO, OM_CREATE, nullptr);
  ASSERT_NE(q, nullptr);
  // The result -1 tells that the line has no receiver yet; the value 0x5A is kept for the connect.
  EXPECT_EQ(kernel_irq_raise(77, 0x5A), -1);
  EXPECT_EQ(msgQNumMsgs(q), 0);
  ASSERT_EQ(RtpManUsrIntr_Connect(77, "/IsrQ_Early", 0, 0, 0, 0), 0);
  uint32_t v = 0;
  // NO_WAIT makes the receive fail unless the connect itself has already put the message into the
  // queue.
  ASSERT_EQ(msgQReceive(q, &v, sizeof v, NO_WAIT), static_cast<ssize_t>(sizeof v));
  EXPECT_EQ(v, 0x5Au);
  EXPECT_EQ(kernel_irq_raise(77, 0x6B), 0) << "connected lines deliver at once";
  ASSERT_EQ(msgQReceive(q, &v, sizeof v, NO_WAIT), static_cast<ssize_t>(sizeof v));
  EXPECT_EQ(v, 0x6Bu);
  // An empty queue at the end shows that the early interrupt was delivered once and not repeated
  // with the second one.
  EXPECT_EQ(msgQNumMsgs(q), 0);
  (void)msgQClose(q);
}
}  // namespace
