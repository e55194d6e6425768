// AES-128 (FIPS 197) in counter mode (SP 800-38A).
//
// The S-box and the round constants are built at compile time from their
// definition in GF(2^8) (FIPS 197 sections 5.1.1 and 5.2); one 1 KiB table
// combines SubBytes and MixColumns, its rotations give the other three columns.
#include "aes.h"

#include <array>
#include <cstring>

#include "byte_order.h"

namespace {

constexpr uint8_t xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// S-box: multiplicative inverse in GF(2^8) followed by the affine transform.
// p walks the field by powers of the generator 3, q by powers of its inverse, so
// q = p^-1 at every step.
constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  uint8_t p = 1, q = 1;
  do {
    p = static_cast<uint8_t>(p ^ xtime(p));  // p × 3
    q = static_cast<uint8_t>(q ^ (q << 1));  // q ÷ 3
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if (q & 0x80) q = static_cast<uint8_t>(q ^ 0x09);
    const uint8_t x = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
    s[p] = static_cast<uint8_t>(x ^ 0x63);
  } while (p != 1);
  s[0] = 0x63;  // 0 has no inverse
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED &&
              kSbox[0xFF] == 0x16 && kSbox[0x10] == 0xCA);

constexpr bool sbox_is_permutation() {
  bool seen[256] = {};
  for (unsigned i = 0; i < 256; ++i) {
    if (seen[kSbox[i]]) return false;
    seen[kSbox[i]] = true;
  }
  return true;
}
static_assert(sbox_is_permutation());

// Round constants x^(i-1) in GF(2^8).
constexpr std::array<uint8_t, AES_ROUNDS> make_rcon() {
  std::array<uint8_t, AES_ROUNDS> r{};
  uint8_t x = 1;
  for (size_t i = 0; i < AES_ROUNDS; ++i) {
    r[i] = x;
    x = xtime(x);
  }
  return r;
}
constexpr std::array<uint8_t, AES_ROUNDS> kRcon = make_rcon();
static_assert(kRcon[0] == 0x01 && kRcon[7] == 0x80 && kRcon[8] == 0x1B && kRcon[9] == 0x36);

// T0[x] = column (2·S[x], S[x], S[x], 3·S[x]), byte 0 most significant.
constexpr std::array<uint32_t, 256> make_t0() {
  std::array<uint32_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t s = kSbox[i];
    const uint8_t s2 = xtime(s);
    const uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
    t[i] = (uint32_t{s2} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | uint32_t{s3};
  }
  return t;
}
constexpr std::array<uint32_t, 256> kT0 = make_t0();
static_assert(kT0[0] == 0xC66363A5 && kT0[1] == 0xF87C7C84);

constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

using crypto_bytes::load_be32;
using crypto_bytes::store_be32;

uint32_t sub_word(uint32_t w) {
  return (uint32_t{kSbox[w >> 24]} << 24) | (uint32_t{kSbox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(w >> 8) & 0xFF]} << 8) | uint32_t{kSbox[w & 0xFF]};
}

// One column of SubBytes, ShiftRows and MixColumns from the four state columns.
inline uint32_t round_column(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return kT0[a >> 24] ^ rotr32(kT0[(b >> 16) & 0xFF], 8) ^ rotr32(kT0[(c >> 8) & 0xFF], 16) ^
         rotr32(kT0[d & 0xFF], 24);
}

// One column of the last round: SubBytes and ShiftRows only.
inline uint32_t final_column(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(b >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(c >> 8) & 0xFF]} << 8) | uint32_t{kSbox[d & 0xFF]};
}

}  // namespace

void AES_init_ctx(AES_ctx* ctx, const uint8_t key[AES_KEYLEN]) {
  uint32_t w[AES_ROUND_KEYS * 4];
  for (size_t i = 0; i < 4; ++i) w[i] = load_be32(key + 4 * i);
  for (size_t i = 4; i < AES_ROUND_KEYS * 4; ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t{kRcon[i / 4 - 1]} << 24);
    w[i] = w[i - 4] ^ t;
  }
  std::memcpy(ctx->RoundKey, w, sizeof w);
  volatile uint32_t* v = w;
  for (size_t i = 0; i < AES_ROUND_KEYS * 4; ++i) v[i] = 0;
}

void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t iv[AES_BLOCKLEN]) {
  std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

void AES_encrypt_block(const AES_ctx* ctx, const uint8_t in[AES_BLOCKLEN],
                       uint8_t out[AES_BLOCKLEN]) {
  const auto& rk = ctx->RoundKey;
  uint32_t s0 = load_be32(in) ^ rk[0][0];
  uint32_t s1 = load_be32(in + 4) ^ rk[0][1];
  uint32_t s2 = load_be32(in + 8) ^ rk[0][2];
  uint32_t s3 = load_be32(in + 12) ^ rk[0][3];
  for (size_t r = 1; r < AES_ROUNDS; ++r) {
    const uint32_t t0 = round_column(s0, s1, s2, s3) ^ rk[r][0];
    const uint32_t t1 = round_column(s1, s2, s3, s0) ^ rk[r][1];
    const uint32_t t2 = round_column(s2, s3, s0, s1) ^ rk[r][2];
    const uint32_t t3 = round_column(s3, s0, s1, s2) ^ rk[r][3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  store_be32(out, final_column(s0, s1, s2, s3) ^ rk[AES_ROUNDS][0]);
  store_be32(out + 4, final_column(s1, s2, s3, s0) ^ rk[AES_ROUNDS][1]);
  store_be32(out + 8, final_column(s2, s3, s0, s1) ^ rk[AES_ROUNDS][2]);
  store_be32(out + 12, final_column(s3, s0, s1, s2) ^ rk[AES_ROUNDS][3]);
}

void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buf, size_t length) {
  uint8_t ks[AES_BLOCKLEN];
  while (length > 0) {
    AES_encrypt_block(ctx, ctx->Iv, ks);
    const size_t take = length < AES_BLOCKLEN ? length : AES_BLOCKLEN;
    for (size_t i = 0; i < take; ++i) buf[i] ^= ks[i];
    buf += take;
    length -= take;
    for (size_t i = AES_BLOCKLEN; i-- > 0;) {  // byte 15 first, carrying toward byte 0
      if (++ctx->Iv[i] != 0) break;
    }
  }
  volatile uint8_t* v = ks;
  for (size_t i = 0; i < AES_BLOCKLEN; ++i) v[i] = 0;
}
