// PBKDF2-HMAC-SHA1 against RFC 6070, python3-cryptography and
// `openssl kdf`.
#include <gtest/gtest.h>

#include <cstring>

#include "oracle_support.h"
#include "pbkdf2.h"

namespace {

using oracle::bytes;
using oracle::hex;

// Checks pbkdf2 against published vectors, the python oracle and the openssl command. Nearly all
// derivations go through derive(), which also checks the return code and a guard byte and yields
// lowercase hex that compares directly with an oracle line. Batch tests store each case beside its
// request() string and match answers by index, so both must be added in the same order. The
// refusal test calls pbkdf2 directly because derive() expects success.
std::string derive(const std::string& pw, const bytes& salt, uint32_t iter, size_t len) {
  bytes out(len + 1, 0xEE);  // one guard byte
  // The password goes in as a C string, so it ends at its first NUL, whereas request() would send
  // the whole std::string to the oracle.
  EXPECT_EQ(pbkdf2(pw.c_str(), salt.data(), salt.size(), iter, out.data(), len), 0);
  EXPECT_EQ(out[len], 0xEE) << "wrote past the output";
  return hex(out.data(), len);
}

bytes str_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// An empty password or salt is sent as "-", so the fields keep their places: "pbkdf2 - 0011 1000
// 34".
std::string request(const std::string& pw, const bytes& salt, uint32_t iter, size_t len) {
  return "pbkdf2 " + hex(pw) + " " + hex(salt) + " " + std::to_string(iter) + " " +
         std::to_string(len);
}

// RFC 6070 vectors 1 to 4 fit the limits (vector 5 has a 36-byte salt,
// vector 6 a NUL inside the password).
TEST(Pbkdf2, Rfc6070) {
  const bytes salt = str_bytes("salt");
  EXPECT_EQ(derive("password", salt, 1, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
  EXPECT_EQ(derive("password", salt, 2, 20), "ea600e44311f192490414fa62d3027f05da0c066");
  EXPECT_EQ(derive("password", salt, 4096, 20), "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633");
}

// About 7 s in an optimised build; far beyond the 120 s test timeout in an
// unoptimised sanitizer build, where it is skipped.
TEST(Pbkdf2, Rfc6070SixteenMillionIterations) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
  // GTEST_SKIP returns from the test body, so the derivation below does not run in such builds.
  GTEST_SKIP() << "33.5 million SHA-1 compressions: run in an optimised build without sanitizers";
#endif
  EXPECT_EQ(derive("password", str_bytes("salt"), 16777216, 20),
            "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984");
}

// The archive's parameters (WinZip AES-128): 1000 iterations, 8-byte
// salt, 34 bytes = AES key (16), HMAC key (16), password verifier (2).
TEST(Pbkdf2, ArchiveParametersAgainstCryptography) {
  std::mt19937 rng(8018);
  // Covers the empty password, 63 and 64 characters (65 is refused, see RefusedArguments), and
  // bytes outside printable ASCII.
  const std::string passwords[] = {"", "a", "secret", "Q47_BASE_0637", std::string(63, 'x'),
                                   std::string(64, 'y'), "p\xC3\xA4ss w\x01rd\x7F"};
  std::vector<std::pair<std::string, bytes>> cases;
  std::vector<std::string> req;
  for (const auto& pw : passwords) {
    for (int k = 0; k < 2; ++k) {
      bytes salt = oracle::random_bytes(rng, PBKDF2_ARCHIVE_SALT);
      // Build the request before the salt is moved into cases, or it would describe an empty salt.
      req.push_back(request(pw, salt, PBKDF2_ARCHIVE_ITERATIONS, PBKDF2_ARCHIVE_OUTPUT));
      cases.emplace_back(pw, std::move(salt));
    }
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(derive(cases[i].first, cases[i].second, PBKDF2_ARCHIVE_ITERATIONS,
                     PBKDF2_ARCHIVE_OUTPUT),
              ans[i])
        << "password length " << cases[i].first.size();
  }
}

TEST(Pbkdf2, ArchiveParametersAgainstOpensslKdf) {
  std::mt19937 rng(1113);
  // An empty password cannot be added here: hex() would turn it into "-", which openssl's hexpass
  // option does not read as hex digits.
  for (const std::string& pw : {std::string("a"), std::string("virtual channels"), std::string(64, 'z')}) {
    const bytes salt = oracle::random_bytes(rng, PBKDF2_ARCHIVE_SALT);
    const std::string out = oracle::run(
        "openssl kdf -keylen " + std::to_string(PBKDF2_ARCHIVE_OUTPUT) +
        " -kdfopt digest:SHA1 -kdfopt hexpass:" + hex(pw) + " -kdfopt hexsalt:" + hex(salt) +
        " -kdfopt iter:" + std::to_string(PBKDF2_ARCHIVE_ITERATIONS) + " PBKDF2");
    EXPECT_EQ(derive(pw, salt, PBKDF2_ARCHIVE_ITERATIONS, PBKDF2_ARCHIVE_OUTPUT),
              oracle::strip_hex(out));
  }
}

// Output lengths around the 20-byte blocks, salt lengths up to the limit.
TEST(Pbkdf2, OutputAndSaltLengthsAgainstCryptography) {
  std::mt19937 rng(6070);
  struct item {
    bytes salt;
    uint32_t iter;
    size_t len;
  };
  std::vector<item> items;
  std::vector<std::string> req;
  for (size_t salt_len : {0, 1, 8, 15, 16}) {
    // The output is made of 20-byte SHA-1 blocks: 20 needs one block, 21 and 40 need two, 41 needs
    // three and 100 exactly five. Lengths that are not multiples of 20 check that the last block
    // is cut.
    for (size_t len : {1, 2, 19, 20, 21, 34, 39, 40, 41, 64, 100}) {
      // Between 1 and 50 iterations, few enough to keep the 55 cases quick.
      const uint32_t iter = 1 + static_cast<uint32_t>(rng() % 50);
      bytes salt = oracle::random_bytes(rng, salt_len);
      req.push_back(request("pw", salt, iter, len));
      items.push_back({std::move(salt), iter, len});
    }
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(derive("pw", items[i].salt, items[i].iter, items[i].len), ans[i])
        << "salt " << items[i].salt.size() << " len " << items[i].len;
  }
}

// A salt longer than 16 bytes is cut to 16.
TEST(Pbkdf2, LongSaltIsCutTo16Bytes) {
  std::mt19937 rng(16);
  const bytes rfc5_salt = str_bytes("saltSALTsaltSALTsaltSALTsaltSALTsalt");
  const std::string rfc5_pw = "passwordPASSWORDpassword";
  const bytes r17 = oracle::random_bytes(rng, 17);
  const bytes r100 = oracle::random_bytes(rng, 100);
  // The oracle gets salts already cut to 16 bytes, while derive() below gets the full ones, so
  // equal results show that pbkdf2 does the cutting. The 17-byte salt is the shortest that is cut.
  const auto ans = oracle::ask({
      request(rfc5_pw, bytes(rfc5_salt.begin(), rfc5_salt.begin() + 16), 4096, 25),
      request("pw", bytes(r17.begin(), r17.begin() + 16), 1000, 34),
      request("pw", bytes(r100.begin(), r100.begin() + 16), 7, 40),
  });
  const std::string got5 = derive(rfc5_pw, rfc5_salt, 4096, 25);
  EXPECT_EQ(got5, ans[0]);
  // Guards against the full salt being used after all.
  EXPECT_NE(got5, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");  // RFC 6070 #5, full salt
  EXPECT_EQ(derive("pw", r17, 1000, 34), ans[1]);
  EXPECT_EQ(derive("pw", r100, 7, 40), ans[2]);
}

// One iteration and 20 bytes is HMAC-SHA1(password, salt || 00 00 00 01).
TEST(Pbkdf2, OneIterationIsHmacOfSaltAndBlockIndex) {
  std::mt19937 rng(2104);
  for (size_t salt_len : {0, 8, 16}) {
    const bytes salt = oracle::random_bytes(rng, salt_len);
    bytes msg = salt;
    // The block index is appended as four big-endian bytes, so an empty salt still gives a 4-byte
    // message.
    msg.insert(msg.end(), {0, 0, 0, 1});
    const std::string mac = oracle::ask1("hmac_sha1 " + hex(std::string("key text")) + " " + hex(msg));
    EXPECT_EQ(derive("key text", salt, 1, 20), mac) << salt_len;
  }
}

TEST(Pbkdf2, RefusedArguments) {
  uint8_t out[20];
  // The fill pattern must survive all five refusals, which shows that nothing is written before
  // the arguments are checked.
  std::memset(out, 0xAB, sizeof out);
  const uint8_t salt[8] = {};
  const std::string too_long(65, 'p');
  EXPECT_EQ(pbkdf2(too_long.c_str(), salt, 8, 1, out, sizeof out), -1);
  EXPECT_EQ(pbkdf2(nullptr, salt, 8, 1, out, sizeof out), -1);
  EXPECT_EQ(pbkdf2("pw", nullptr, 8, 1, out, sizeof out), -1);
  EXPECT_EQ(pbkdf2("pw", salt, 8, 0, out, sizeof out), -1);
  EXPECT_EQ(pbkdf2("pw", salt, 8, 1, nullptr, sizeof out), -1);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  // An absent salt of length 0, and an output of length 0, are fine.
  const std::string want = oracle::ask1("pbkdf2 " + hex(std::string("pw")) + " - 3 20");
  EXPECT_EQ(pbkdf2("pw", nullptr, 0, 3, out, sizeof out), 0);
  EXPECT_EQ(hex(out, sizeof out), want);
  // A zero length succeeds without touching out, so the previous result must still be there.
  EXPECT_EQ(pbkdf2("pw", salt, 8, 3, out, 0), 0);
  EXPECT_EQ(hex(out, sizeof out), want);
}

}  // namespace
