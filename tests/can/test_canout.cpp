// CAN output in stepped time: fields packed as canmatrix encodes them, the seven checksums beside
// a Python reference, scaling, masks, counters, rows, events, budgets, priorities and every
// refusal of the configuration.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "can_env.h"
#include "canout.h"
#include "canout_conf.h"
#include "canout_internal.h"
#include "clock.h"
#include "gw_client.h"
#include "raster.h"
#include "time_util.h"

using namespace cantest;

namespace {
// Tests the CAN output by filling its configuration tables, calling CanOut_init, handing in
// measured values as the gateway would, and looking at the frames that reach the simulated bus.
// The fixture's helpers write one mailbox or signal entry each and must run before CanOut_init,
// while deliver needs the lists that CanOut_init builds. A call to tick then runs one raster and
// collects the frames of interface 0. Packing and checksums are compared with Python scripts; the
// other expectations are worked out by hand.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CanUnit);

using Bytes = std::vector<uint8_t>;

class CanOut : public ::testing::Test {
protected:
  // The static initialiser brings the environment up once per process, while the configuration is
  // set up again before each test. Taking the frames of both interfaces at the end drops what an
  // earlier test left on the bus.
  void SetUp() override {
    static bool once = [] {
      can_up();
      time_util_ini();
      gw_meas_ini();
      return true;
    }();
    (void)once;
    CanOut_initConfig();
    (void)kernel_can_take(0);
    (void)kernel_can_take(1);
  }
  // dlc is the DLC code, from which the byte length and the FD flag follow: code 15 gives 64 bytes
  // and sets fdf. Bit 31 of id marks an extended identifier.
  static void mailbox(uint16_t idx, uint32_t id, uint8_t dlc, int16_t raster, uint8_t intf = 0) {
    CanOutMailBoxConf_t& m = CanOutMailBoxConf[idx];
    m.intf = intf;
    m.can_id = id;
    m.dlc = dlc;
    m.length = static_cast<uint8_t>(canDLC2length(dlc));
    m.fdf = dlc > 8;
    m.raster = raster;
  }
  // A field of the message: unsigned, little-endian unless big, unscaled.
  static CanOutSignalConf_t& field(uint16_t i, uint8_t kind, uint16_t mb, uint16_t start, uint8_t len,
                                   bool big = false) {
    CanOutSignalConf_t& s = CanOutSignalConf[i];
    // Overwrites the whole entry, so it has to come before the other assignments. Callers adjust
    // the returned reference, which points into the global table, before they call CanOut_init.
    s = canout_unused_signal();
    s.kind = kind;
    s.mailbox = mb;
    s.start_bit = start;
    s.length = len;
    s.byte_order = big;
    s.factor = 0.0f;
    s.offset = 0.0f;
    s.data_type = CHAN_VT_UINT32;
    return s;
  }
  static CanOutSignalConf_t& constant(uint16_t i, uint16_t mb, uint16_t start, uint8_t len, uint32_t value,
                                      bool big = false) {
    CanOutSignalConf_t& s = field(i, CANOUT_CONSTANT, mb, start, len, big);
    s.constant = value;
    return s;
  }
  // A measured field of the signal page's address.
  static CanOutSignalConf_t& measured(uint16_t i, uint16_t mb, uint16_t start, uint8_t len, uint16_t type,
                                      uint32_t addr = 0x40010) {
    // The top byte of an address is the PID, so the default 0x40010 belongs to PID 0. The full
    // mask lets all bits of the value through.
    CanOutSignalConf_t& s = field(i, CANOUT_SIGNAL, mb, start, len);
    s.address = addr;
    s.data_type = type;
    s.mask = 0xFFFFFFFF;
    return s;
  }
  // The gateway's delivery of one slot to the list of measured value v: its bytes big-endian.
  static void deliver(int v, uint32_t value, uint32_t code = GW_CODE_OK) {
    // v counts the distinct measured values in CanOut_rec_data, not the signals. The two numbers
    // differ once signals share a value.
    canout_list_t* l = CanOut_rec_data[v].list;
    ASSERT_NE(l, nullptr);
    // Kept between calls because a delivery hands over the whole slot: without it, delivering
    // value 1 would reset value 0 of the same list to zero.
    static std::map<canout_list_t*, std::vector<uint8_t>> slots; // the list's last slot
    std::vector<uint8_t>& slot = slots[l];
    slot.resize(4 + 256);
    const uint8_t n = CanOut_rec_data[v].size;
    // Data starts after 4 bytes at the front of the slot. A 2-byte value 0xFF9C puts 0xFF at the
    // value's offset and 0x9C one byte later.
    for (uint8_t k = 0; k < n; k++) slot[4 + CanOut_rec_data[v].offset + k] = static_cast<uint8_t>(value >> (8 * (n - 1 - k)));
    // Goes through the registered data callback, with a null data pointer for every code other
    // than GW_CODE_OK.
    canout_man_callbacks.entry[GW_SERVICE_DATA].op(code, code == GW_CODE_OK ? slot.data() : nullptr, l);
  }
  // Returns everything waiting on interface 0, so frames that an earlier direct call to
  // CanOut_send_message left there would be included.
  static std::vector<KernelCanFrame> tick(int raster = R1ms) {
    CanOut_send_message(raster);
    return kernel_can_take(0);
  }
  static Bytes payload(const KernelCanFrame& f, uint32_t n) { return Bytes(f.data, f.data + n); }
};

// ---- packing ---------------------------------------------------------------------------------

std::string hex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t v : b) {
    snprintf(t, sizeof t, "%02x", v);
    s += t;
  }
  return s;
}

