// AES-128 (FIPS 197) in counter mode (SP 800-38A).
//
// The S-box and the round constants are built at compile time from their
// definition in GF(2^8) (FIPS 197 sections 5.1.1 and 5.2); a 1 KiB table
// combines SubBytes and MixColumns, its three rotations serve the other rows.
// Counter mode runs whole batches of eight blocks in bit planes (aes_slice.cpp);
// the blocks before and after them, and a single block, use the tables. There it
// keeps what its first two rounds share between blocks: within a run of 256
// counters only the last byte changes, which reaches one column of the first
// round and one term of each column of the second. Its other rounds run on a
// batch of blocks at once.
#include "aes.h"

#include <array>
#include <cstring>

#include "aes_slice.h"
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

// T0 for the row that ShiftRows brings from n columns on: rotated by 8·n bits.
constexpr std::array<uint32_t, 256> make_rotated(int n) {
  std::array<uint32_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = rotr32(kT0[i], 8 * n);
  return t;
}
constexpr std::array<uint32_t, 256> kT1 = make_rotated(1);
constexpr std::array<uint32_t, 256> kT2 = make_rotated(2);
constexpr std::array<uint32_t, 256> kT3 = make_rotated(3);

using crypto_bytes::load_be32;
using crypto_bytes::store_be32;

uint32_t sub_word(uint32_t w) {
  return (uint32_t{kSbox[w >> 24]} << 24) | (uint32_t{kSbox[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(w >> 8) & 0xFF]} << 8) | uint32_t{kSbox[w & 0xFF]};
}

// One column of SubBytes, ShiftRows and MixColumns from the four state columns.
inline uint32_t round_column(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return kT0[a >> 24] ^ kT1[(b >> 16) & 0xFF] ^ kT2[(c >> 8) & 0xFF] ^ kT3[d & 0xFF];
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
#ifdef AES_SLICED
  aes_slice_key(ctx);
#else
  std::memset(ctx->SlicedKey, 0, sizeof ctx->SlicedKey);
#endif
  volatile uint32_t* v = w;
  for (size_t i = 0; i < AES_ROUND_KEYS * 4; ++i) v[i] = 0;
}

void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t iv[AES_BLOCKLEN]) {
  std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

namespace {
// Round r from the state s into t.
inline void full_round(const AES_ctx* ctx, size_t r, const uint32_t s[4], uint32_t t[4]) {
  const auto& rk = ctx->RoundKey;
  t[0] = round_column(s[0], s[1], s[2], s[3]) ^ rk[r][0];
  t[1] = round_column(s[1], s[2], s[3], s[0]) ^ rk[r][1];
  t[2] = round_column(s[2], s[3], s[0], s[1]) ^ rk[r][2];
  t[3] = round_column(s[3], s[0], s[1], s[2]) ^ rk[r][3];
}

// Rounds 3 to 10 of n blocks whose states after round 2 are s; → their key-stream words.
// The blocks' lookups are independent, so the core overlaps what one block alone would
// wait for, round after round.
template <size_t n>
inline void last_rounds(const AES_ctx* ctx, uint32_t s[n][4], uint32_t out[n][4]) {
  const auto& rk = ctx->RoundKey;
#pragma GCC unroll 8
  for (size_t r = 3; r < AES_ROUNDS; ++r) {
    uint32_t t[n][4];
#pragma GCC unroll 4
    for (size_t k = 0; k < n; ++k) full_round(ctx, r, s[k], t[k]);
#pragma GCC unroll 4
    for (size_t k = 0; k < n; ++k) {
      for (size_t j = 0; j < 4; ++j) s[k][j] = t[k][j];
    }
  }
#pragma GCC unroll 4
  for (size_t k = 0; k < n; ++k) {
    out[k][0] = final_column(s[k][0], s[k][1], s[k][2], s[k][3]) ^ rk[AES_ROUNDS][0];
    out[k][1] = final_column(s[k][1], s[k][2], s[k][3], s[k][0]) ^ rk[AES_ROUNDS][1];
    out[k][2] = final_column(s[k][2], s[k][3], s[k][0], s[k][1]) ^ rk[AES_ROUNDS][2];
    out[k][3] = final_column(s[k][3], s[k][0], s[k][1], s[k][2]) ^ rk[AES_ROUNDS][3];
  }
}

// What the first two rounds of the 256 counter blocks that differ in their last byte share.
struct CounterRun {
  uint32_t r1_t0;     // round 1, column 0 without the last byte's term
  uint32_t r1_t[4];   // round 1, columns 1..3 (index 0 unused)
  uint32_t r2_u[4];   // round 2, each column without the term of round 1's column 0
};

void counter_run(const AES_ctx* ctx, const uint32_t c[4], CounterRun* run) {
  const auto& rk = ctx->RoundKey;
  const uint32_t s0 = c[0] ^ rk[0][0], s1 = c[1] ^ rk[0][1], s2 = c[2] ^ rk[0][2], s3 = c[3] ^ rk[0][3];
  run->r1_t0 = kT0[s0 >> 24] ^ kT1[(s1 >> 16) & 0xFF] ^ kT2[(s2 >> 8) & 0xFF] ^ rk[1][0];
  const uint32_t t1 = round_column(s1, s2, s3, s0) ^ rk[1][1];
  const uint32_t t2 = round_column(s2, s3, s0, s1) ^ rk[1][2];
  const uint32_t t3 = round_column(s3, s0, s1, s2) ^ rk[1][3];
  run->r1_t[1] = t1;
  run->r1_t[2] = t2;
  run->r1_t[3] = t3;
  run->r2_u[0] = kT1[(t1 >> 16) & 0xFF] ^ kT2[(t2 >> 8) & 0xFF] ^ kT3[t3 & 0xFF] ^ rk[2][0];
  run->r2_u[1] = kT0[t1 >> 24] ^ kT1[(t2 >> 16) & 0xFF] ^ kT2[(t3 >> 8) & 0xFF] ^ rk[2][1];
  run->r2_u[2] = kT0[t2 >> 24] ^ kT1[(t3 >> 16) & 0xFF] ^ kT3[t1 & 0xFF] ^ rk[2][2];
  run->r2_u[3] = kT0[t3 >> 24] ^ kT2[(t1 >> 8) & 0xFF] ^ kT3[t2 & 0xFF] ^ rk[2][3];
}

// The state after round 2 of counter block c (c[3]'s last byte only differs from the run's).
inline void counter_state(const AES_ctx* ctx, const CounterRun& run, uint32_t c3, uint32_t s[4]) {
  const uint32_t t0 = run.r1_t0 ^ kT3[(c3 ^ ctx->RoundKey[0][3]) & 0xFF];
  s[0] = run.r2_u[0] ^ kT0[t0 >> 24];
  s[1] = run.r2_u[1] ^ kT3[t0 & 0xFF];
  s[2] = run.r2_u[2] ^ kT2[(t0 >> 8) & 0xFF];
  s[3] = run.r2_u[3] ^ kT1[(t0 >> 16) & 0xFF];
}

// XORs n whole key-stream blocks into buf.
template <size_t n>
inline void xor_blocks(uint8_t* buf, const uint32_t ks[n][4]) {
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i < 4; ++i) {
      uint8_t* p = buf + AES_BLOCKLEN * k + 4 * i;
      store_be32(p, load_be32(p) ^ ks[k][i]);
    }
  }
}
}  // namespace

