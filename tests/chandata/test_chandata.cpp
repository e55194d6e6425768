// Channel descriptions: attributes, value types, raw and physical values, readers in other tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "chan_env.h"
#include "gw_config.h"

using namespace chantest;

namespace {

// Takes a channel from its XML element to a physical value: the constructor reads the attributes
// or throws a text, readCyclic stores the value of one gateway slot, and chan_meas_getValue
// converts it and reports once whether it is new. A slot is a 4-byte timestamp followed by the
// value, high byte first. The instance count is shared by the whole program, so the parse tests
// expect it back at zero once their channels are gone. The last test runs one writer against two
// readers to check that no new-value flag is lost or taken twice.
TEST(ChanDataParse, AttributesAddressShiftAndTheSharedParser) {
  std::string next;
  auto ch = make(element("type=\"SINT16\" adr=\"40010\" mask=\"FF00\"" + COEF + " pid=\"7\" name=\"oil\" vtab=\"vt\"",
                         "><inner x=\"1\"/>text</ch>"),
                 nullptr, &next);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(next, "after") << "content is skipped to the end tag";
  // The PID goes into the top byte: 7 shifted left by 24, plus hex 40010, gives 0x07040010.
  EXPECT_EQ(ch->getAddress(), 0x07040010u);
  EXPECT_EQ(ch->getMask(), 0xFF00u);
  // The shift is the number of zero bits below the lowest set bit of the mask: 8 for FF00. A mask
  // of 0 gives shift 0.
  EXPECT_EQ(ch->getShift(), 8);
  EXPECT_EQ(ch->getType(), CHAN_VT_SINT16);
  // The scanner and the document made for this channel no longer exist here, so the texts must not
  // point into them.
  EXPECT_STREQ(ch->getName(), "oil");
  EXPECT_STREQ(ch->getVTab(), "vt");
  EXPECT_EQ(ch->listHandle(), 0u);
  EXPECT_EQ(ChanData::instances(), 1);
  auto second = make(element("type=\"UINT8\" adr=\"1\" mask=\"0\"" + COEF));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getAddress(), 1u) << "pid 0 stays 0";
  EXPECT_EQ(second->getShift(), 0);
  EXPECT_STREQ(second->getName(), "") << "absent name is empty, not the previous channel's";
  EXPECT_EQ(ChanData::instances(), 2);
  ch.reset();
  second.reset();
  EXPECT_EQ(ChanData::instances(), 0);
}

TEST(ChanDataParse, RefusalsNameWhatAndWhere) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"<r>\n <ch>text</ch></r>", "unexpected token in line 2 column 2"},
      {element("type=\"UINT8\" adr=\"1\" mask=\"0\" a=\"0\" c=\"0\" d=\"0\" e=\"0\" f=\"1\""),
       "mandatory attribute not found (b) in line 2 column 2"},
      {element("type=\"INT8\" adr=\"1\" mask=\"0\"" + COEF), "attribute has wrong value (INT8) in line 2 column 2"},
      {element("type=\"UINT8\" adr=\"0x1\" mask=\"0\"" + COEF), "attribute is no hex number (adr) in line 2 column 2"},
      {element("type=\"UINT8\" adr=\"1\" mask=\"0\"" + COEF + " pid=\"64\""),
       "value 64 out of range 0..63 (pid) in line 2 column 2"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(make(c.doc, &error), nullptr) << c.doc;
    EXPECT_EQ(error, c.error) << c.doc;
    // A constructor that throws gets no destructor call, so a count raised before the throw would
    // stay too high for good.
    EXPECT_EQ(ChanData::instances(), 0) << "a refused element counts no instance";
  }
}

// The array index is the configuration code. Codes outside 1 to 8, negative ones included, give
// 255 instead of a type.
TEST(ChanDataTypes, ConfigurationCodesToGatewayTypes) {
  const uint32_t expected[] = {255, CHAN_VT_UINT8, CHAN_VT_SINT8, CHAN_VT_UINT16, CHAN_VT_SINT16, CHAN_VT_UINT32,
                               CHAN_VT_SINT32, CHAN_VT_FLOAT, CHAN_VT_BOOL, 255};
  for (int32_t code = 0; code < 10; code++) EXPECT_EQ(ChanData::convDataType(code), expected[code]) << code;
  EXPECT_EQ(ChanData::convDataType(-1), 255u);
}