TEST_F(CanOut, FieldsArePackedAsCanmatrixEncodesThem) {
  // Big-endian start bits count from the top bit of byte 0 onwards, so start 4 is the fifth bit
  // from the top and a field runs on through rising numbers.
  struct F {
    uint16_t mb, start;
    uint8_t len;
    bool big;
    uint32_t value;
  };
  const std::vector<F> fields = {
      {0, 0, 16, false, 0x1234}, {0, 16, 3, false, 5},     {0, 19, 13, false, 0x1ABC}, {0, 37, 27, false, 0x5A5A5A5},
      {1, 4, 12, true, 0xABC},   {1, 16, 1, true, 1},      {1, 23, 9, true, 0x155},    {1, 33, 31, true, 0x3FFFFFF1},
      {2, 0, 32, false, 0xDEADBEEF}, {2, 320, 24, false, 0xC0FFEE}, {2, 455, 32, true, 0x89ABCDEF},
      {2, 507, 5, false, 0x1F},
  };
  mailbox(0, 0x101, 8, R1ms);
  mailbox(1, 0x102, 8, R1ms);
  // Bit 31 makes this an extended frame. The script gets the identifier without it, as 74565
  // (0x12345) with a separate flag of 1, and the sent frame also carries 0x12345.
  mailbox(2, 0x80012345, 15, R1ms);
  std::string in = "msg 0 257 0 8\nmsg 1 258 0 8\nmsg 2 74565 1 64\n";
  // An ordered map, so the frame lines go out for mailboxes 0, 1, 2 and the script's answers can
  // be read as want[0] to want[2].
  std::map<uint16_t, std::string> frames;
  for (uint16_t i = 0; i < fields.size(); i++) {
    const F& f = fields[i];
    constant(i, f.mb, f.start, f.len, f.value, f.big);
    in += "sig " + std::to_string(i) + " " + std::to_string(f.mb) + " " + std::to_string(f.start) + " " +
          std::to_string(f.len) + " " + (f.big ? "1" : "0") + "\n";
    frames[f.mb] += " " + std::to_string(i) + "=" + std::to_string(f.value);
  }
  for (const auto& [mb, values] : frames) in += "frame " + std::to_string(mb) + values + "\n";
  const std::string path = "/tmp/canout_oracle_" + std::to_string(getpid());
  std::ofstream(path) << in;
  FILE* p = popen(("/usr/bin/python3 " CANOUT_ORACLE " " + path + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> want;
  char line[512];
  while (fgets(line, sizeof line, p)) want.emplace_back(line, strcspn(line, "\n"));
  ASSERT_EQ(pclose(p), 0);
  unlink(path.c_str());
  ASSERT_EQ(want.size(), 3u);

  ASSERT_EQ(CanOut_init(), 0);
  std::vector<KernelCanFrame> got = tick();
  ASSERT_EQ(got.size(), 3u);
  std::map<uint32_t, std::string> by_id;
  // Looked up by identifier, so the check does not depend on the order in which the three messages
  // are sent.
  for (const KernelCanFrame& f : got) by_id[f.id] = hex(payload(f, canDLC2length(f.dlc)));
  EXPECT_EQ(by_id[0x101], want[0]);
  EXPECT_EQ(by_id[0x102], want[1]);
  EXPECT_EQ(by_id[0x12345], want[2]);
  // the edge cases by hand
  EXPECT_EQ(by_id[0x101].substr(0, 4), "3412") << "LE 16 bits at 0";
  EXPECT_EQ(by_id[0x102].substr(0, 4), "0abc") << "BE 12 bits at 4: the low nibble of byte 0, all of byte 1";
}

// ---- checksums -----------------------------------------------------------------------------

TEST_F(CanOut, SevenChecksumsAgreeWithAnIndependentReference) {
  canOut_calcChksum_ini();
  struct P {
    uint64_t mask;
    uint32_t length;
    Bytes data;
  };
  std::vector<P> payloads = {
      {0xFF, 8, {'1', '2', '3', '4', '5', '6', '7', '8'}},
      {0xFE, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {0x03, 2, {0xFF, 0xFF}},
      {0xFF, 4, {0x80, 0x7F, 0xFF, 0x01, 0xAA}},         // bits past the length count for nothing
      {0, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {uint64_t{1} << 40, 64, Bytes(64, 0x5A)},
      {~uint64_t{0}, 64, {}},
  };
  // Fills the last payload with varied bytes; the cast wraps them, so i = 0 gives 11 and i = 7
  // gives 270 - 256 = 14.
  for (int i = 0; i < 64; i++) payloads.back().data.push_back(static_cast<uint8_t>(i * 37 + 11));
  std::string in;
  for (P& p : payloads) {
    // Pads short payloads with zeros to 64 bytes but keeps bytes already there, so the 0xAA behind
    // length 4 reaches both implementations.
    p.data.resize(64);
    char m[32];
    snprintf(m, sizeof m, "%llx", static_cast<unsigned long long>(p.mask));
    in += std::string(m) + " " + std::to_string(p.length) + " " + hex(p.data) + "\n";
  }
  const std::string path = "/tmp/canout_chksum_" + std::to_string(getpid());
  std::ofstream(path) << in;
  FILE* f = popen(("/usr/bin/python3 " CANOUT_CHKSUM " " + path).c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The order is part of the exchange with the script: it has to print its results payload by
  // payload and, within each, in this order of types.
  const uint8_t types[] = {1, 2, 10, 11, 12, 20, 21};
  for (const P& p : payloads) {
    for (uint8_t t : types) {
      // No byte-sized checksum can equal 999, so a result that was not read cannot pass for a
      // match.
      unsigned want = 999;
      ASSERT_EQ(fscanf(f, "%u", &want), 1);
      EXPECT_EQ(canOut_calcChksum(t, p.mask, p.length, p.data.data()), want) << "type " << int(t) << " mask " << p.mask;
    }
  }
  ASSERT_EQ(pclose(f), 0);
  unlink(path.c_str());
  const uint8_t ff[2] = {0xFF, 0xFF};
  EXPECT_EQ(canOut_calcChksum(12, 3, 2, ff), 0xFF) << "0x1FE folds to 0xFE + 1";
  EXPECT_EQ(canOut_calcChksum(7, 3, 2, ff), 0) << "an unknown type";
}

TEST_F(CanOut, AChecksumCoversItsBytesButNeverItselfAndAnFdFrameReachesByte40) {
  mailbox(0, 0x200, 15, R1ms);
  constant(0, 0, 320, 8, 0x5A);  // byte 40
  constant(1, 0, 8, 8, 0x11);    // byte 1, outside the mask
  CanOutSignalConf_t& c = field(2, CANOUT_CHECKSUM, 0, 504, 8); // byte 63
  c.chksum_type = 20;
  // Bit n of the mask selects byte n. Bit 63 names the checksum's own byte, to show that it is
  // left out even when asked for.
  c.chksum_mask = uint64_t{1} << 40 | uint64_t{1} << 63;
  ASSERT_EQ(CanOut_init(), 0);
  std::vector<KernelCanFrame> got = tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[40], 0x5A);
  const uint8_t only[1] = {0x5A};
  // The expected value is the same checksum over the single byte 0x5A. It would differ if byte 1
  // or the checksum's own position took part.
  EXPECT_EQ(got[0].data[63], canOut_calcChksum(20, 1, 1, only));
}

// ---- values ------------------------------------------------------------------------------------

TEST_F(CanOut, ScalingRoundsAwayFromZeroClampsAndGivesZeroForNaN) {
  mailbox(0, 0x300, 8, R1ms);
  // The raw value 5 times 0.5 is 2.5, a tie that tells rounding away from zero (3) from rounding
  // to even (2).
  CanOutSignalConf_t& a = measured(0, 0, 0, 8, CHAN_VT_UINT8, 0x40010);
  a.factor = 0.5f;
  CanOutSignalConf_t& b = measured(1, 0, 8, 8, CHAN_VT_SINT16, 0x40014);
  // Scaling multiplies first and then adds the offset: -100 * 1 - 100 = -200, below the -128 that
  // a signed 8-bit field can hold.
  b.factor = 1.0f;
  b.offset = -100.0f;
  b.is_signed = 1;
  CanOutSignalConf_t& c = measured(2, 0, 16, 16, CHAN_VT_FLOAT, 0x40018);
  c.factor = 1.0f;
  CanOutSignalConf_t& d = measured(3, 0, 32, 32, CHAN_VT_FLOAT, 0x4001C);
  d.factor = 2.0f;
  // The field takes the bits of the scaled float itself, 0.25 * 2 = 0.5, so no rounding to an
  // integer happens.
  d.is_float = 1;
  ASSERT_EQ(CanOut_init(), 0);
  float nan = std::nanf(""), quarter = 0.25f;
  uint32_t nan_bits, quarter_bits;
  // deliver takes raw 32-bit values, so floats are passed by their bit pattern; a plain conversion
  // would turn 0.25 into 0.
  memcpy(&nan_bits, &nan, 4);
  memcpy(&quarter_bits, &quarter, 4);
  deliver(0, 5);
  deliver(1, 0xFF9C); // -100: -200 clamps to -128
  deliver(2, nan_bits);
  deliver(3, quarter_bits);
  std::vector<KernelCanFrame> got = tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[0], 3) << "2.5 rounds to 3";
  EXPECT_EQ(got[0].data[1], 0x80) << "-200 clamps to -128";
  EXPECT_EQ(got[0].data[2] | got[0].data[3] << 8, 0) << "NaN gives 0";
  float half;
  memcpy(&half, got[0].data + 4, 4);
  EXPECT_EQ(half, 0.5f) << "a float field without rounding";
}

TEST_F(CanOut, MasksApplyToMeasuredValuesOnlyAndInvalidDataLeavesZeros) {
  mailbox(0, 0x310, 8, R1ms);
  CanOutSignalConf_t& a = measured(0, 0, 0, 8, CHAN_VT_UINT32, 0x40020);
  // The lowest set bit of the mask gives the shift: 0x1234 & 0x0FF0 is 0x0230, and shifted right
  // by 4 it is the 0x23 expected below.
  a.mask = 0x0FF0; // shift 4
  CanOutSignalConf_t& z = measured(1, 0, 8, 8, CHAN_VT_UINT32, 0x40024);
  z.mask = 0;      // the file's default: no bits
  constant(2, 0, 16, 16, 0xBEEF).mask = 0x000F; // a constant goes in as it is
  ASSERT_EQ(CanOut_init(), 0);
  std::vector<KernelCanFrame> got = tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(payload(got[0], 4), (Bytes{0, 0, 0xEF, 0xBE})) << "no data yet: measured fields stay 0";
  deliver(0, 0x1234);
  deliver(1, 0xFFFFFFFF);
  got = tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(payload(got[0], 4), (Bytes{0x23, 0, 0xEF, 0xBE}));
  // A delivery without data makes the value invalid, and the field must fall back to 0 instead of
  // repeating the last 0x23.
  deliver(0, 0, GW_CODE_NO_DATA);
  got = tick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data[0], 0) << "data no longer valid";
}

TEST_F(CanOut, ValuesOfOneAddressWidthAndRasterAreHeldOnceAndEventMessagesMeasureIn10ms) {
  mailbox(0, 0x320, 8, R1ms);
  mailbox(1, 0x321, 8, R1ms);
  mailbox(2, 0x322, 8, CANOUT_RASTER_EVENT);
  CanOutMailBoxConf[2].ev_address = 0x40030;
  CanOutMailBoxConf[2].ev_mask = 1;
  // The first two signals agree in address, width and raster although they sit in different
  // messages, so four signals need just three recorded values.
  measured(0, 0, 0, 8, CHAN_VT_UINT8, 0x40040);
  measured(1, 1, 0, 8, CHAN_VT_UINT8, 0x40040);
  measured(2, 1, 8, 16, CHAN_VT_UINT16, 0x40040); // another width
  measured(3, 2, 0, 8, CHAN_VT_UINT8, 0x40040);   // another raster
  ASSERT_EQ(CanOut_init(), 0);
  EXPECT_EQ(CanOut_rec_count, 3u);
  EXPECT_EQ(CanOut_chans[0].source, CanOut_chans[1].source);
  EXPECT_EQ(CanOut_rec_data[2].raster, CANOUT_EVENT_RASTER);
  ASSERT_EQ(CanOut_event_count, 1u);
  ASSERT_NE(CanOut_events[0].list, nullptr);
  EXPECT_EQ(CanOut_events[0].list->raster, CANOUT_EVENT_RASTER);
  // The event channel and the value measured for the event message share one list, so the PID is
  // not asked twice in that raster.
  EXPECT_EQ(CanOut_events[0].list, CanOut_rec_data[2].list) << "one 10 ms list of the PID";
}

// ---- counters, rows, events -------------------------------------------------------------------

TEST_F(CanOut, CounterRunsFromZeroToItsEndThenFromItsStart) {
  mailbox(0, 0x400, 1, R1ms);
  // The very first frame carries 0, which lies below counter_start. After counter_end the count
  // returns to 1, so 0 does not come back.
  CanOutSignalConf_t& c = field(0, CANOUT_COUNTER, 0, 0, 4);
  c.counter_start = 1;
  c.counter_end = 3;
  ASSERT_EQ(CanOut_init(), 0);
  std::vector<int> seen;
  for (int i = 0; i < 8; i++)
    for (const KernelCanFrame& f : tick()) seen.push_back(f.data[0]);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 1}));
}

