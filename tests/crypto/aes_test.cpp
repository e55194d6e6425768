// AES-128 and counter mode against FIPS 197, NIST SP 800-38A F.5.1,
// python3-cryptography and `openssl enc -aes-128-ctr`.
#include <gtest/gtest.h>

#include <algorithm>

#include "aes.h"
#include "oracle_support.h"

namespace {

using oracle::bytes;
using oracle::hex;
using oracle::unhex;

// counter + k as a 128-bit big-endian number (test-side arithmetic).
bytes add_counter(bytes c, uint64_t k) {
  for (size_t i = 16; i-- > 0 && k != 0;) {
    const uint64_t s = c[i] + (k & 0xFF);
    c[i] = static_cast<uint8_t>(s);
    k = (k >> 8) + (s >> 8);
  }
  return c;
}

bytes ctr(const bytes& key, const bytes& iv, bytes data) {
  AES_ctx ctx;
  AES_init_ctx(&ctx, key.data());
  AES_ctx_set_iv(&ctx, iv.data());
  AES_CTR_xcrypt_buffer(&ctx, data.data(), data.size());
  return data;
}

std::string ctr_request(const bytes& key, const bytes& iv, const bytes& data) {
  return "aes128_ctr " + hex(key) + " " + hex(iv) + " " + hex(data);
}

TEST(Aes, Fips197Examples) {
  struct vec {
    const char *key, *pt, *ct;
  };
  const vec v[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},  // appendix B
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},  // appendix C.1
  };
  for (const auto& t : v) {
    AES_ctx ctx;
    AES_init_ctx(&ctx, unhex(t.key).data());
    uint8_t out[16];
    AES_encrypt_block(&ctx, unhex(t.pt).data(), out);
    EXPECT_EQ(hex(out, 16), t.ct);
  }
  // Appendix A.1: the last round key of the expansion of 2b7e1516...
  AES_ctx ctx;
  AES_init_ctx(&ctx, unhex("2b7e151628aed2a6abf7158809cf4f3c").data());
  EXPECT_EQ(ctx.RoundKey[10][0], 0xd014f9a8u);
  EXPECT_EQ(ctx.RoundKey[10][3], 0xb6630ca6u);
}

TEST(Aes, BlockCipherAgainstCryptography) {
  std::mt19937 rng(197);
  std::vector<std::pair<bytes, bytes>> cases;
  std::vector<std::string> req;
  for (int i = 0; i < 50; ++i) {
    cases.emplace_back(oracle::random_bytes(rng, 16), oracle::random_bytes(rng, 16));
    req.push_back("aes128_ecb " + hex(cases.back().first) + " " + hex(cases.back().second));
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < cases.size(); ++i) {
    AES_ctx ctx;
    AES_init_ctx(&ctx, cases[i].first.data());
    uint8_t out[16];
    AES_encrypt_block(&ctx, cases[i].second.data(), out);
    EXPECT_EQ(hex(out, 16), ans[i]);
  }
}

