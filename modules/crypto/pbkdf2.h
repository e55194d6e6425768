// PBKDF2 with HMAC-SHA1 (RFC 8018), with the limits of its single caller (password up to 64 bytes, salt up to 16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_config.h"

// pbkdf2: derives output_length bytes from the NUL-terminated password and the
// salt. The password (at most 64 bytes) is used directly, zero-padded to 64
// bytes, as the HMAC key; a salt_length above 16 is cut to 16; block i (from 1,
// big-endian 32-bit after the salt) gives 20 bytes; the last block is cut to what
// is left.
// → 0, or -1 with nothing written for: an absent password or output, an absent
// salt with salt_length > 0, a password longer than 64 bytes, 0 iterations, or an
// output longer than RFC 8018 allows ((2^32 - 1) × 20 bytes).
// The function logs nothing; a caller that wants a message logs on -1.
int pbkdf2(const char* password, const uint8_t* salt, size_t salt_length, uint32_t iterations,
           uint8_t* output, size_t output_length);