TEST_F(CanOut, MultiplexedRowsGoInTurnEachWithItsMultiplexerValue) {
  mailbox(0, 0x410, 2, R10ms);
  constant(0, 0, 12, 4, 0xA);                       // plain: in every frame
  field(1, CANOUT_MULTIPLEXER, 0, 0, 4);
  CanOutSignalConf_t& r1 = constant(2, 0, 8, 4, 1);
  // Turns the plain constant into a field of one row. Rows have to be entered in rising order of
  // row_value, here 2, 2, 7.
  r1.kind = CANOUT_MUX_CONSTANT;
  r1.row_value = 2;
  CanOutSignalConf_t& r1b = constant(3, 0, 4, 4, 3);
  r1b.kind = CANOUT_MUX_CONSTANT;
  r1b.row_value = 2;
  CanOutSignalConf_t& r2 = constant(4, 0, 8, 4, 5);
  r2.kind = CANOUT_MUX_CONSTANT;
  r2.row_value = 7;
  ASSERT_EQ(CanOut_init(), 0);
  std::vector<Bytes> seen;
  for (int i = 0; i < 3; i++)
    for (const KernelCanFrame& f : tick(R10ms)) seen.push_back(payload(f, 2));
  // Row 2 has 3 and the multiplexer value 2 in byte 0, giving 0x32, and the plain 0xA above 1 in
  // byte 1, giving 0xA1. Row 7 leaves the upper nibble of byte 0 at zero, so nothing of row 2
  // lingers.
  EXPECT_EQ(seen, (std::vector<Bytes>{{0x32, 0xA1}, {0x07, 0xA5}, {0x32, 0xA1}}));
}