// SP 800-38A F.5.1 (CTR-AES128.Encrypt) and F.5.2 (Decrypt): one call and one
// call per block (the archive's way) give the same; the counter ends at +4.
TEST(AesCtr, Sp800_38a_F5) {
  const bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const bytes iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const bytes pt = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const bytes ct = unhex(
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  EXPECT_EQ(hex(ctr(key, iv, pt)), hex(ct));
  EXPECT_EQ(hex(ctr(key, iv, ct)), hex(pt));

  AES_ctx ctx;
  AES_init_ctx(&ctx, key.data());
  AES_ctx_set_iv(&ctx, iv.data());
  bytes buf = pt;
  for (size_t b = 0; b < 4; ++b) AES_CTR_xcrypt_buffer(&ctx, buf.data() + 16 * b, 16);
  EXPECT_EQ(hex(buf), hex(ct));
  EXPECT_EQ(hex(ctx.Iv, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
}

// Random keys, counters (some about to carry) and lengths across block limits.
TEST(AesCtr, LengthsAndCountersAgainstCryptography) {
  std::mt19937 rng(38);
  const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000, 4099};
  std::vector<std::string> counters_hex = {
      "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
      "0123456789abcdeffffffffffffffffe", "00000000000000ff00ffffffffffffff",
      "000000000000000000000000000000ff"};
  struct item {
    bytes key, iv, data;
  };
  std::vector<item> items;
  std::vector<std::string> req;
  for (size_t n : lengths) {
    for (size_t c = 0; c < counters_hex.size() + 2; ++c) {
      item it{oracle::random_bytes(rng, 16),
              c < counters_hex.size() ? unhex(counters_hex[c]) : oracle::random_bytes(rng, 16),
              oracle::random_bytes(rng, n)};
      req.push_back(ctr_request(it.key, it.iv, it.data));
      items.push_back(std::move(it));
    }
  }
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    AES_ctx ctx;
    AES_init_ctx(&ctx, it.key.data());
    AES_ctx_set_iv(&ctx, it.iv.data());
    bytes buf = it.data;
    AES_CTR_xcrypt_buffer(&ctx, buf.data(), buf.size());
    EXPECT_EQ(hex(buf), ans[i]) << "length " << it.data.size() << " iv " << hex(it.iv);
    EXPECT_EQ(hex(ctx.Iv, 16), hex(add_counter(it.iv, (it.data.size() + 15) / 16)))
        << "counter after " << it.data.size() << " bytes";
  }
}

// Every length up to past two batches of eight blocks, from counters whose last byte
// starts a batch, sits inside one, or carries within the message (into the next byte,
// and across a whole word), on a buffer at every alignment; then long runs that cross
// a carry in the middle of the bulk.
TEST(AesCtr, EveryLengthAndAlignmentFromCountersNearACarry) {
  std::mt19937 rng(1838);
  const bytes key = oracle::random_bytes(rng, 16);
  const char* counters[] = {"000102030405060708090a0b0c0d0ef0", "000102030405060708090a0b0c0d0ef9",
                            "0001020304050607fffffffffffffff8", "fffffffffffffffffffffffffffffffb"};
  struct item {
    bytes iv, data;
    size_t offset;
  };
  std::vector<item> items;
  std::vector<std::string> req;
  for (const char* c : counters) {
    for (size_t n = 0; n <= 300; ++n) items.push_back({unhex(c), oracle::random_bytes(rng, n), n % 8});
    for (size_t n : {4096, 4096 + 16 * 7 + 5, 3 * 4096 + 1}) items.push_back({unhex(c), oracle::random_bytes(rng, n), 3});
  }
  for (const auto& it : items) req.push_back(ctr_request(key, it.iv, it.data));
  const auto ans = oracle::ask(req);
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    AES_ctx ctx;
    AES_init_ctx(&ctx, key.data());
    AES_ctx_set_iv(&ctx, it.iv.data());
    bytes store(it.data.size() + 8);
    uint8_t* buf = store.data() + it.offset;
    std::copy(it.data.begin(), it.data.end(), buf);
    AES_CTR_xcrypt_buffer(&ctx, buf, it.data.size());
    ASSERT_EQ(hex(bytes(buf, buf + it.data.size())), ans[i]) << "length " << it.data.size() << " iv " << hex(it.iv);
    EXPECT_EQ(hex(ctx.Iv, 16), hex(add_counter(it.iv, (it.data.size() + 15) / 16)))
        << "counter after " << it.data.size() << " bytes from " << hex(it.iv);
  }
}

// Every call starts at the beginning of a key-stream block: calls split at a
// multiple of 16 equal one call; a call that ends inside a block still uses up
// that block, so the next call starts at the following counter.
TEST(AesCtr, SplitCallsAtEveryBoundary) {
  std::mt19937 rng(3838);
  const bytes key = oracle::random_bytes(rng, 16);
  const bytes iv = unhex("00112233445566778899aabbccddeefd");  // carries within the message
  const bytes data = oracle::random_bytes(rng, 100);
  std::vector<std::string> req = {ctr_request(key, iv, data)};
  for (size_t k = 0; k <= data.size(); ++k) {
    req.push_back(ctr_request(key, iv, bytes(data.begin(), data.begin() + k)));
    req.push_back(ctr_request(key, add_counter(iv, (k + 15) / 16), bytes(data.begin() + k, data.end())));
  }
  const auto ans = oracle::ask(req);
  const std::string whole = ans[0];
  for (size_t k = 0; k <= data.size(); ++k) {
    AES_ctx ctx;
    AES_init_ctx(&ctx, key.data());
    AES_ctx_set_iv(&ctx, iv.data());
    bytes buf = data;
    AES_CTR_xcrypt_buffer(&ctx, buf.data(), k);
    AES_CTR_xcrypt_buffer(&ctx, buf.data() + k, buf.size() - k);
    const std::string got = hex(buf);
    const std::string want = (k == 0 ? "" : ans[1 + 2 * k]) + (k == data.size() ? "" : ans[2 + 2 * k]);
    EXPECT_EQ(got, want) << "split " << k;
    if (k % 16 == 0) {
      EXPECT_EQ(got, whole) << "split " << k;
    }
  }
}

TEST(AesCtr, AppliedTwiceRestoresTheData) {
  std::mt19937 rng(5);
  for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 999}) {
    const bytes key = oracle::random_bytes(rng, 16), iv = oracle::random_bytes(rng, 16);
    const bytes data = oracle::random_bytes(rng, n);
    const bytes enc = ctr(key, iv, data);
    if (n >= 16) {
      EXPECT_NE(hex(enc), hex(data));
    }
    EXPECT_EQ(hex(ctr(key, iv, enc)), hex(data)) << n;
  }
}

TEST(AesCtr, AgreesWithOpensslEnc) {
  std::mt19937 rng(128);
  for (size_t n : {1, 16, 17, 5000}) {
    const bytes key = oracle::random_bytes(rng, 16), iv = oracle::random_bytes(rng, 16);
    const bytes data = oracle::random_bytes(rng, n);
    oracle::temp_file in(data);
    const std::string out = oracle::run("openssl enc -aes-128-ctr -nosalt -K " + hex(key) +
                                        " -iv " + hex(iv) + " -in '" + in.path() + "'");
    EXPECT_EQ(hex(ctr(key, iv, data)), hex(std::string(out))) << n;
  }
}

}  // namespace
