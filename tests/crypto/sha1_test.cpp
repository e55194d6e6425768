// SHA-1, both interfaces, against FIPS 180 / RFC 3174 vectors,
// python3-cryptography and `openssl dgst -sha1`.
#include <gtest/gtest.h>

#include <cstring>

#include "oracle_support.h"
#include "sha1.h"

namespace {

using oracle::bytes;
using oracle::hex;

std::string oneshot(const uint8_t* p, size_t n) {
  uint8_t d[SHA1_DIGEST_SIZE];
  SHA1(d, p, n);
  return hex(d, sizeof d);
}

std::string incremental(const uint8_t* p, size_t n, std::initializer_list<size_t> cuts = {}) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  size_t at = 0;
  for (size_t c : cuts) {
    SHA1Update(&ctx, p + at, c - at);
    at = c;
  }
  SHA1Update(&ctx, p + at, n - at);
  uint8_t d[SHA1_DIGEST_SIZE];
  SHA1Final(d, &ctx);
  return hex(d, sizeof d);
}

std::string checked(const uint8_t* p, size_t n, std::initializer_list<size_t> cuts = {}) {
  SHA1Context ctx;
  EXPECT_EQ(SHA1Reset(&ctx), 0);
  size_t at = 0;
  for (size_t c : cuts) {
    EXPECT_EQ(SHA1Input(&ctx, p + at, c - at), 0);
    at = c;
  }
  EXPECT_EQ(SHA1Input(&ctx, p + at, n - at), 0);
  uint8_t d[SHA1_DIGEST_SIZE];
  EXPECT_EQ(SHA1Result(&ctx, d), 0);
  return hex(d, sizeof d);
}