TEST_F(CanOut, AFallingEdgeMessageWaitsForAValidLookThenFiresOncePerEdge) {
  mailbox(0, 0x420, 1, CANOUT_RASTER_EVENT);
  CanOutMailBoxConf[0].ev_address = 0x40050;
  CanOutMailBoxConf[0].ev_mask = 0x02;
  CanOutMailBoxConf[0].edge = CANOUT_EDGE_FALLING;
  constant(0, 0, 0, 8, 0x77);
  ASSERT_EQ(CanOut_init(), 0);
  canout_list_t* l = CanOut_events[0].list;
  ASSERT_NE(l, nullptr);
  // One look delivers a byte of the event channel, runs the event check once and returns how many
  // frames came out.
  auto look = [&](uint8_t byte) {
    uint8_t slot[8] = {0, 0, 0, 0, byte};
    canout_man_callbacks.entry[GW_SERVICE_DATA].op(GW_CODE_OK, slot, l);
    CanOut_event_message();
    return kernel_can_take(0).size();
  };
  EXPECT_EQ(look(0x00), 0u) << "the first look never fires";
  EXPECT_EQ(look(0x02), 0u) << "rising";
  EXPECT_EQ(look(0x00), 1u) << "falling";
  EXPECT_EQ(look(0x00), 0u);
  EXPECT_EQ(look(0x01), 0u) << "outside the mask";
  EXPECT_EQ(look(0x02), 0u);
  // 0xFD has every bit set except 0x02, the masked one, so this is a falling edge although the
  // byte as a whole grew.
  EXPECT_EQ(look(0xFD), 1u);
  EXPECT_TRUE(tick(R10ms).empty()) << "an event message is in no raster";
}

