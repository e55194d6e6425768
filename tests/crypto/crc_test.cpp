// CRC-16 and CRC-32 against python3-crcmod.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crc.h"
#include "oracle_support.h"

namespace {

using oracle::bytes;
using oracle::hex;

// Checks three 16-bit CRCs and one 32-bit CRC against fixed check values and against an oracle
// process. The oracle tests collect text requests, send them in one oracle::ask call and match
// answers to inputs by position, so requests and stored inputs must be pushed in the same order.
// The variants() table puts the differing signatures behind one callable, which lets the length
// and chaining tests loop over it. Random inputs come from generators with fixed seeds, so a
// failing case repeats on the next run.
const char kCheck[] = "123456789";

// One variant: its oracle name and the call that continues a start value.
struct variant {
  const char* name;
  // Trims a random start value to the register width, so the oracle gets the same number the
  // 16-bit calls see after their cast: 0x12345678 becomes 0x5678.
  uint32_t width_mask;
  uint32_t caller_start;  // what the callers pass
  std::function<uint32_t(const uint8_t*, size_t, uint32_t)> accu;
};

// Built once on first use and then constant, so pointers to its elements stay valid and its order
// can serve as an index into the answers.
const std::vector<variant>& variants() {
  static const std::vector<variant> v = {
      {"ccitt_false", 0xFFFF, 0xFFFF,
       [](const uint8_t* p, size_t n, uint32_t s) {
         return uint32_t{crc16_ccitt_accu(p, n, static_cast<uint16_t>(s))};
       }},
      {"mcrf4xx", 0xFFFF, 0xFFFF,
       [](const uint8_t* p, size_t n, uint32_t s) {
         return uint32_t{crc16_ccitt_lsb_accu(p, n, static_cast<uint16_t>(s))};
       }},
      {"arc", 0xFFFF, 0,
       [](const uint8_t* p, size_t n, uint32_t s) {
         return uint32_t{crc16_ibm_accu(p, n, static_cast<uint16_t>(s))};
       }},
      {"bsd32", 0xFFFFFFFF, 0,
       [](const uint8_t* p, size_t n, uint32_t s) {
         // The state is updated in place through the pointer; s is the lambda's own copy, so the
         // caller's start value stays as it was.
         crc32_update(p, n, &s);
         return s;
       }},
  };
  return v;
}

// Writes the start value as hex without a prefix, for example "crc arc 0 313233". Empty data
// becomes "-", which keeps the number of fields the same. Eight hex digits and the terminator fit
// in s.
std::string crc_request(const char* name, uint32_t start, const uint8_t* p, size_t n) {
  char s[16];
  std::snprintf(s, sizeof s, "%x", start);
  return std::string("crc ") + name + " " + s + " " + hex(p, n);
}

uint32_t parse(const std::string& h) { return static_cast<uint32_t>(std::stoul(h, nullptr, 16)); }

TEST(Crc, CheckValuesOfTheCatalogue) {
  const auto* p = reinterpret_cast<const uint8_t*>(kCheck);
  const size_t n = std::strlen(kCheck);
  EXPECT_EQ(crc16_ccitt(p, n), 0x29B1);
  EXPECT_EQ(crc16_ccitt_accu(p, n, 0xFFFF), 0x29B1);
  EXPECT_EQ(crc16_ccitt_lsb_accu(p, n, 0xFFFF), 0x6F91);
  EXPECT_EQ(crc16_ibm_accu(p, n, 0), 0xBB3D);
  // The familiar CRC-32 gives 0xCBF43926 for these digits because it starts from all ones and
  // inverts the result; this one starts at 0 and returns the plain state.
  EXPECT_EQ(crc32_bsd(p, n), 0x2DFD2D88u);
}

TEST(Crc, CheckValuesAgreeWithCrcmod) {
  const auto* p = reinterpret_cast<const uint8_t*>(kCheck);
  const size_t n = std::strlen(kCheck);
  // Answers 0 to 3 come from requests with an explicit start value, 4 to 6 from crcmod's
  // predefined algorithms, so a wrong parameter set on the oracle's side would show up as a
  // disagreement between the two groups.
  const auto a = oracle::ask({crc_request("ccitt_false", 0xFFFF, p, n),
                              crc_request("mcrf4xx", 0xFFFF, p, n), crc_request("arc", 0, p, n),
                              crc_request("bsd32", 0, p, n),
                              "crc_predefined crc-ccitt-false " + hex(p, n),
                              "crc_predefined crc-16-mcrf4xx " + hex(p, n),
                              "crc_predefined crc-16 " + hex(p, n)});
  EXPECT_EQ(crc16_ccitt(p, n), parse(a[0]));
  EXPECT_EQ(crc16_ccitt_lsb_accu(p, n, 0xFFFF), parse(a[1]));
  EXPECT_EQ(crc16_ibm_accu(p, n, 0), parse(a[2]));
  EXPECT_EQ(crc32_bsd(p, n), parse(a[3]));
  EXPECT_EQ(crc16_ccitt(p, n), parse(a[4]));
  EXPECT_EQ(crc16_ccitt_lsb_accu(p, n, 0xFFFF), parse(a[5]));
  EXPECT_EQ(crc16_ibm_accu(p, n, 0), parse(a[6]));
}

TEST(Crc, EmptyInputReturnsTheStartValue) {
  const uint8_t dummy = 0x5A;
  for (uint32_t start : {0x0u, 0xFFFFu, 0x1234u, 0xFFFFFFFFu, 0x89ABCDEFu}) {
    const auto s16 = static_cast<uint16_t>(start);
    EXPECT_EQ(crc16_ccitt_accu(&dummy, 0, s16), s16);
    EXPECT_EQ(crc16_ccitt_lsb_accu(&dummy, 0, s16), s16);
    EXPECT_EQ(crc16_ibm_accu(&dummy, 0, s16), s16);
    EXPECT_EQ(crc16_ccitt_lsb_accu(nullptr, 0, s16), s16);
    uint32_t state = start;
    crc32_update(&dummy, 0, &state);
    EXPECT_EQ(state, start);
  }
  // With no data the one-call functions reveal their built-in start values.
  EXPECT_EQ(crc16_ccitt(&dummy, 0), 0xFFFF);
  EXPECT_EQ(crc32_bsd(&dummy, 0), 0u);
  // A non-zero value beforehand proves that crc32_start really writes the state.
  uint32_t state = 0xDEADBEEF;
  crc32_start(&state);
  EXPECT_EQ(state, 0u);
}

// Lengths around the 8-byte steps and blocks, random data and start values.
TEST(Crc, LengthsAndStartValuesAgainstCrcmod) {
  std::mt19937 rng(1112);
  const size_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65,
                            255, 256, 257, 1000, 4099, 65536 + 5};
  struct item {
    const variant* v;
    uint32_t start;
    bytes data;
    size_t offset;  // unaligned start inside data
  };
  std::vector<item> items;
  std::vector<std::string> req;
  for (const auto& v : variants()) {
    for (size_t n : lengths) {
      // k sets both the start value and the alignment: 0 takes the callers' start at offset 0,
      // while 1 and 2 take random starts at offsets 1 and 2.
      for (int k = 0; k < 3; ++k) {
        const uint32_t start =
            k == 0 ? v.caller_start : static_cast<uint32_t>(rng()) & v.width_mask;
        const size_t offset = static_cast<size_t>(k);
        bytes data = oracle::random_bytes(rng, n + offset);
        // The request must be built before data is moved into items on the next statement, since
        // the move empties it.
        req.push_back(crc_request(v.name, start, data.data() + offset, n));
        items.push_back({&v, start, std::move(data), offset});
      }
    }
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    const size_t n = it.data.size() - it.offset;
    EXPECT_EQ(it.v->accu(it.data.data() + it.offset, n, it.start), parse(ans[i]))
        << it.v->name << " length " << n << " start " << std::hex << it.start;
  }
}