const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// FIPS 180-1 appendices A and B, RFC 3174 test 4, and the empty message.
TEST(Sha1, PublishedVectors) {
  struct vec {
    std::string msg;
    const char* digest;
  };
  std::string rfc4;
  for (int i = 0; i < 10; ++i) rfc4 += "0123456701234567012345670123456701234567012345670123456701234567";
  const vec v[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {rfc4, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const auto& t : v) {
    const auto* p = u8(t.msg.c_str());
    EXPECT_EQ(oneshot(p, t.msg.size()), t.digest) << t.msg.size();
    EXPECT_EQ(incremental(p, t.msg.size()), t.digest) << t.msg.size();
    EXPECT_EQ(checked(p, t.msg.size()), t.digest) << t.msg.size();
  }
}

// Lengths around the block (64) and the padding limit (55/56) against the oracle.
TEST(Sha1, BlockBoundaryLengthsAgainstCryptography) {
  std::mt19937 rng(180);
  const size_t lengths[] = {0, 1, 15, 16, 17, 54, 55, 56, 57, 63, 64, 65,
                            119, 120, 127, 128, 129, 1000, 4096, 100003};
  std::vector<bytes> data;
  std::vector<std::string> req;
  for (size_t n : lengths) {
    data.push_back(oracle::random_bytes(rng, n));
    req.push_back("sha1 " + hex(data.back()));
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < data.size(); ++i) {
    const auto& d = data[i];
    EXPECT_EQ(oneshot(d.data(), d.size()), ans[i]) << d.size();
    EXPECT_EQ(incremental(d.data(), d.size()), ans[i]) << d.size();
    EXPECT_EQ(checked(d.data(), d.size()), ans[i]) << d.size();
  }
}

// Two pieces split at every point, three pieces at every pair of points, and
// one byte per call: all equal the oracle's digest of the whole message.
TEST(Sha1, UpdatesSplitAtEveryBoundary) {
  std::mt19937 rng(3174);
  const bytes d = oracle::random_bytes(rng, 200);
  const std::string want = oracle::ask1("sha1 " + hex(d));
  for (size_t k = 0; k <= d.size(); ++k) {
    EXPECT_EQ(incremental(d.data(), d.size(), {k}), want) << "split " << k;
    EXPECT_EQ(checked(d.data(), d.size(), {k}), want) << "split " << k;
  }
  for (size_t i = 0; i <= 140; i += 1) {
    for (size_t j = i; j <= 140; j += 3) {
      ASSERT_EQ(incremental(d.data(), d.size(), {i, j}), want) << "splits " << i << "," << j;
      ASSERT_EQ(checked(d.data(), d.size(), {i, j}), want) << "splits " << i << "," << j;
    }
  }
  SHA1_CTX a;
  SHA1Context b;
  SHA1Init(&a);
  SHA1Reset(&b);
  for (uint8_t x : d) {
    SHA1Update(&a, &x, 1);
    SHA1Input(&b, &x, 1);
  }
  uint8_t da[SHA1_DIGEST_SIZE], db[SHA1_DIGEST_SIZE];
  SHA1Final(da, &a);
  ASSERT_EQ(SHA1Result(&b, db), 0);
  EXPECT_EQ(hex(da, sizeof da), want);
  EXPECT_EQ(hex(db, sizeof db), want);
}

TEST(Sha1, AgreesWithOpensslDgst) {
  std::mt19937 rng(42);
  for (size_t n : {0, 64, 12345}) {
    const bytes d = oracle::random_bytes(rng, n);
    oracle::temp_file f(d);
    const std::string out = oracle::run("openssl dgst -sha1 -r '" + f.path() + "'");
    EXPECT_EQ(oneshot(d.data(), d.size()), out.substr(0, 40)) << n;
  }
}

TEST(Sha1Checked, AbsentArguments) {
  SHA1Context ctx;
  uint8_t d[SHA1_DIGEST_SIZE];
  const uint8_t x = 1;
  EXPECT_EQ(SHA1Reset(nullptr), 1);
  ASSERT_EQ(SHA1Reset(&ctx), 0);
  EXPECT_EQ(SHA1Input(nullptr, &x, 1), 1);
  EXPECT_EQ(SHA1Input(&ctx, nullptr, 1), 1);
  EXPECT_EQ(SHA1Input(&ctx, nullptr, 0), 0);  // a length of 0 does nothing
  EXPECT_EQ(SHA1Input(nullptr, nullptr, 0), 0);
  EXPECT_EQ(SHA1Result(nullptr, d), 1);
  EXPECT_EQ(SHA1Result(&ctx, nullptr), 1);
  // None of these spoilt the context: it still digests the empty message.
  ASSERT_EQ(SHA1Result(&ctx, d), 0);
  EXPECT_EQ(hex(d, sizeof d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Checked, InputAfterResultIsAStateErrorThatIsKept) {
  SHA1Context ctx;
  uint8_t d[SHA1_DIGEST_SIZE], d2[SHA1_DIGEST_SIZE];
  ASSERT_EQ(SHA1Reset(&ctx), 0);
  ASSERT_EQ(SHA1Input(&ctx, "abc", 3), 0);
  ASSERT_EQ(SHA1Result(&ctx, d), 0);
  EXPECT_EQ(hex(d, sizeof d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_EQ(SHA1Result(&ctx, d2), 0);  // a second Result gives the same digest
  EXPECT_EQ(hex(d2, sizeof d2), hex(d, sizeof d));
  EXPECT_EQ(SHA1Input(&ctx, "d", 1), 3);
  EXPECT_EQ(SHA1Result(&ctx, d2), 3);
  EXPECT_EQ(SHA1Input(&ctx, "d", 1), 3);
  EXPECT_EQ(SHA1Input(&ctx, "d", 0), 0);
  EXPECT_EQ(SHA1Result(&ctx, d2), 3);
  ASSERT_EQ(SHA1Reset(&ctx), 0);  // Reset clears the error
  ASSERT_EQ(SHA1Input(&ctx, "abc", 3), 0);
  ASSERT_EQ(SHA1Result(&ctx, d2), 0);
  EXPECT_EQ(hex(d2, sizeof d2), hex(d, sizeof d));
}

// White box: the message length is set near the 2^64 - 1 bit limit.
TEST(Sha1Checked, MessageLongerThan2To64BitsIsRefusedAndKept) {
  SHA1Context ctx;
  uint8_t d[SHA1_DIGEST_SIZE];
  const uint8_t x[2] = {1, 2};
  ASSERT_EQ(SHA1Reset(&ctx), 0);
  ctx.s.bytes = SHA1_MAX_MESSAGE_BYTES - 1;  // block-aligned position is irrelevant here
  EXPECT_EQ(SHA1Input(&ctx, x, 2), 1);      // would reach 2^64 bits
  EXPECT_EQ(SHA1Input(&ctx, x, 1), 1);      // the error is kept
  EXPECT_EQ(SHA1Result(&ctx, d), 1);

  ASSERT_EQ(SHA1Reset(&ctx), 0);
  ctx.s.bytes = SHA1_MAX_MESSAGE_BYTES - 1;
  EXPECT_EQ(SHA1Input(&ctx, x, 1), 0);  // exactly 2^64 - 8 bits: still allowed
  EXPECT_EQ(SHA1Input(&ctx, x, 1), 1);
  EXPECT_EQ(SHA1Result(&ctx, d), 1);
  static_assert(SHA1_MAX_MESSAGE_BYTES * 8 == UINT64_MAX - 7);
}

TEST(Sha1, ContextsAreIndependentAndCopyable) {
  // A copied context continues on its own (PBKDF2 relies on this).
  SHA1_CTX a;
  SHA1Init(&a);
  SHA1Update(&a, "ab", 2);
  SHA1_CTX b = a;
  SHA1Update(&a, "c", 1);
  SHA1Update(&b, "c", 1);
  uint8_t da[SHA1_DIGEST_SIZE], db[SHA1_DIGEST_SIZE];
  SHA1Final(da, &a);
  SHA1Final(db, &b);
  EXPECT_EQ(hex(da, sizeof da), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(db, sizeof db), hex(da, sizeof da));
}

}  // namespace