// ---- scheduling --------------------------------------------------------------------------------

TEST_F(CanOut, RateLimitHalfAMessagePerMillisecondSendsEveryOtherMillisecondInPriorityOrder) {
  CanOutIntfConf[0].rate_limit = 0.5f;
  mailbox(0, 0x7FF, 1, R10ms);
  mailbox(1, 0x7FE, 1, R10ms);
  // The extended flag takes part in the ordering, so this message sorts last although its number
  // 0x50 is the smallest.
  mailbox(2, 0x80000050, 1, R10ms);
  mailbox(3, 0x100, 1, R100ms);
  for (uint16_t i = 0; i < 4; i++) constant(i, i, 0, 8, i);
  ASSERT_EQ(CanOut_init(), 0);
  // The limit is held in tenths of a message per millisecond, so 0.5 becomes 5.
  EXPECT_EQ(CanOut_rate_limit_loc[0], 5);
  std::vector<uint32_t> order;
  for (canout_mb_t* m = CanOut_Prio_head[0]; m; m = m->next_prio) order.push_back(m->can_id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x100, 0x7FE, 0x7FF, 0x80000050}));
  CanOut_send_message(R10ms); // builds three, sends none: the 1 ms raster sends
  CanOut_send_message(R100ms);
  EXPECT_TRUE(kernel_can_take(0).empty());
  std::vector<uint32_t> sent;
  // Ten milliseconds at half a message each allow five frames, enough for the four that wait.
  for (int ms = 0; ms < 10; ms++)
    for (const KernelCanFrame& f : tick(R1ms)) sent.push_back(f.id | (f.extended ? 0x80000000u : 0));
  EXPECT_EQ(sent, (std::vector<uint32_t>{0x100, 0x7FE, 0x7FF, 0x80000050})) << "one every other ms";
  EXPECT_EQ(canout_sendmsg_ctr[0].load(), 4u);
}

