// Conversion pages: conversion of every type code through a measurement handle, shared rules, address checks, refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../frame/unit_env.h"
#include "conv_pages.h"
#include "seram.h"
#include "raster.h"
#include "seram_meas.h"

namespace {

// NaN compares unequal even to itself, so the cases compare result bytes and never floating-point
// values.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// One conversion: a source value of a type, a rule, a destination type and the bytes a copy of
// len gives (memory order).
struct conv_case_t {
  const char* what;
  uint8_t src_type;
  // A double holds every 32-bit integer and every float exactly, so one column serves all source
  // types.
  double src;  // stored as src_type
  float factor;
  float offset;
  uint8_t dst_type;
  uint32_t len;
  std::vector<uint8_t> out;
  int nan_logs;  // NaN messages the copy writes
};

// Takes the first n bytes of v in memory, which are its low bytes on a little-endian host. n must
// not exceed 8.
std::vector<uint8_t> le(uint64_t v, uint32_t n) {
  std::vector<uint8_t> b(n);
  memcpy(b.data(), &v, n);
  return b;
}
// The bit pattern is kept as it is, which lets a NaN be expected byte for byte.
std::vector<uint8_t> f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
std::vector<uint8_t> f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }

// Each result is source * factor + offset, then rounded and clamped to the destination type. For
// example 100 * 0.5 + 10 gives 60, and 65535 - 100000 = -34465 clamps to -32768, stored as 0x8000
// with the upper bytes of the 8-byte read zero. For 0.49999997, adding 0.5 in float and truncating
// would wrongly give 1. A row's position is its entry number on page 0, and other tests pick rows
// 0, 1, 14 and 18 by position, so new rows belong at the end.
const conv_case_t CASES[] = {
    {"300 to u8 clamps", CONV_S16, 300, 1, 0, CONV_U8, 1, {255}, 0},
    {"-0.5 to s16 rounds away from zero", CONV_F32, -0.5, 1, 0, CONV_S16, 2, le(0xFFFF, 2), 0},
    {"2.5 to s16 rounds away from zero", CONV_F32, 2.5, 1, 0, CONV_S16, 2, le(3, 2), 0},
    {"just below one half rounds down", CONV_F32, 0.49999997, 1, 0, CONV_S16, 2, le(0, 2), 0},
    {"NaN to s16 gives 0", CONV_F32, NaN, 1, 0, CONV_S16, 2, le(0, 2), 1},
    {"NaN to float stays NaN", CONV_F64, NaN, 1, 0, CONV_F32, 4, f32(NaN), 1},
    {"0.4 to bool", CONV_F32, 0.4, 1, 0, CONV_BOOL, 1, {0}, 0},
    {"0.6 to bool", CONV_F32, 0.6, 1, 0, CONV_BOOL, 1, {1}, 0},
    {"-7 to bool clamps to 0", CONV_S8, -7, 1, 0, CONV_BOOL, 1, {0}, 0},
    {"2^32 to u32 saturates", CONV_F64, 4294967296.0, 1, 0, CONV_U32, 4, le(0xFFFFFFFF, 4), 0},
    {"largest u32 source saturates", CONV_U32, 4294967295.0, 1, 0, CONV_U32, 4, le(0xFFFFFFFF, 4), 0},
    {"1e20 to s32 saturates high", CONV_F32, 1e20, 1, 0, CONV_S32, 4, le(0x7FFFFFFF, 4), 0},
    {"-3e9 to s32 saturates low", CONV_F32, -3e9, 1, 0, CONV_S32, 4, le(0x80000000, 4), 0},
    {"-1 to u32 clamps to 0", CONV_S32, -1, 1, 0, CONV_U32, 4, le(0, 4), 0},
    {"factor and offset", CONV_U8, 100, 0.5f, 10, CONV_U16, 2, le(60, 2), 0},
    {"negated s8 -128 clamps", CONV_S8, -128, -1, 0, CONV_S8, 1, {127}, 0},
    {"bool source", CONV_BOOL, 1, 1, 0, CONV_U8, 1, {1}, 0},
    {"s16 in an 8-byte read", CONV_U16, 65535, 1, -100000, CONV_S16, 8, le(0x8000, 8), 0},
    {"u32 result, low 2 bytes", CONV_U32, 0x12345600, 1, 0, CONV_U32, 2, le(0x5600, 2), 0},  // 24-bit exact
    {"double to float clamps", CONV_F64, 1e39, 1, 0, CONV_F32, 4, f32(FLT_MAX), 0},
    {"float to 64-bit float", CONV_F32, 1.25, 2, 0, CONV_F64, 8, f64(2.5), 0},
    {"unknown destination type", CONV_F32, 5, 1, 0, 9, 4, le(0, 4), 0},
};
constexpr uint32_t N_CASES = std::size(CASES);

