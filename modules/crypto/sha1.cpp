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

// One compression of a 64-byte block into h: 80 steps in four groups of 20,
// the message schedule kept as a ring of 16 words.
#define SHA1_STEP(f, k, t)                                          \
  do {                                                              \
    if ((t) >= 16) {                                                \
      w[(t) & 15] = rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^     \
                         w[((t) - 14) & 15] ^ w[(t) & 15], 1);      \
    }                                                               \
    const uint32_t tmp = rotl(a, 5) + (f) + e + (k) + w[(t) & 15];  \
    e = d;                                                          \
    d = c;                                                          \
    c = rotl(b, 30);                                                \
    b = a;                                                          \
    a = tmp;                                                        \
  } while (0)

void compress(uint32_t h[SHA1_STATE_WORDS], const uint8_t* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 20
  for (int t = 0; t < 20; ++t) SHA1_STEP(d ^ (b & (c ^ d)), kK[0], t);  // Ch
#pragma GCC unroll 20
  for (int t = 20; t < 40; ++t) SHA1_STEP(b ^ c ^ d, kK[1], t);         // Parity
#pragma GCC unroll 20
  for (int t = 40; t < 60; ++t) SHA1_STEP((b & c) | (d & (b | c)), kK[2], t);  // Maj
#pragma GCC unroll 20
  for (int t = 60; t < 80; ++t) SHA1_STEP(b ^ c ^ d, kK[3], t);         // Parity
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef SHA1_STEP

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
    compress(s->h, s->buffer);
  }
  while (n >= SHA1_BLOCK_SIZE) {
    compress(s->h, p);
    p += SHA1_BLOCK_SIZE;
    n -= SHA1_BLOCK_SIZE;
  }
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
    compress(s->h, s->buffer);
    used = 0;
  }
  std::memset(s->buffer + used, 0, SHA1_BLOCK_SIZE - SHA1_LENGTH_FIELD - used);
  store_be32(s->buffer + SHA1_BLOCK_SIZE - 8, static_cast<uint32_t>(bits >> 32));
  store_be32(s->buffer + SHA1_BLOCK_SIZE - 4, static_cast<uint32_t>(bits));
  compress(s->h, s->buffer);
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
