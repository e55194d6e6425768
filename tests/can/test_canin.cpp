// CAN input: decoding edge cases, multiplexing, time-outs in stepped time, configuration errors and registration limits.
#include <cstring>
#include <string>

#include "can_env.h"
#include "canin_internal.h"
#include "seram_layout.h"

using namespace cantest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

constexpr uint32_t EXT = 1u << 31;

void mailbox(int k, uint8_t intf, uint32_t id, uint8_t fdf = 0) { CanInMailBoxConf[k] = {intf, id, fdf}; }

CanInSignalConf_t& sig(int i, uint16_t mb, uint16_t start, uint8_t len, uint8_t format = CANIN_UNSIGNED,
                       bool big = false, uint8_t rc = CANIN_PLAIN, uint32_t row = 0) {
  CanInSignalConf_t& s = CanInSignalConf[i];
  s.mailbox = mb;
  s.start_bit = start;
  s.length = len;
  s.format = format;
  s.byte_order = big ? 1 : 0;
  s.rc_type = rc;
  s.row_value = row;
  return s;
}

class CanIn : public ::testing::Test {
protected:
  void SetUp() override {
    can_up();
    CanIn_initConfig();
  }
  static void rx(int bus, uint32_t id, std::initializer_list<uint8_t> data, bool ext = false) {
    ASSERT_EQ(kernel_can_inject(bus, frame(id, data, ext)), 0);
    canPoll_1ms();
  }
  static void ticks(int n) {
    for (int i = 0; i < n; i++) CanIn_supervisor_1ms();
  }
  static int32_t slot(int i) { return static_cast<int32_t>(memory_canin[i]); }
};

TEST_F(CanIn, EmptyConfigurationCountsAsRunning) {
  CanInSignalConf[7].timeout_ms = 3;  // on no mailbox: still written and supervised
  CanInSignalConf[7].length = 8;
  CanInSignalConf[7].substitute = 0x5A;
  EXPECT_EQ(CanIn_init(), 0);
  EXPECT_EQ(log_count("CanIn_Init: empty configuration"), 1);
  EXPECT_TRUE(canin_initialized.load());
  EXPECT_EQ(canRxReqCnt.load(), 0u);
  memory_canin[7] = 0;
  ticks(3);
  EXPECT_EQ(memory_canin[7], 0x5Au);
}

// The edge cases of decoding: byte order at start bit 0, sign extension, a DLC of 0.
TEST_F(CanIn, ByteOrderSignAndEmptyFrames) {
  mailbox(0, 0, 0x100);
  sig(0, 0, 0, 16, CANIN_UNSIGNED, true);   // big-endian: byte 0 high
  sig(1, 0, 0, 16, CANIN_UNSIGNED, false);  // little-endian: byte 0 low
  sig(2, 0, 16, 12, CANIN_SIGNED);
  sig(3, 0, 16, 12, CANIN_UNSIGNED);
  sig(4, 0, 36, 8, CANIN_UNSIGNED, true);   // big-endian start 4: low nibble of byte 4, high nibble of byte 5
  sig(4, 0, 36, 8, CANIN_UNSIGNED, true).timeout_ms = 10;
  ASSERT_EQ(CanIn_init(), 0);
  EXPECT_EQ(log_count("CanIn_Init: CanIn successfully started (1 messages)"), 1);
  rx(0, 0x100, {0x12, 0x34, 0x00, 0x08, 0xAB, 0xCD});
  EXPECT_EQ(slot(0), 0x1234);
  EXPECT_EQ(slot(1), 0x3412);
  EXPECT_EQ(slot(2), -2048);
  EXPECT_EQ(slot(3), 2048);
  EXPECT_EQ(slot(4), 0xBC);
  ticks(9);
  rx(0, 0x100, {});  // DLC 0: nothing changes, the time-out keeps running
  EXPECT_EQ(slot(0), 0x1234);
  ticks(1);
  EXPECT_EQ(slot(4), 0);  // substitute 0
}

