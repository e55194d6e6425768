// AES-128 (FIPS 197) in counter mode (NIST SP 800-38A).
// Encryption only: counter mode decrypts with the same operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_config.h"

struct AES_ctx {
  uint32_t RoundKey[AES_ROUND_KEYS][4];  // the expanded key: 11 round keys of 16 bytes
                                         // (four words, byte 0 most significant)
  uint8_t Iv[AES_BLOCKLEN];              // the counter block
  // The round keys again, one bit of every byte per 16 bytes, for the path that
  // enciphers AES_SLICE_BLOCKS counter blocks at once.
  alignas(16) uint32_t SlicedKey[AES_ROUND_KEYS][8][4];
  // Round 1's share of the counter's last byte in that layout, per batch of
  // AES_SLICE_BLOCKS last bytes (the rest of round 1 is one per run of AES_CTR_RUN).
  alignas(16) uint32_t SlicedRound1[AES_CTR_RUN / AES_SLICE_BLOCKS][8][4];
};

// AES_init_ctx: key expansion of the 16-byte key. The counter block is left as it was.
void AES_init_ctx(AES_ctx* ctx, const uint8_t key[AES_KEYLEN]);
// AES_ctx_set_iv: sets the 16-byte counter block.
void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t iv[AES_BLOCKLEN]);
// AES_CTR_xcrypt_buffer: encrypts or decrypts length bytes in place. For every 16
// bytes, and for the final part, the counter block is encrypted, XORed into the
// buffer and incremented as a 128-bit big-endian number (byte 15 first, carrying
// toward byte 0). Every call starts at the beginning of a key-stream block, so a
// call of 17 bytes advances the counter by 2.
void AES_CTR_xcrypt_buffer(AES_ctx* ctx, uint8_t* buf, size_t length);

// AES_encrypt_block: one block of the cipher (exposed for the tests against the
// FIPS 197 example vector).
void AES_encrypt_block(const AES_ctx* ctx, const uint8_t in[AES_BLOCKLEN],
                       uint8_t out[AES_BLOCKLEN]);
