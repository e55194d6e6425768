// AES-128 on eight blocks at once, bit-sliced: plane b holds bit b of every byte of
// the eight states, so SubBytes is a Boolean circuit (Boyar and Peralta's, 113 gates)
// run on whole vectors, and nothing is looked up by a key- or data-dependent index:
// the path takes the same time for every key and counter.
//
// A plane is four 32-bit lanes, lane c for state column c; bits 8r..8r+7 of a lane
// hold row r of the eight blocks (bit 8r + k for block k). MixColumns then rotates
// within lanes. ShiftRows is not carried out: after s skipped shifts, the state byte
// of row r and column c stands in column c + s·r, so MixColumns picks its rows from
// s lanes on, and the round keys are laid out the same way. Four shifts are none;
// the two left after ten rounds are undone once at the end.
//
// The compiler's generic vectors: SSE2 on the host, NEON on the target.
#include "aes_slice.h"

#ifdef AES_SLICED

#include <cstring>

namespace {

typedef uint32_t v32 __attribute__((vector_size(16)));

constexpr size_t kPlanes = 8;
static_assert(AES_SLICE_BLOCKS == kPlanes, "one block per bit of a byte");
static_assert(sizeof(AES_ctx::SlicedKey[0]) == kPlanes * sizeof(v32));

inline v32 splat(uint32_t x) { return v32{x, x, x, x}; }

// Exchanges bit i + n of a with bit i of b wherever m has bit i.
[[gnu::always_inline]] inline void swap_move(v32& a, v32& b, int n, uint32_t m) {
  const v32 t = ((a >> n) ^ b) & splat(m);
  b ^= t;
  a ^= t << n;
}

// Within every byte, bit b of plane k becomes bit k of plane b (its own inverse).
[[gnu::always_inline]] inline void transpose(v32 x[kPlanes]) {
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) swap_move(x[i], x[i + 1], 1, 0x55555555);
#pragma GCC unroll 2
  for (int i = 0; i < 8; i += 4) {
    swap_move(x[i], x[i + 2], 2, 0x33333333);
    swap_move(x[i + 1], x[i + 3], 2, 0x33333333);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) swap_move(x[i], x[i + 4], 4, 0x0F0F0F0F);
}

// SubBytes without its constant 0x63 (the round keys carry it: the linear steps keep a
// state of equal bytes as it is). u[7] is each byte's most significant bit.
[[gnu::always_inline]] inline void sub_bytes(v32 u[kPlanes]) {
  const v32 U0 = u[7], U1 = u[6], U2 = u[5], U3 = u[4], U4 = u[3], U5 = u[2], U6 = u[1], U7 = u[0];
  // The linear layer on the way in.
  const v32 T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6, T6 = T1 ^ T5;
  const v32 T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7, T11 = U1 ^ U5, T12 = U2 ^ U5;
  const v32 T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11, T16 = T5 ^ T12, T17 = T9 ^ T16;
  const v32 T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19, T21 = U6 ^ U7, T22 = T7 ^ T21;
  const v32 T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17, T26 = T3 ^ T16, T27 = T1 ^ T12;
  // The inversion in GF(2^8), through GF(2^4).
  const v32 M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1;
  const v32 M6 = T3 & T16, M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6;
  const v32 M11 = T1 & T15, M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
  const v32 M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13;
  const v32 M21 = M17 ^ M15, M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23;
  const v32 M25 = M22 & M20, M26 = M21 ^ M25, M27 = M20 ^ M21, M28 = M23 ^ M25;
  const v32 M29 = M28 & M27, M30 = M26 & M24, M31 = M20 & M23, M32 = M27 & M31;
  const v32 M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34, M36 = M24 ^ M25;
  const v32 M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36;
  const v32 M41 = M38 ^ M40, M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41;
  const v32 M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9;
  const v32 M51 = M37 & T17, M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10, M55 = M44 & T13;
  const v32 M56 = M40 & T23, M57 = M39 & T19, M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20;
  const v32 M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;
  // The linear layer on the way out, with the affine map.
  const v32 L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58;
  const v32 L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53;
  const v32 L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61;
  const v32 L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1, L18 = M58 ^ L8, L19 = M63 ^ L4;
  const v32 L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2, L24 = L15 ^ L9;
  const v32 L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;
  u[7] = L6 ^ L24;
  u[6] = L16 ^ L26;
  u[5] = L19 ^ L28;
  u[4] = L6 ^ L21;
  u[3] = L20 ^ L22;
  u[2] = L25 ^ L29;
  u[1] = L13 ^ L27;
  u[0] = L6 ^ L23;
}

// Moving bytes between rows and columns: with a byte permute (SSSE3 on the host,
// NEON's table look-up on the target) one instruction; with SSE2 alone a lane
// shuffle and a rotation within the lanes.
typedef uint8_t v8 __attribute__((vector_size(16)));

// Byte i of the result from byte f(i): f maps (column i / 4, row i % 4).
#define AES_SLICE_PERMUTE(x, f)                                                              \
  reinterpret_cast<v32>(__builtin_shufflevector(reinterpret_cast<v8>(x), reinterpret_cast<v8>(x), \
                                                f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), \
                                                f(8), f(9), f(10), f(11), f(12), f(13), f(14), f(15)))