// A multiplexed signal of another row keeps its value and its time-out keeps running.
TEST_F(CanIn, MultiplexedRowsKeepTheirValues) {
  mailbox(3, 1, 0x123 | EXT);
  sig(10, 3, 0, 8);                                   // plain
  sig(11, 3, 8, 4, CANIN_UNSIGNED, false, CANIN_ROW_COUNTER);
  for (uint32_t r = 0; r < 12; r++) sig(12 + static_cast<int>(r), 3, 16, 16, CANIN_UNSIGNED, false, CANIN_MULTIPLEXED, r);
  sig(24, 3, 32, 8, CANIN_UNSIGNED, false, CANIN_MULTIPLEXED, 11).timeout_ms = 5;
  ASSERT_EQ(CanIn_init(), 0);
  for (uint8_t r = 0; r < 12; r++) rx(1, 0x123, {r, r, static_cast<uint8_t>(0x10 + r), 0x02, 0x77}, true);
  for (int r = 0; r < 12; r++) EXPECT_EQ(slot(12 + r), 0x0210 + r) << r;
  EXPECT_EQ(slot(11), 11);
  EXPECT_EQ(slot(24), 0x77);
  ticks(4);
  rx(1, 0x123, {1, 0x0E, 0xFF, 0xFF, 0x66}, true);  // row 14: no row has it
  EXPECT_EQ(slot(10), 1);
  EXPECT_EQ(slot(13), 0x0211);
  ticks(1);
  EXPECT_EQ(slot(24), 0);  // row 11's signal timed out meanwhile
  rx(1, 0x123, {0}, false);  // a standard id of the same value is another message
  EXPECT_EQ(slot(10), 1);
}

// The substitute is written once on the 100th tick after the last frame, and a frame ends
// the loss; an 8-bit substitute changes only the slot's first byte.
TEST_F(CanIn, TimeOutSubstituteOnceAndRecovery) {
  mailbox(0, 0, 0x200);
  sig(0, 0, 0, 8).timeout_ms = 100;
  CanInSignalConf[0].substitute = 0xEE;
  sig(1, 0, 8, 16).timeout_ms = 0;  // initial value only
  CanInSignalConf[1].substitute = 0xBEEF;
  memory_canin[0] = 0x11223344;
  memory_canin[1] = 0x11223344;
  ASSERT_EQ(CanIn_init(), 0);
  EXPECT_EQ(memory_canin[0], 0x112233EEu);
  EXPECT_EQ(memory_canin[1], 0x1122BEEFu);
  rx(0, 0x200, {0x01, 0x02, 0x03});
  EXPECT_EQ(memory_canin[0], 1u);
  ticks(99);
  EXPECT_EQ(memory_canin[0], 1u);
  ticks(1);
  EXPECT_EQ(memory_canin[0], 0xEEu);
  memory_canin[0] = 0xA5A5A5A5;  // no second write while the loss lasts
  ticks(500);
  EXPECT_EQ(memory_canin[0], 0xA5A5A5A5u);
  EXPECT_EQ(memory_canin[1], 0x0302u);
  rx(0, 0x200, {0x09, 0x00, 0x00});
  EXPECT_EQ(memory_canin[0], 9u);
  ticks(100);
  EXPECT_EQ(memory_canin[0], 0xEEu);
  EXPECT_EQ(memory_canin[1], 0x0000u);
}

struct ConfigErrorCase {
  const char* what;
  void (*configure)();
  const char* message;
};