TEST_F(CanOut, RateLimitsAreClampedAndRoundedToTenths) {
  CanOutIntfConf[0].rate_limit = 12.5f;
  CanOutIntfConf[1].rate_limit = 0.26f;
  ASSERT_EQ(CanOut_init(), 0);
  EXPECT_EQ(CanOut_rate_limit_loc[0], 80);
  // The clamped limit is also written back to the configuration. On the other interface 0.26 is
  // 2.6 tenths and rounds to 3.
  EXPECT_EQ(CanOutIntfConf[0].rate_limit, 8.0f);
  EXPECT_EQ(CanOut_rate_limit_loc[1], 3);
  EXPECT_EQ(log_count("CanOut_Init: CanOut configured 0 signals in 0 messages"), 1);
}

TEST_F(CanOut, StartDelayStopAndRastersThatNeverSend) {
  CanOutIntfConf[0].start_delay = 50;
  mailbox(0, 0x500, 1, R1ms);
  mailbox(1, 0x501, 1, RLAP);
  constant(0, 0, 0, 8, 1);
  constant(1, 1, 0, 8, 2);
  ASSERT_EQ(CanOut_init(), 0);
  EXPECT_EQ(log_count("CanOut_man: message 0x501 of raster 11 is built but never sent"), 1);
  timespec now{};
  clock_appltime(&now);
  const int64_t ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
  // The clock is shared by the tests of this process and may already be past the delay, in which
  // case there is nothing to wait for. At 20 ms the step is the missing 30 ms.
  if (ms < 50) {
    EXPECT_TRUE(tick().empty()) << "before the start delay";
    ASSERT_EQ(plat_clock_step(static_cast<int>(50 - ms)), 0);
  }
  EXPECT_EQ(tick().size(), 1u);
  // Runs rasters 0 to 9. The single frame comes from message 0x500 in the 1 ms raster.
  for (int r = 0; r < 10; r++) CanOut_send_message(r);
  EXPECT_EQ(kernel_can_take(0).size(), 1u) << "raster 11 is never sent";
  CanOut_stop();
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(log_count("CanOut_stop called"), 1);
}