// Row r + dr, column c + dc into row r, column c.
template <int dr, int dc>
constexpr int moved(int i) {
  return 4 * ((i / 4 + dc) % 4) + (i % 4 + dr) % 4;
}

template <int dr, int dc, bool permute>
[[gnu::always_inline]] inline v32 move_bytes(v32 x) {
  if constexpr (permute) {
    return AES_SLICE_PERMUTE(x, (moved<dr, dc>));
  } else {
    static_assert(dr == 1 || dr == 2);
    x = __builtin_shufflevector(x, x, dc % 4, (dc + 1) % 4, (dc + 2) % 4, (dc + 3) % 4);
    return (x >> (8 * dr)) | (x << (32 - 8 * dr));
  }
}

// Row r + 1 into row r, each column taken from s columns on.
template <int s, bool permute>
[[gnu::always_inline]] inline v32 next_row(v32 x) {
  return move_bytes<1, s % 4, permute>(x);
}

// Row r + 2 into row r, each column taken from 2s columns on.
template <int s, bool permute>
[[gnu::always_inline]] inline v32 row_after_next(v32 x) {
  return move_bytes<2, (2 * s) % 4, permute>(x);
}

// MixColumns: row r becomes 2·a[r] ^ 3·a[r+1] ^ a[r+2] ^ a[r+3]
//  = 2·t[r] ^ a[r+1] ^ t[r+2] with t[r] = a[r] ^ a[r+1].
template <int s, bool permute>
[[gnu::always_inline]] inline void mix_columns(v32 a[kPlanes]) {
  // Plane by plane, so that few values are live at once. Doubling in GF(2^8) is a
  // shift of the planes, with 0x1B where the top bit was set.
  const v32 n7 = next_row<s, permute>(a[7]);
  const v32 top = a[7] ^ n7;
  v32 prev = top;
#pragma GCC unroll 8
  for (size_t b = 0; b < kPlanes; ++b) {
    const v32 n = b == 7 ? n7 : next_row<s, permute>(a[b]);
    const v32 t = b == 7 ? top : a[b] ^ n;
    v32 out = prev ^ n ^ row_after_next<s, permute>(t);
    if (b == 1 || b == 3 || b == 4) out ^= top;
    a[b] = out;
    prev = t;
  }
}

[[gnu::always_inline]] inline void add_key(v32 a[kPlanes], const uint32_t k[kPlanes][4]) {
  const v32* x = reinterpret_cast<const v32*>(k);  // aligned in AES_ctx
#pragma GCC unroll 8
  for (size_t b = 0; b < kPlanes; ++b) a[b] ^= x[b];
}

template <int r, bool permute>
[[gnu::always_inline]] inline void round(v32 a[kPlanes], const AES_ctx* ctx) {
  sub_bytes(a);
  mix_columns<r % 4, permute>(a);
  add_key(a, ctx->SlicedKey[r]);
}

// Rows 1 and 3 back by the two shifts the rounds left out.
constexpr int shifted_twice(int i) {
  return i % 2 ? moved<0, 2>(i) : i;
}

template <bool permute>
[[gnu::always_inline]] inline void shift_rows_twice(v32 a[kPlanes]) {
#pragma GCC unroll 8
  for (size_t b = 0; b < kPlanes; ++b) {
    if constexpr (permute) {
      a[b] = AES_SLICE_PERMUTE(a[b], shifted_twice);
    } else {
      const v32 o = __builtin_shufflevector(a[b], a[b], 2, 3, 0, 1);
      a[b] ^= (a[b] ^ o) & splat(0xFF00FF00);
    }
  }
}

}  // namespace

namespace {

// Eight blocks into planes: block k's bytes in a[k] (byte 4c + r of a lane group is row r
// of column c), then transposed.
void load_planes(v32 a[kPlanes], const uint8_t blocks[kPlanes][AES_BLOCKLEN]) {
  for (size_t k = 0; k < kPlanes; ++k) std::memcpy(&a[k], blocks[k], AES_BLOCKLEN);
  transpose(a);
}

}  // namespace

