// SHA-1 (FIPS 180-1).
#include "sha1.h"

#include <cstring>

#include "byte_order.h"

namespace {

constexpr uint32_t kInit[SHA1_STATE_WORDS] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                              0xC3D2E1F0};
constexpr uint32_t kK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

using crypto_bytes::load_be32;
using crypto_bytes::store_be32;

// ---- Compression ------------------------------------------------------------
// compress_blocks(h, p, n) folds n 64-byte blocks into h. Each of the 80 steps forms
// rotl(a, 5) + f(b, c, d) + e + K + W[t] (f and K change every 20 steps), which depends
// on the step before only through a, so everything else (the message schedule W and
// the constant K) is worked out ahead of the steps.

// The block's result added into the intermediate hash.
inline void add_state(uint32_t h[SHA1_STATE_WORDS], uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      uint32_t e) {
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON)) && !defined(CRYPTO_SHA1_SCALAR)
#define SHA1_VECTOR_SCHEDULE 1
#endif

// The step with its Boolean function in the form with the fewest operations. Ch is
// ((c ^ d) & b) ^ d, Maj the sum of two disjoint parts, so that the additions need
// not wait for the whole function. b's rotation by 30 makes it the next step's c;
// the callers rotate the names instead of moving the five words.
#define SHA1_CH(a, b, c, d, e, wk) e += rotl(a, 5) + (((c ^ d) & b) ^ d) + (wk); b = rotl(b, 30);
#define SHA1_PARITY(a, b, c, d, e, wk) e += rotl(a, 5) + (b ^ c ^ d) + (wk); b = rotl(b, 30);
#define SHA1_MAJ(a, b, c, d, e, wk) e += rotl(a, 5) + (wk) + (b & c) + (d & (b ^ c)); b = rotl(b, 30);

#ifdef SHA1_VECTOR_SCHEDULE
// The message schedule four words at a time in vector registers (the compiler's
// generic vectors: SSE2 on the host, NEON on the target), W + K kept in memory
// where each step adds it from.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));

inline u32x4 vrotl(u32x4 x, int n) { return (x << n) | (x >> (32 - n)); }

// Words 2, 3 of x and 0, 1 of y.
inline u32x4 middle(u32x4 x, u32x4 y) { return __builtin_shufflevector(x, y, 2, 3, 4, 5); }

// Four big-endian words: halves swapped, then the bytes of each half.
inline u32x4 load_be32x4(const uint8_t* p) {
  u16x8 x;
  std::memcpy(&x, p, sizeof x);
  x = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
  return reinterpret_cast<u32x4>((x << 8) | (x >> 8));
}

constexpr int kGroups = 20;  // four words each
constexpr u32x4 kKx4[4] = {{kK[0], kK[0], kK[0], kK[0]}, {kK[1], kK[1], kK[1], kK[1]},
                           {kK[2], kK[2], kK[2], kK[2]}, {kK[3], kK[3], kK[3], kK[3]}};
constexpr u32x4 kZero = {0, 0, 0, 0};

// Stores group g of W + K. The empty statement tells the compiler the words are
// read from memory: without it, it moves each word from the vector register to the
// step one at a time, which costs more than the store and load.
#define SHA1_PUT(wk, g, x)                                      \
  do {                                                          \
    const u32x4 s_ = (x) + kKx4[(g) / 5];                       \
    std::memcpy((wk) + 4 * (g), &s_, sizeof s_);                \
    __asm__("" : "+m"(*reinterpret_cast<u32x4*>((wk) + 4 * (g)))); \
  } while (0)