// Page 0 holds one entry per case, page 1 two entries that reuse page 0's rules and one
// entry with a rule of its own; each entry reads its own source cell.
alignas(8) uint8_t g_src[N_CASES][8];
// Not const: registration overwrites each entry's rule number with its index in the shared table.
conv_entry_t g_page0[N_CASES];
conv_rule_t g_rules0[N_CASES];
// The descriptor takes a pointer to the count, so a constexpr value alone would not do.
uint32_t g_count0 = N_CASES;
float g_src1[3] = {3, 4, 5};
conv_entry_t g_page1[3];
// The first two equal rules of page 0 and must be shared; only the third is new.
const conv_rule_t g_rules1[] = {{1, 0}, {0.5f, 10}, {-2, 1}};
uint32_t g_count1 = 3;

void store_source(uint8_t* cell, uint8_t type, double v) {
  // The type of x decides how many bytes are written, so each case below casts first. The rest of
  // the 8-byte cell keeps its zeros.
  auto put = [cell](auto x) { memcpy(cell, &x, sizeof x); };
  switch (type) {
    case CONV_BOOL: case CONV_U8: put(static_cast<uint8_t>(v)); break;
    case CONV_S8: put(static_cast<int8_t>(v)); break;
    case CONV_U16: put(static_cast<uint16_t>(v)); break;
    case CONV_S16: put(static_cast<int16_t>(v)); break;
    case CONV_U32: put(static_cast<uint32_t>(v)); break;
    case CONV_S32: put(static_cast<int32_t>(v)); break;
    case CONV_F32: put(static_cast<float>(v)); break;
    default: put(v); break;
  }
}

// Builds the text the copy is expected to log. The memory address appears with its low 32 bits
// only, hence the cast.
std::string nan_log(const void* src, uint32_t addr) {
  char s[160];
  snprintf(s, sizeof s, "convMeasCopy(): NaN occured in measurement-label at address 0x%x, virtual A2L-address 0x%x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(src)), addr);
  return s;
}

class ConvPages : public ::testing::Test {
protected:
  // Pages are registered once per process and never removed.
  static void SetUpTestSuite() {
    for (uint32_t i = 0; i < N_CASES; i++) {
      store_source(g_src[i], CASES[i].src_type, CASES[i].src);
      g_rules0[i] = {CASES[i].factor, CASES[i].offset};
      // Before registration the rule field counts within the page's own rule table, so entry i
      // names g_rules0[i].
      g_page0[i] = {reinterpret_cast<uintptr_t>(g_src[i]), static_cast<uint16_t>(i), CASES[i].src_type,
                    CASES[i].dst_type};
    }
    // The 16-bit counter fits the rule field without a narrowing conversion, which braces would
    // reject.
    for (uint16_t i = 0; i < 3; i++)
      g_page1[i] = {reinterpret_cast<uintptr_t>(&g_src1[i]), i, CONV_F32, CONV_S32};
    const conv_page_desc_t d0{g_page0, &g_count0, g_rules0, nullptr};
    const conv_page_desc_t d1{g_page1, &g_count1, g_rules1, nullptr};
    // The table size is taken around page 0's registration, so that the tests can tell which page
    // added how many rules.
    rules_before = u32_data_conversion_tab_size;
    ok0 = convRegisterVirtualMeasTable(0, &d0);
    rules_after0 = u32_data_conversion_tab_size;
    ok1 = convRegisterVirtualMeasTable(1, &d1);
  }
  // Results are kept here and asserted in the tests that need them, as registering a second time
  // would be refused.
  static inline bool ok0 = false, ok1 = false;
  static inline uint32_t rules_before = 0, rules_after0 = 0;
};

TEST_F(ConvPages, EveryTypeConvertsClampsAndRoundsThroughAHandle) {
  ASSERT_TRUE(ok0);
  for (uint32_t i = 0; i < N_CASES; i++) {
    const conv_case_t& c = CASES[i];
    SCOPED_TRACE(c.what);
    // Page 0 adds no bits of its own, so the address is the conversion bit plus the entry number.
    const uint32_t addr = SERAM_MEAS_CONV_BIT | i;
    seram_meas_handle_t h;
    seramMeasClearHandle(&h);
    seramMeasSetupMeas(addr, R10ms, &h);
    ASSERT_EQ(h.kind, uint32_t{SERAM_MEAS_KIND_CONV});
    // A conversion handle keeps the virtual address, unlike a memory handle, whose source is a
    // pointer. The copy looks the entry up again from it.
    EXPECT_EQ(h.source, addr);
    EXPECT_EQ(seramMeasGetLatency(&h), 0);

    // Counted before the copy, so that only messages written by this copy are judged.
    const int logs = log_count(nan_log(g_src[i], addr));
    // The filler 0xAA exposes bytes the copy should have written but left alone.
    std::vector<uint8_t> out(c.len, 0xAA);
    seramMeasCopy(out.data(), c.len, &h);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(log_count(nan_log(g_src[i], addr)), logs + c.nan_logs);
  }
}

TEST_F(ConvPages, BigEndianCopyReversesTheConvertedValue) {
  const uint32_t i = 18;  // u32 0x12345600
  // Guards the fixed row number: inserting a row above it stops the test here instead of giving a
  // puzzling byte mismatch.
  ASSERT_EQ(CASES[i].src, 0x12345600);
  seram_meas_handle_t h;
  seramMeasSetupMeas(SERAM_MEAS_CONV_BIT | i, R10ms, &h);
  uint8_t out[4];
  seramMeasCopy_bigEndian(out, 4, &h);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x00}));
}