// One slot's value through readCyclic to the physical value.
TEST(ChanDataValue, RawNumberByTypeMaskAndShiftThenTheRationalConversion) {
  const double inf = HUGE_VAL;
  // With a, d and e at 0 and f at 1 the physical value is (raw - c) / b. First row: 0x0F masked
  // with 0x0C is 0x0C, shifted right by 2 is 3.
  struct Case {
    const char* type;
    const char* mask;
    std::vector<uint8_t> value;
    const char* b;
    const char* c;
    double physical;
  } cases[] = {
      {"UINT8", "0C", {0x0F}, "1", "0", 3},                // mask, then shift 2
      {"SINT16", "FF00", {0xFF, 0xFE}, "1", "0", -1},      // shift applies to signed types, the mask not
      {"SINT16", "0", {0xFF, 0xFE}, "1", "0", -2},
      {"UINT32", "0", {0, 0, 0, 25}, "10", "0", 2.5},      // linear: raw 25, b = 10
      {"SINT8", "0", {0x80}, "1", "0", -128},
      {"UINT16", "FFF0", {0xAB, 0xCD}, "1", "0", 0xABC},
      {"SINT32", "0", {0xFF, 0xFF, 0xFF, 0xFF}, "1", "-1", 0}, // (raw - c) with c = -1
      {"FLOAT", "FFFF", {0x40, 0x20, 0, 0}, "2", "0", 1.25},   // the mask leaves a float alone
      {"BOOL", "0", {0x01}, "1", "0", 1},
      {"UINT32", "0", {0, 0, 0, 25}, "0", "0", inf},       // b = 0: IEEE division
      {"SINT8", "0", {0xFF}, "0", "0", -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " mask " + c.mask);
    auto ch = make(element(std::string("type=\"") + c.type + "\" adr=\"1\" mask=\"" + c.mask + "\" a=\"0\" b=\"" +
                           c.b + "\" c=\"" + c.c + "\" d=\"0\" e=\"0\" f=\"1\""));
    ASSERT_NE(ch, nullptr);
    // Four timestamp bytes come first; the value starts at byte 4.
    std::vector<uint8_t> slot = {0, 0, 0, 1};
    slot.insert(slot.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(readCyclic(GW_CODE_OK, slot.data(), ch.get()), 1);
    double phys = 0;
    uint8_t nodata = 9;
    EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 1);
    EXPECT_EQ(phys, c.physical);
    EXPECT_EQ(nodata, 0);
  }
  // Kept out of the table because NaN is unequal to itself, so the comparison there could not
  // pass.
  auto zero = make(element("type=\"UINT8\" adr=\"1\" mask=\"0\" a=\"0\" b=\"0\" c=\"0\" d=\"0\" e=\"0\" f=\"1\""));
  const uint8_t slot[] = {0, 0, 0, 0, 0};
  (void)readCyclic(GW_CODE_OK, slot, zero.get());
  double phys = 0;
  (void)chan_meas_getValue(zero.get(), &phys, nullptr);
  EXPECT_TRUE(std::isnan(phys)) << "0 / 0";
}

TEST(ChanDataValue, NoDataUntilTheNextSlotAndTheNewValueFlagOnce) {
  auto ch = make(element("type=\"UINT8\" adr=\"1\" mask=\"0\"" + COEF));
  ASSERT_NE(ch, nullptr);
  double phys = -1;
  uint8_t nodata = 9;
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 0) << "nothing arrived yet";
  EXPECT_EQ(phys, 0.0);
  // These codes come with a null slot, which must not be read. Unlike the new-value flag, the
  // no-data mark is not used up by reading it.
  for (uint32_t code : {GW_CODE_NO_DATA, GW_CODE_NOT_CONNECTED}) {
    EXPECT_EQ(readCyclic(code, nullptr, ch.get()), 1);
    EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 0);
    EXPECT_EQ(nodata, 1) << code;
    EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 0);
    EXPECT_EQ(nodata, 1) << "until the next slot";
  }
  const uint8_t slot[] = {0, 0, 0, 0, 42};
  (void)readCyclic(GW_CODE_OK, slot, ch.get());
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 1);
  EXPECT_EQ(phys, 42.0);
  EXPECT_EQ(nodata, 0);
  // Reading takes the flag but leaves the value: the second call returns 0 and still delivers 42.
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, &nodata), 0) << "read once";
  EXPECT_EQ(phys, 42.0);
  EXPECT_EQ(chan_meas_getValue(nullptr, &phys, &nodata), 0);
  EXPECT_EQ(chan_meas_setup(nullptr, R10ms, 0), 0);
}

// Used to fail: a writer and two readers could lose a slot's flag or count it twice.
TEST(ChanDataValue, EveryNewValueFlagIsSeenByExactlyOneReader) {
  auto ch = make(element("type=\"UINT32\" adr=\"1\" mask=\"0\"" + COEF));
  ASSERT_NE(ch, nullptr);
  constexpr int kSlots = 20000;
  std::atomic<int> seen{0};
  std::atomic<bool> done{false};
  auto reader = [&] {
    double phys = 0;
    for (;;) {
      // The end mark is loaded before the read, so a reader that sees it still makes one full read
      // afterwards and cannot leave behind a flag set before the end.
      const bool last = done.load();
      seen += chan_meas_getValue(ch.get(), &phys, nullptr);
      if (last) return;
    }
  };
  std::thread r1(reader), r2(reader);
  // Counting from 1 lets the slot number serve as the expected total of flags seen so far, and as
  // the value sent.
  for (int i = 1; i <= kSlots; i++) {
    const uint8_t slot[] = {0, 0, 0, 0, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                            static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    (void)readCyclic(GW_CODE_OK, slot, ch.get());
    // Wait for a reader to take it, so each slot's flag counts once; a lost flag stops here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.load() < i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Gives up at the first lost flag; otherwise each later slot could wait out its five seconds
    // too.
    if (seen.load() < i) break;
  }
  done = true;
  r1.join();
  r2.join();
  EXPECT_EQ(seen.load(), kSlots);
  double phys = 0;
  EXPECT_EQ(chan_meas_getValue(ch.get(), &phys, nullptr), 0);
  EXPECT_EQ(phys, static_cast<double>(kSlots)) << "the last value, not an earlier one";
}

} // namespace