// Group g of the block at p: loaded (g < 4), from W[t] = rotl(W[t-3] ^ W[t-8] ^
// W[t-14] ^ W[t-16], 1) with the last lane's W[t-3] (the group's own first word)
// added after (g < 8), or from the equivalent W[t] = rotl(W[t-6] ^ W[t-16] ^
// W[t-28] ^ W[t-32], 2), whose terms all lie in earlier groups (t >= 32).
#define SHA1_LOAD(g) const u32x4 x##g = load_be32x4(p + 16 * (g)); SHA1_PUT(wk, g, x##g);
#define SHA1_NEAR(g, m4, m3, m2, m1)                                                       \
  u32x4 x##g;                                                                              \
  {                                                                                        \
    const u32x4 t_ = (x##m4 ^ middle(x##m4, x##m3) ^ x##m2) ^                              \
                     __builtin_shufflevector(x##m1, kZero, 1, 2, 3, 4);                    \
    x##g = vrotl(t_, 1) ^ vrotl(__builtin_shufflevector(kZero, t_, 0, 1, 2, 4), 2);        \
  }                                                                                        \
  SHA1_PUT(wk, g, x##g);
#define SHA1_FAR(g, m8, m7, m4, m2, m1)                                                    \
  const u32x4 x##g = vrotl((x##m4 ^ x##m7 ^ x##m8) ^ middle(x##m2, x##m1), 2);             \
  SHA1_PUT(wk, g, x##g);

// The schedule's groups, each named once with the groups it is worked out from.
#define SHA1_G0 SHA1_LOAD(0)
#define SHA1_G1 SHA1_LOAD(1)
#define SHA1_G2 SHA1_LOAD(2)
#define SHA1_G3 SHA1_LOAD(3)
#define SHA1_G4 SHA1_NEAR(4, 0, 1, 2, 3)
#define SHA1_G5 SHA1_NEAR(5, 1, 2, 3, 4)
#define SHA1_G6 SHA1_NEAR(6, 2, 3, 4, 5)
#define SHA1_G7 SHA1_NEAR(7, 3, 4, 5, 6)
#define SHA1_G8 SHA1_FAR(8, 0, 1, 4, 6, 7)
#define SHA1_G9 SHA1_FAR(9, 1, 2, 5, 7, 8)
#define SHA1_G10 SHA1_FAR(10, 2, 3, 6, 8, 9)
#define SHA1_G11 SHA1_FAR(11, 3, 4, 7, 9, 10)
#define SHA1_G12 SHA1_FAR(12, 4, 5, 8, 10, 11)
#define SHA1_G13 SHA1_FAR(13, 5, 6, 9, 11, 12)
#define SHA1_G14 SHA1_FAR(14, 6, 7, 10, 12, 13)
#define SHA1_G15 SHA1_FAR(15, 7, 8, 11, 13, 14)
#define SHA1_G16 SHA1_FAR(16, 8, 9, 12, 14, 15)
#define SHA1_G17 SHA1_FAR(17, 9, 10, 13, 15, 16)
#define SHA1_G18 SHA1_FAR(18, 10, 11, 14, 16, 17)
#define SHA1_G19 SHA1_FAR(19, 11, 12, 15, 17, 18)

#define SHA1_SCHEDULE                                                                          \
  SHA1_G0 SHA1_G1 SHA1_G2 SHA1_G3 SHA1_G4 SHA1_G5 SHA1_G6 SHA1_G7 SHA1_G8 SHA1_G9 SHA1_G10     \
  SHA1_G11 SHA1_G12 SHA1_G13 SHA1_G14 SHA1_G15 SHA1_G16 SHA1_G17 SHA1_G18 SHA1_G19

// W + K of the block at p into wk.
inline void schedule(uint32_t* wk, const uint8_t* p) { SHA1_SCHEDULE }

// Four steps, then the next four with the names rotated by four.
#define SHA1_4(F, a, b, c, d, e, t) \
  F(a, b, c, d, e, in[t]) F(e, a, b, c, d, in[(t) + 1]) F(d, e, a, b, c, in[(t) + 2]) F(c, d, e, a, b, in[(t) + 3])

// The 80 steps on the W + K in `in`; sN is placed before steps 4N..4N+3 (the
// next block's schedule, spread so that the vector unit works beside the steps).
#define SHA1_STEPS(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, \
                   s17, s18, s19)                                                                 \
  s0 SHA1_4(SHA1_CH, a, b, c, d, e, 0) s1 SHA1_4(SHA1_CH, b, c, d, e, a, 4)                      \
  s2 SHA1_4(SHA1_CH, c, d, e, a, b, 8) s3 SHA1_4(SHA1_CH, d, e, a, b, c, 12)                     \
  s4 SHA1_4(SHA1_CH, e, a, b, c, d, 16) s5 SHA1_4(SHA1_PARITY, a, b, c, d, e, 20)                \
  s6 SHA1_4(SHA1_PARITY, b, c, d, e, a, 24) s7 SHA1_4(SHA1_PARITY, c, d, e, a, b, 28)            \
  s8 SHA1_4(SHA1_PARITY, d, e, a, b, c, 32) s9 SHA1_4(SHA1_PARITY, e, a, b, c, d, 36)            \
  s10 SHA1_4(SHA1_MAJ, a, b, c, d, e, 40) s11 SHA1_4(SHA1_MAJ, b, c, d, e, a, 44)                \
  s12 SHA1_4(SHA1_MAJ, c, d, e, a, b, 48) s13 SHA1_4(SHA1_MAJ, d, e, a, b, c, 52)                \
  s14 SHA1_4(SHA1_MAJ, e, a, b, c, d, 56) s15 SHA1_4(SHA1_PARITY, a, b, c, d, e, 60)             \
  s16 SHA1_4(SHA1_PARITY, b, c, d, e, a, 64) s17 SHA1_4(SHA1_PARITY, c, d, e, a, b, 68)          \
  s18 SHA1_4(SHA1_PARITY, d, e, a, b, c, 72) s19 SHA1_4(SHA1_PARITY, e, a, b, c, d, 76)

// The steps of one block whose W + K is in `in`; with a next block, its W + K is
// worked out into wk meanwhile.
inline void steps(uint32_t h[SHA1_STATE_WORDS], const uint32_t* in) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_STEPS(, , , , , , , , , , , , , , , , , , , )
  add_state(h, a, b, c, d, e);
}

inline void steps_and_schedule(uint32_t h[SHA1_STATE_WORDS], const uint32_t* in, uint32_t* wk,
                               const uint8_t* p) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_STEPS(SHA1_G0, SHA1_G1, SHA1_G2, SHA1_G3, SHA1_G4, SHA1_G5, SHA1_G6, SHA1_G7, SHA1_G8,
             SHA1_G9, SHA1_G10, SHA1_G11, SHA1_G12, SHA1_G13, SHA1_G14, SHA1_G15, SHA1_G16,
             SHA1_G17, SHA1_G18, SHA1_G19)
  add_state(h, a, b, c, d, e);
}

// One block alone: each group of the schedule is worked out four groups before the
// steps that use it.
void compress_one(uint32_t h[SHA1_STATE_WORDS], const uint8_t* p) {
  alignas(16) uint32_t wk[4 * kGroups];
  const uint32_t* in = wk;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_STEPS(SHA1_G0 SHA1_G1 SHA1_G2 SHA1_G3 SHA1_G4, SHA1_G5, SHA1_G6, SHA1_G7, SHA1_G8,
             SHA1_G9, SHA1_G10, SHA1_G11, SHA1_G12, SHA1_G13, SHA1_G14, SHA1_G15, SHA1_G16,
             SHA1_G17, SHA1_G18, SHA1_G19, , , , )
  add_state(h, a, b, c, d, e);
}

// Each block's steps run beside the next block's schedule, so that neither waits
// for the other (two W + K buffers, used in turn).
void compress_blocks(uint32_t h[SHA1_STATE_WORDS], const uint8_t* p, size_t n) {
  alignas(16) uint32_t wk[2][4 * kGroups];
  if (n <= 1) {
    if (n == 1) compress_one(h, p);
    return;
  }
  schedule(wk[0], p);
  for (size_t i = 1; i < n; ++i) steps_and_schedule(h, wk[(i - 1) & 1], wk[i & 1], p + SHA1_BLOCK_SIZE * i);
  steps(h, wk[(n - 1) & 1]);
}

#undef SHA1_PUT
#undef SHA1_LOAD
#undef SHA1_NEAR
#undef SHA1_FAR
#undef SHA1_SCHEDULE
#undef SHA1_G0
#undef SHA1_G1
#undef SHA1_G2
#undef SHA1_G3
#undef SHA1_G4
#undef SHA1_G5
#undef SHA1_G6
#undef SHA1_G7
#undef SHA1_G8
#undef SHA1_G9
#undef SHA1_G10
#undef SHA1_G11
#undef SHA1_G12
#undef SHA1_G13
#undef SHA1_G14
#undef SHA1_G15
#undef SHA1_G16
#undef SHA1_G17
#undef SHA1_G18
#undef SHA1_G19
#undef SHA1_4
#undef SHA1_STEPS

#else  // no vector unit: the schedule as a ring of 16 words, one word per step

#define SHA1_STEP(F, t)                                                                      \
  do {                                                                                       \
    if ((t) >= 16) {                                                                         \
      w[(t) & 15] = rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1); \
    }                                                                                        \
    F(a, b, c, d, e, w[(t) & 15] + kK[(t) / 20]);                                            \
    const uint32_t n_ = e;                                                                   \
    e = d;                                                                                   \
    d = c;                                                                                   \
    c = b;                                                                                   \
    b = a;                                                                                   \
    a = n_;                                                                                  \
  } while (0)