TEST_F(ConvPages, EqualRulesAreSharedAcrossPages) {
  ASSERT_TRUE(ok1);
  // Page 1 brings one rule that no entry of page 0 uses.
  EXPECT_EQ(u32_data_conversion_tab_size, rules_after0 + 1);
  EXPECT_EQ(g_page1[0].rule, g_page0[0].rule);   // factor 1, offset 0
  EXPECT_EQ(g_page1[1].rule, g_page0[14].rule);  // factor 0.5, offset 10
  // A new rule is appended at the end, so its index equals the table size before page 1 came.
  EXPECT_EQ(g_page1[2].rule, rules_after0);
  // Page 0's cases with factor 1, offset 0 share one rule too.
  EXPECT_EQ(g_page0[1].rule, g_page0[0].rule);
  // Fewer rules than entries were added, which is only possible if equal ones were merged.
  EXPECT_LT(rules_after0 - rules_before, N_CASES);
  EXPECT_EQ(log_count("convRegisterVirtualMeasTable(): Successfully done. New table size: " +
                      std::to_string(u32_data_conversion_tab_size) + " of 512"), 1);
  // 4 * -2 + 1, through the page's own rule.
  seram_meas_handle_t h;
  // The shift binds tighter than the bitwise or, so this is page 1, entry 2. That entry reads
  // g_src1[2], which is 5, and 5 * -2 + 1 gives -9.
  seramMeasSetupMeas(SERAM_MEAS_CONV_BIT | 1u << CONV_PAGE_SHIFT | 2, R10ms, &h);
  int32_t v = 0;
  seramMeasCopy(&v, 4, &h);
  EXPECT_EQ(v, -9);
}

TEST_F(ConvPages, UnknownPagesAndEntriesAreRefusedAndReadTheErrorCell) {
  struct row_t {
    uint32_t addr;
    bool known;
    const char* log;
  };
  // The page number sits in the bits just below the conversion bit: 0xD00000 is page 5, entry 0,
  // and 0xFFFFFF is page 7 with the highest entry number. Two rows probe the first entry past a
  // page's end, two a page that was not registered.
  const row_t rows[] = {
      {SERAM_MEAS_CONV_BIT | (N_CASES - 1), true, nullptr},  // last entry
      {SERAM_MEAS_CONV_BIT | N_CASES, false, "conversion_checkadr(): Virtual address does not exist, measuring 0x800016"},
      {SERAM_MEAS_CONV_BIT | 1u << CONV_PAGE_SHIFT | 3, false,
       "conversion_checkadr(): Virtual address does not exist, measuring 0x900003"},
      {0xD00000, false, "conversion_checkadr(): Virtual page 5 does not exist, measuring 0xD00000"},
      {0xFFFFFF, false, "conversion_checkadr(): Virtual page 7 does not exist, measuring 0xFFFFFF"},
  };
  // The refusal text above spells the entry count as 0x16, so adding a case must stop the build
  // until that text is adapted.
  static_assert(N_CASES == 0x16, "the refusal texts name the entry count");
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.addr);
    // The count is taken before the check and compared right after it, ahead of the setup call,
    // which resolves the same address once more.
    const int logs = r.log ? log_count(r.log) : 0;
    EXPECT_EQ(convCheckAdr(r.addr), r.known);
    if (r.log) {
      EXPECT_EQ(log_count(r.log), logs + 1);
    }
    seram_meas_handle_t h;
    seramMeasSetupMeas(r.addr, R10ms, &h);
    // A refused address still gives a usable handle: a memory handle on the error cell.
    EXPECT_EQ(h.kind, uint32_t{r.known ? SERAM_MEAS_KIND_CONV : SERAM_MEAS_KIND_MEMORY});
    if (!r.known) {
      EXPECT_EQ(h.source, reinterpret_cast<uintptr_t>(&seramErrorToggle));
      // Should such an address reach a copy, it reads the error cell, 8 bytes of it as well.
      uint64_t v = 1;
      convMeasCopy(r.addr, &v, 8);
      EXPECT_EQ(v, seramErrorToggle.load());
    }
  }
}