void AES_encrypt_block(const AES_ctx* ctx, const uint8_t in[AES_BLOCKLEN],
                       uint8_t out[AES_BLOCKLEN]) {
  uint32_t st[1][4];
  for (int i = 0; i < 4; ++i) st[0][i] = load_be32(in + 4 * i) ^ ctx->RoundKey[0][i];
  uint32_t t[4];
  full_round(ctx, 1, st[0], t);
  full_round(ctx, 2, t, st[0]);
  uint32_t k[1][4];
  last_rounds<1>(ctx, st, k);
  for (int i = 0; i < 4; ++i) store_be32(out + 4 * i, k[0][i]);
}

namespace {
// The key stream of length bytes from the counter c (advanced past the blocks used) into
// buf, block by block or a batch at a time.
void table_blocks(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t length) {
  constexpr size_t batch = AES_CTR_BATCH;
  CounterRun run;
  bool run_valid = false;
  uint32_t s[batch][4];
  uint32_t ks[batch][4];
  while (length > 0) {
    if (!run_valid) {
      counter_run(ctx, c, &run);
      run_valid = true;
    }
    if (length >= batch * AES_BLOCKLEN && (c[3] & 0xFF) <= 0x100 - batch) {
      // A batch of whole blocks within the run; the increment below counts its last one.
      for (size_t k = 0; k < batch; ++k) counter_state(ctx, run, c[3] + static_cast<uint32_t>(k), s[k]);
      last_rounds<batch>(ctx, s, ks);
      xor_blocks<batch>(buf, ks);
      buf += batch * AES_BLOCKLEN;
      length -= batch * AES_BLOCKLEN;
      c[3] += batch - 1;
    } else {
      counter_state(ctx, run, c[3], s[0]);
      last_rounds<1>(ctx, s, ks);
      if (length >= AES_BLOCKLEN) {
        xor_blocks<1>(buf, ks);
        buf += AES_BLOCKLEN;
        length -= AES_BLOCKLEN;
      } else {
        for (size_t i = 0; i < length; ++i) buf[i] ^= static_cast<uint8_t>(ks[0][i / 4] >> (24 - 8 * (i % 4)));
        length = 0;
      }
    }
    // The 128-bit big-endian counter; a carry out of the last byte starts a new run.
    if ((++c[3] & 0xFF) == 0) {
      run_valid = false;
      if (c[3] == 0 && ++c[2] == 0 && ++c[1] == 0) ++c[0];
    }
  }
  volatile uint32_t* v = &ks[0][0];
  for (size_t i = 0; i < batch * 4; ++i) v[i] = 0;
}
}  // namespace

void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buf, size_t length) {
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = load_be32(ctx->Iv + 4 * i);
#ifdef AES_SLICED
  // Whole batches in bit planes, each starting at a last counter byte that is a multiple
  // of the batch and ending before its carry; the blocks up to such a start, and the
  // rest, from the tables.
  constexpr size_t batch_bytes = AES_SLICE_BLOCKS * AES_BLOCKLEN;
  while (length >= batch_bytes) {
    const size_t low = c[3] % AES_CTR_RUN;
    if (low % AES_SLICE_BLOCKS != 0) {
      const size_t head = (AES_SLICE_BLOCKS - low % AES_SLICE_BLOCKS) * AES_BLOCKLEN;
      table_blocks(ctx, c, buf, head);
      buf += head;
      length -= head;
      continue;
    }
    size_t batches = length / batch_bytes;
    if (batches > (AES_CTR_RUN - low) / AES_SLICE_BLOCKS) batches = (AES_CTR_RUN - low) / AES_SLICE_BLOCKS;
    aes_slice_ctr(ctx, c, buf, batches);
    buf += batches * batch_bytes;
    length -= batches * batch_bytes;
  }
#endif
  table_blocks(ctx, c, buf, length);
  for (int i = 0; i < 4; ++i) store_be32(ctx->Iv + 4 * i, c[i]);
}