void aes_slice_key(AES_ctx* ctx) {
  uint8_t blocks[kPlanes][AES_BLOCKLEN];
  for (size_t r = 0; r < AES_ROUND_KEYS; ++r) {
    const int s = static_cast<int>(r % 4);
    for (size_t c = 0; c < 4; ++c) {
      for (size_t row = 0; row < 4; ++row) {
        // The key byte of this row whose column the skipped shifts moved here.
        const size_t from = (c + 4 * 4 - s * row) % 4;
        uint8_t k = static_cast<uint8_t>(ctx->RoundKey[r][from] >> (24 - 8 * row));
        if (r > 0) k ^= 0x63;
        for (size_t b = 0; b < kPlanes; ++b) blocks[b][4 * c + row] = (k >> b & 1) ? 0xFF : 0x00;
      }
    }
    std::memcpy(ctx->SlicedKey[r], blocks, sizeof blocks);
  }
  // Round 1 of a counter block is affine in its 16 S-box outputs, and the one of the last
  // byte depends on that byte alone. What it adds for each aligned batch of eight last
  // bytes: blocks that are zero after the first key but for that byte (SubBytes without
  // its constant maps 0 to 0).
  const uint8_t k15 = static_cast<uint8_t>(ctx->RoundKey[0][3]);
  for (size_t j = 0; j < AES_CTR_RUN / AES_SLICE_BLOCKS; ++j) {
    std::memset(blocks, 0, sizeof blocks);
    for (size_t k = 0; k < kPlanes; ++k) blocks[k][AES_BLOCKLEN - 1] = static_cast<uint8_t>((kPlanes * j + k) ^ k15);
    v32 a[kPlanes];
    load_planes(a, blocks);
    sub_bytes(a);
    mix_columns<1, false>(a);
    std::memcpy(ctx->SlicedRound1[j], a, sizeof a);
    for (auto& x : a) x = splat(0);
    __asm__ __volatile__("" : : "m"(a) : "memory");
  }
  volatile uint8_t* v = &blocks[0][0];
  for (size_t i = 0; i < sizeof blocks; ++i) v[i] = 0;
}

namespace {

template <bool permute>
[[gnu::always_inline]] inline void ctr_blocks(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t batches) {
  // Round 1's part of the counter's first 15 bytes, the last byte's S-box output
  // standing at zero (its key byte gives 0 after the first key).
  uint8_t blocks[kPlanes][AES_BLOCKLEN];
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t w = (i == 3 ? c[i] & 0xFFFFFF00u : c[i]) ^ ctx->RoundKey[0][i] ^ (i == 3 ? ctx->RoundKey[0][3] & 0xFF : 0);
    for (size_t k = 0; k < kPlanes; ++k) {
      blocks[k][4 * i] = static_cast<uint8_t>(w >> 24);
      blocks[k][4 * i + 1] = static_cast<uint8_t>(w >> 16);
      blocks[k][4 * i + 2] = static_cast<uint8_t>(w >> 8);
      blocks[k][4 * i + 3] = static_cast<uint8_t>(w);
    }
  }
  v32 run[kPlanes];
  load_planes(run, blocks);
  sub_bytes(run);
  mix_columns<1, permute>(run);
  add_key(run, ctx->SlicedKey[1]);

  v32 a[kPlanes];
  for (; batches > 0; --batches) {
    const v32* low = reinterpret_cast<const v32*>(ctx->SlicedRound1[(c[3] & 0xFF) / kPlanes]);
#pragma GCC unroll 8
    for (size_t b = 0; b < kPlanes; ++b) a[b] = run[b] ^ low[b];
    round<2, permute>(a, ctx);
    round<3, permute>(a, ctx);
    round<4, permute>(a, ctx);
    round<5, permute>(a, ctx);
    round<6, permute>(a, ctx);
    round<7, permute>(a, ctx);
    round<8, permute>(a, ctx);
    round<9, permute>(a, ctx);
    sub_bytes(a);
    add_key(a, ctx->SlicedKey[AES_ROUNDS]);
    shift_rows_twice<permute>(a);
    transpose(a);
#pragma GCC unroll 8
    for (size_t k = 0; k < kPlanes; ++k) {
      v32 d;
      std::memcpy(&d, buf + AES_BLOCKLEN * k, sizeof d);
      d ^= a[k];
      std::memcpy(buf + AES_BLOCKLEN * k, &d, sizeof d);
    }
    buf += kPlanes * AES_BLOCKLEN;
    if ((c[3] += kPlanes) == 0 && ++c[2] == 0 && ++c[1] == 0) ++c[0];
  }
  for (auto& x : a) x = splat(0);
  for (auto& x : run) x = splat(0);
  __asm__ __volatile__("" : : "m"(a), "m"(run) : "memory");
  volatile uint8_t* v = &blocks[0][0];
  for (size_t i = 0; i < sizeof blocks; ++i) v[i] = 0;
}

#if defined(__x86_64__) || defined(__i386__)
#ifndef CRYPTO_AES_SSE2
// SSSE3's byte permute where the core has it (the x86-64 baseline is SSE2 only).
__attribute__((target("ssse3"))) void ctr_ssse3(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t n) {
  ctr_blocks<true>(ctx, c, buf, n);
}
#endif

void ctr_sse2(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t n) { ctr_blocks<false>(ctx, c, buf, n); }

using CtrBlocks = void (*)(const AES_ctx*, uint32_t*, uint8_t*, size_t);

CtrBlocks pick_ctr_blocks() {
#ifdef CRYPTO_AES_SSE2
  return ctr_sse2;
#else
  __builtin_cpu_init();  // may run before the library's own start-up has
  return __builtin_cpu_supports("ssse3") ? ctr_ssse3 : ctr_sse2;
#endif
}
#endif

}  // namespace

void aes_slice_ctr(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t batches) {
#if defined(__x86_64__) || defined(__i386__)
  static const CtrBlocks ctr = pick_ctr_blocks();
  ctr(ctx, c, buf, batches);
#else
  ctr_blocks<true>(ctx, c, buf, batches);
#endif
}

#endif