TEST(Crc, FixedEntryPointsAgainstCrcmod) {
  std::mt19937 rng(7);
  std::vector<bytes> data;
  std::vector<std::string> req;
  for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 1500}) {
    data.push_back(oracle::random_bytes(rng, n));
    req.push_back(crc_request("ccitt_false", 0xFFFF, data.back().data(), n));
    // Two requests per input, so input i has its answers at 2 * i and 2 * i + 1.
    req.push_back(crc_request("bsd32", 0, data.back().data(), n));
  }
  const auto a = oracle::ask(req);
  for (size_t i = 0; i < data.size(); ++i) {
    const auto& d = data[i];
    EXPECT_EQ(crc16_ccitt(d.data(), d.size()), parse(a[2 * i])) << d.size();
    EXPECT_EQ(crc32_bsd(d.data(), d.size()), parse(a[2 * i + 1])) << d.size();
  }
}

// Chaining at every split point (and with a three-way split) equals one call,
// and both equal the oracle over the whole input.
TEST(Crc, ChainingAtEverySplitPoint) {
  std::mt19937 rng(99);
  const bytes d = oracle::random_bytes(rng, 130);
  std::vector<std::string> req;
  for (const auto& v : variants()) {
    req.push_back(crc_request(v.name, v.caller_start, d.data(), d.size()));
  }
  const auto ans = oracle::ask(req);
  for (size_t vi = 0; vi < variants().size(); ++vi) {
    const auto& v = variants()[vi];
    const uint32_t start = v.caller_start;
    const uint32_t whole = parse(ans[vi]);
    // Stops the test here if the single call is already wrong, since the split checks below would
    // then fail in great numbers.
    ASSERT_EQ(v.accu(d.data(), d.size(), start), whole) << v.name;
    // Both ends are included, so the first or the second piece is empty once.
    for (size_t k = 0; k <= d.size(); ++k) {
      const uint32_t first = v.accu(d.data(), k, start);
      EXPECT_EQ(v.accu(d.data() + k, d.size() - k, first), whole) << v.name << " split " << k;
    }
    // Starting j at i allows an empty middle piece. That gives 861 pairs per variant, and the last
    // piece keeps at least 90 of the 130 bytes.
    for (size_t i = 0; i <= 40; ++i) {
      for (size_t j = i; j <= 40; ++j) {
        uint32_t c = v.accu(d.data(), i, start);
        c = v.accu(d.data() + i, j - i, c);
        c = v.accu(d.data() + j, d.size() - j, c);
        EXPECT_EQ(c, whole) << v.name << " splits " << i << "," << j;
      }
    }
    uint32_t c = start;
    for (size_t k = 0; k < d.size(); ++k) c = v.accu(d.data() + k, 1, c);
    EXPECT_EQ(c, whole) << v.name << " byte at a time";
  }
}

}  // namespace