TEST_F(ConvPages, EntryWithoutSourceReadsTheErrorCell) {
  static float cell = 1;
  // Static, because a registered page is never removed and its entries must outlive this test.
  static conv_entry_t entries[] = {{0, 0, CONV_F32, CONV_F32}, {reinterpret_cast<uintptr_t>(&cell), 0, CONV_F32, CONV_F32}};
  // Factor 1 and offset 0 are already in the shared table, so this page does not enlarge it and
  // the size expected by the sharing test holds in whatever order the tests run.
  static const conv_rule_t rules[] = {{1, 0}};
  static const uint32_t count = 2;
  const conv_page_desc_t d{entries, &count, rules, nullptr};
  ASSERT_TRUE(convRegisterVirtualMeasTable(2, &d));
  const uint32_t page2 = SERAM_MEAS_CONV_BIT | 2u << CONV_PAGE_SHIFT;
  ASSERT_TRUE(convCheckAdr(page2));  // the entry exists; only its copy finds no source
  seram_1s();
  // Each 1 s step turns the error cell over, so the two passes see both of its states. The
  // starting value 1 is neither of them, so a copy that wrote nothing would fail.
  for (int second = 0; second < 2; second++, seram_1s()) {
    uint64_t v = 1;
    convMeasCopy(page2, &v, 8);
    EXPECT_EQ(v, seramErrorToggle.load());
  }
  // The neighbouring entry has a source and must be unaffected by the one without.
  float f = 0;
  convMeasCopy(page2 | 1, &f, 4);
  EXPECT_EQ(f, 1.0f);
}

TEST_F(ConvPages, RegistrationRefusalsChangeNothing) {
  // Locals are enough here, since every attempt is refused and no page keeps a pointer to them.
  conv_entry_t entries[] = {{reinterpret_cast<uintptr_t>(&g_src1[0]), 0, CONV_F32, CONV_F32}};
  // No other page uses this rule, so a refusal that came after appending it would show as a larger
  // table.
  const conv_rule_t rules[] = {{123, 456}};
  const uint32_t count = 1;
  const conv_page_desc_t d{entries, &count, rules, nullptr};
  struct row_t {
    uint32_t page;
    const conv_page_desc_t* desc;
    const char* log;
  };
  // 8 is the first index past the last page, 7. 0xFFFFFFFF would pass a signed comparison as -1.
  const row_t rows[] = {
      // Alternating, since the log writes a run of equal messages once.
      {8, &d, "convRegisterVirtualMeasTable(): Virtual page index too high"},
      {0, &d, "convRegisterVirtualMeasTable(): Virtual page already in use"},
      {0xFFFFFFFF, &d, "convRegisterVirtualMeasTable(): Virtual page index too high"},
      {1, &d, "convRegisterVirtualMeasTable(): Virtual page already in use"},
      {3, nullptr, "convRegisterVirtualMeasTable(): Virtual page descriptor incomplete"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.page);
    const uint32_t rules_in_use = u32_data_conversion_tab_size;
    const conv_entry_t* page0 = convAddrMap[0];
    const int logs = log_count(r.log);
    EXPECT_FALSE(convRegisterVirtualMeasTable(r.page, r.desc));
    EXPECT_EQ(log_count(r.log), logs + 1);
    EXPECT_EQ(u32_data_conversion_tab_size, rules_in_use);
    // The table already holds rules, so a rewritten entry would no longer be 0.
    EXPECT_EQ(entries[0].rule, 0);
    EXPECT_EQ(convAddrMap[0], page0);
    // Page 3 is the one free slot tried, and the missing descriptor must leave it free.
    EXPECT_EQ(convAddrMap[3], nullptr);
  }
}

TEST(ConvMeasType, UnknownRuleOrTypeStoresNothing) {
  // Starts at zero, so a stored 5 would be seen in any type's format.
  uint8_t out[CONV_SCRATCH] = {};
  convMeasType(5, out, CONV_RULES, CONV_S16);  // a rule index past the table stores nothing
  convMeasType(5, out, 0, CONV_TYPES);         // so does an unknown type
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
}

}  // namespace
