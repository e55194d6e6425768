// AES-128 on eight counter blocks at once in bit planes (the counter-mode bulk path).
#pragma once

#include <cstddef>
#include <cstdint>

#include "aes.h"

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON)) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(CRYPTO_AES_SCALAR)
#define AES_SLICED 1

// aes_slice_key: the round keys of ctx in the planes' layout, into ctx->SlicedKey.
void aes_slice_key(AES_ctx* ctx);
// aes_slice_ctr: XORs the key stream of `batches` runs of AES_SLICE_BLOCKS counter blocks,
// starting at the 128-bit big-endian counter c (advanced past them), into buf. The
// counter's last byte is a multiple of AES_SLICE_BLOCKS and the blocks stay below its
// carry: c[3] % 256 + batches * AES_SLICE_BLOCKS <= AES_CTR_RUN.
void aes_slice_ctr(const AES_ctx* ctx, uint32_t c[4], uint8_t* buf, size_t batches);
#endif