// ---- configuration -----------------------------------------------------------------------------

TEST_F(CanOut, EveryConfigurationErrorIsRefusedNamingItsSignal) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; they write straight
    // to the global tables.
    void (*set)();
    const char* message;
  };
  // The faulty signal mostly sits at index 3, with unused entries before it, so the number in the
  // message has to be the table index and not a count of used signals.
  const Case cases[] = {
      {"raster 25", [] { mailbox(0, 1, 8, 25); constant(3, 0, 0, 8, 0); }, "CanOut_man: invalid time grid (3)"},
      {"kind 7", [] { mailbox(0, 1, 8, 0); constant(3, 0, 0, 8, 0).kind = 7; }, "illegal multiplexer type(3)"},
      {"two multiplexers", [] { mailbox(0, 1, 8, 0); field(3, 1, 0, 0, 4); field(4, 1, 0, 4, 4); },
       "CanOut_man: found double multiplexer (4)"},
      {"multiplexed without multiplexer", [] { mailbox(0, 1, 8, 0); constant(3, 0, 0, 8, 0).kind = 6; },
       "found multiplexed signal without multiplexer (3)"},
      {"unsorted rows",
       [] {
         mailbox(0, 1, 8, 0);
         field(3, 1, 0, 0, 4);
         constant(4, 0, 8, 8, 0).kind = 6;
         CanOutSignalConf[4].row_value = 5;
         constant(5, 0, 8, 8, 0).kind = 6;
         CanOutSignalConf[5].row_value = 4;
       },
       "CanOut_man: found unsorted multiplexer (5)"},
      {"129 messages",
       [] {
         mailbox(0, 1, 8, 0);
         mailbox(1, 2, 8, 0);
         // Neighbouring signals alternate between two mailboxes, so each signal opens a new
         // message: 129 of them, one over the limit of 128.
         for (uint16_t i = 0; i < 129; i++) constant(i, i % 2, 0, 8, 0);
       },
       "CanOut_man: too many mailboxes used, wrong config"},
      {"length 0", [] { mailbox(0, 1, 8, 0); constant(3, 0, 0, 0, 0); }, "signal length 0 not 1..32 (3)"},
      {"length 33", [] { mailbox(0, 1, 8, 0); constant(3, 0, 0, 33, 0); }, "signal length 33 not 1..32 (3)"},
      {"past an 8-byte payload", [] { mailbox(0, 1, 8, 0); constant(3, 0, 60, 8, 0); },
       "bits 60..67 outside the 8 payload bytes (3)"},
      {"past a 2-byte payload", [] { mailbox(0, 1, 2, 0); constant(3, 0, 9, 8, 0, true); },
       "bits 9..16 outside the 2 payload bytes (3)"},
      {"checksum past the payload", [] { mailbox(0, 1, 4, 0); field(3, CANOUT_CHECKSUM, 0, 32, 8); },
       "bits 32..39 outside the 4 payload bytes (3)"},
      {"right shift 32", [] { mailbox(0, 1, 8, 0); constant(3, 0, 0, 8, 0).right_shift = 32; },
       "right shift 32 not below 32 (3)"},
      {"mailbox 200", [] { constant(3, 200, 0, 8, 0); }, "mailbox index 200 not below 128 (3)"},
      {"PID 64", [] { mailbox(0, 1, 8, 0); measured(3, 0, 0, 8, CHAN_VT_UINT8, 0x40010040); },
       "names PID 64, not below 64 (3)"},
      {"event channel of PID 200",
       [] {
         mailbox(0, 1, 8, CANOUT_RASTER_EVENT);
         // The top byte 0xC8 is PID 200, so the PID limit is checked for event channels as well as
         // for measured signals.
         CanOutMailBoxConf[0].ev_address = 0xC8040000;
         constant(3, 0, 0, 8, 0);
       },
       "names PID 200, not below 64 (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanOut_initConfig();
    c.set();
    // The log goes on growing from case to case, so the check is that this run adds exactly one
    // line.
    const int before = log_count(c.message);
    EXPECT_EQ(CanOut_init(), 1);
    EXPECT_EQ(log_count(c.message), before + 1);
    // After a refusal the stop flag stays set and CanOut_send_message returns 1 without putting a
    // frame on the bus.
    EXPECT_TRUE(canOut_stop.load()) << "CAN output stays stopped";
    EXPECT_EQ(CanOut_send_message(R1ms), 1);
    EXPECT_TRUE(kernel_can_take(0).empty());
  }
}

TEST_F(CanOut, AnEventMessageWithoutEventChannelIsLoggedAndNeverSentAMessageOfNoInterfaceIsSkipped) {
  mailbox(0, 0x600, 1, CANOUT_RASTER_EVENT); // no event channel
  constant(0, 0, 0, 8, 1);
  mailbox(1, 0x601, 1, R1ms, 5);             // no such interface: skipped
  constant(1, 1, 0, 8, 1);
  // Neither message makes the configuration invalid: initialisation succeeds and the two are
  // simply left out of sending.
  ASSERT_EQ(CanOut_init(), 0);
  EXPECT_EQ(log_count("CanOut_man: invalid event data (0)"), 1);
  EXPECT_EQ(CanOut_event_count, 0u);
  CanOut_event_message();
  for (int r = 0; r < 10; r++) CanOut_send_message(r);
  EXPECT_TRUE(kernel_can_take(0).empty());
  EXPECT_STREQ(error_mgr_path_event[CANOUT_ERR_PATH].text, "CAN-OUT");
}

}  // namespace