// Every refused configuration names its signal, registers nothing and leaves CAN input off.
TEST_F(CanIn, ConfigurationErrorsNameTheSignal) {
  const ConfigErrorCase cases[] = {
      {"mailboxes go down", [] { sig(0, 5, 0, 8); sig(1, 4, 0, 8); },
       "CanIn_Init: Config Error: mailbox index not up counting (1)"},
      {"plain after row counter", [] { sig(3, 0, 0, 4, 1, false, CANIN_ROW_COUNTER); sig(4, 0, 8, 8); },
       "CanIn_Init: Config Error: not multiplexed signal config after row counter config (4)"},
      {"two row counters", [] { sig(3, 0, 0, 4, 1, false, CANIN_ROW_COUNTER); sig(5, 0, 8, 4, 1, false, CANIN_ROW_COUNTER); },
       "CanIn_Init: Config Error: two row counter for one msg (5)"},
      {"rows unsorted",
       [] {
         sig(0, 0, 0, 4, 1, false, CANIN_ROW_COUNTER);
         sig(1, 0, 8, 8, 1, false, CANIN_MULTIPLEXED, 4);
         sig(2, 0, 8, 8, 1, false, CANIN_MULTIPLEXED, 3);
       },
       "CanIn_Init: Config Error: row counter values not sorted per message (2)"},
      {"multiplexed first", [] { sig(6, 0, 8, 8, 1, false, CANIN_MULTIPLEXED, 1); },
       "CanIn_Init: Config Error: multiplexed signal config before row counter config (6)"},
      {"length 0", [] { sig(8, 0, 0, 0); }, "CanIn_Init: Config Error: signal length not 1..64 (8)"},
      {"length 65", [] { sig(8, 1, 0, 65); }, "CanIn_Init: Config Error: signal length not 1..64 (8)"},
      {"nine bytes", [] { sig(9, 1, 4, 64); }, "CanIn_Init: Config Error: signal touches more than 8 payload bytes (9)"},
      {"classic past byte 7", [] { sig(9, 0, 60, 8); },
       "CanIn_Init: Config Error: signal reaches beyond the message's payload (9)"},
      {"big-endian past byte 7", [] { sig(9, 0, 62, 3, CANIN_UNSIGNED, true); },
       "CanIn_Init: Config Error: signal reaches beyond the message's payload (9)"},
      {"FD past byte 63", [] { sig(2, 1, 505, 8); },
       "CanIn_Init: Config Error: signal reaches beyond the message's payload (2)"},
  };
  for (const ConfigErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CanIn_initConfig();
    for (int k = 0; k < 6; k++) mailbox(k, 0, 0x300 + static_cast<uint32_t>(k), k == 1);
    c.configure();
    EXPECT_EQ(CanIn_init(), 1);
    EXPECT_EQ(log_count(c.message), 1);
    EXPECT_EQ(canRxReqCnt.load(), 0u);
    EXPECT_FALSE(canin_initialized.load());
  }
  // The largest layouts that fit are taken: eight bytes of a classic frame, the FD frame's last byte.
  CanIn_initConfig();
  mailbox(0, 0, 0x300);
  mailbox(1, 0, 0x301, 1);
  sig(0, 0, 0, 64);
  sig(1, 1, 504, 8);
  EXPECT_EQ(CanIn_init(), 0);
  EXPECT_EQ(canRxReqCnt.load(), 2u);
}

// Signals on unused mailboxes or interfaces are not decoded; a change of mailbox or an unused
// entry starts another message.
TEST_F(CanIn, RunsOfSignalsBecomeMessages) {
  mailbox(0, 0, 0x10);
  mailbox(1, 255, 0x11);
  mailbox(2, 0, 0x12);
  sig(0, 0, 0, 8);
  sig(2, 0, 8, 8);   // entry 1 unused: a second message of mailbox 0
  sig(3, 1, 0, 8);   // unused mailbox
  sig(4, 2, 0, 8);
  ASSERT_EQ(CanIn_init(), 0);
  EXPECT_EQ(log_count("CanIn_Init: CanIn successfully started (3 messages)"), 1);
  EXPECT_EQ(canRxReqCnt.load(), 3u);
  EXPECT_EQ(active_error(0x2090), 0);  // CAN-IN cleared
  rx(0, 0x10, {1, 2});
  rx(0, 0x11, {3});
  rx(0, 0x12, {4});
  EXPECT_EQ(slot(0), 1);
  EXPECT_EQ(slot(2), 2);
  EXPECT_EQ(slot(3), 0);
  EXPECT_EQ(slot(4), 4);
}

// With the driver's table nearly full the second message cannot be bound: CAN02 records it,
// the first message is decoded, and CAN input stays off (no time-outs).
TEST_F(CanIn, FullRegistrationTableSetsTheInterfaceError) {
  for (uint32_t i = 0; i < CAN_RX_REQ_MAX - 1; i++) ASSERT_EQ(canRegisterRxFunc(0, 0, 0x700, nullptr, nullptr), 0);
  mailbox(0, 0, 0x40);
  mailbox(1, 1, 0x41 | EXT);
  sig(0, 0, 0, 8).timeout_ms = 2;
  sig(1, 1, 0, 8);
  EXPECT_EQ(CanIn_init(), 1);
  EXPECT_EQ(log_count("CanIn_Init: could not bind CAN message"), 1);
  EXPECT_EQ(active_error(0x0401), 0x0114);
  EXPECT_EQ(active_error(0x0400), 0);
  EXPECT_FALSE(canin_initialized.load());
  rx(0, 0x40, {0x33});
  EXPECT_EQ(slot(0), 0x33);
  ticks(5);
  EXPECT_EQ(slot(0), 0x33);
}

}  // namespace