void compress_blocks(uint32_t h[SHA1_STATE_WORDS], const uint8_t* p, size_t n) {
  for (; n > 0; --n, p += SHA1_BLOCK_SIZE) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 20
    for (int t = 0; t < 20; ++t) SHA1_STEP(SHA1_CH, t);
#pragma GCC unroll 20
    for (int t = 20; t < 40; ++t) SHA1_STEP(SHA1_PARITY, t);
#pragma GCC unroll 20
    for (int t = 40; t < 60; ++t) SHA1_STEP(SHA1_MAJ, t);
#pragma GCC unroll 20
    for (int t = 60; t < 80; ++t) SHA1_STEP(SHA1_PARITY, t);
    add_state(h, a, b, c, d, e);
  }
}

#undef SHA1_STEP
#endif

#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ

void state_init(sha1_state* s) {
  std::memcpy(s->h, kInit, sizeof kInit);
  s->bytes = 0;
  std::memset(s->buffer, 0, sizeof s->buffer);
}

void state_update(sha1_state* s, const uint8_t* p, size_t n) {
  size_t used = static_cast<size_t>(s->bytes % SHA1_BLOCK_SIZE);
  s->bytes += n;  // modulo 2^64, as the incremental interface allows
  if (used != 0) {
    const size_t take = n < SHA1_BLOCK_SIZE - used ? n : SHA1_BLOCK_SIZE - used;
    std::memcpy(s->buffer + used, p, take);
    p += take;
    n -= take;
    used += take;
    if (used < SHA1_BLOCK_SIZE) return;
    compress_blocks(s->h, s->buffer, 1);
  }
  const size_t blocks = n / SHA1_BLOCK_SIZE;
  compress_blocks(s->h, p, blocks);
  p += blocks * SHA1_BLOCK_SIZE;
  n -= blocks * SHA1_BLOCK_SIZE;
  if (n != 0) std::memcpy(s->buffer, p, n);
}

// Pads the message (0x80, zeros, 64-bit big-endian bit count) and compresses the
// last block(s); h then holds the digest.
void state_finish(sha1_state* s) {
  const uint64_t bits = s->bytes * 8;
  size_t used = static_cast<size_t>(s->bytes % SHA1_BLOCK_SIZE);
  s->buffer[used++] = 0x80;
  if (used > SHA1_BLOCK_SIZE - SHA1_LENGTH_FIELD) {
    std::memset(s->buffer + used, 0, SHA1_BLOCK_SIZE - used);
    compress_blocks(s->h, s->buffer, 1);
    used = 0;
  }
  std::memset(s->buffer + used, 0, SHA1_BLOCK_SIZE - SHA1_LENGTH_FIELD - used);
  store_be32(s->buffer + SHA1_BLOCK_SIZE - 8, static_cast<uint32_t>(bits >> 32));
  store_be32(s->buffer + SHA1_BLOCK_SIZE - 4, static_cast<uint32_t>(bits));
  compress_blocks(s->h, s->buffer, 1);
  std::memset(s->buffer, 0, sizeof s->buffer);
  s->bytes = 0;
}

void state_digest(const sha1_state* s, uint8_t* digest) {
  for (size_t i = 0; i < SHA1_STATE_WORDS; ++i) store_be32(digest + 4 * i, s->h[i]);
}

}  // namespace

// ---- Incremental interface ------------------------------------------------

void SHA1Init(SHA1_CTX* context) { state_init(&context->s); }

void SHA1Update(SHA1_CTX* context, const void* data, size_t length) {
  if (length == 0) return;
  state_update(&context->s, static_cast<const uint8_t*>(data), length);
}

void SHA1Final(uint8_t digest[SHA1_DIGEST_SIZE], SHA1_CTX* context) {
  state_finish(&context->s);
  state_digest(&context->s, digest);
  std::memset(context, 0, sizeof *context);
}

void SHA1(uint8_t digest[SHA1_DIGEST_SIZE], const void* data, size_t length) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, data, length);
  SHA1Final(digest, &ctx);
}

// ---- Checked interface ----------------------------------------------------

int SHA1Reset(SHA1Context* context) {
  if (context == nullptr) return SHA1_NULL;
  state_init(&context->s);
  context->computed = 0;
  context->corrupted = SHA1_SUCCESS;
  return SHA1_SUCCESS;
}

int SHA1Input(SHA1Context* context, const void* data, size_t length) {
  if (length == 0) return SHA1_SUCCESS;
  if (context == nullptr || data == nullptr) return SHA1_NULL;
  if (context->computed) {
    context->corrupted = SHA1_STATE_ERROR;
    return SHA1_STATE_ERROR;
  }
  if (context->corrupted) return context->corrupted;
  if (context->s.bytes > SHA1_MAX_MESSAGE_BYTES ||
      length > SHA1_MAX_MESSAGE_BYTES - context->s.bytes) {
    context->corrupted = SHA1_NULL;
    return SHA1_NULL;
  }
  state_update(&context->s, static_cast<const uint8_t*>(data), length);
  return SHA1_SUCCESS;
}

int SHA1Result(SHA1Context* context, uint8_t digest[SHA1_DIGEST_SIZE]) {
  if (context == nullptr || digest == nullptr) return SHA1_NULL;
  if (context->corrupted) return context->corrupted;
  if (!context->computed) {
    state_finish(&context->s);
    context->computed = 1;
  }
  state_digest(&context->s, digest);
  return SHA1_SUCCESS;
}
