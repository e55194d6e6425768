// HMAC-SHA1 (RFC 2104) with the pad blocks compressed once per key, for PBKDF2's inner loop and the archive's authentication code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sha1.h"

struct hmac_sha1_key {
  SHA1_CTX inner;  // SHA-1 after the key XOR 0x36 block
  SHA1_CTX outer;  // SHA-1 after the key XOR 0x5C block
};

// hmac_sha1_init: keys k with key_length bytes of key (at most one SHA-1 block, 64 bytes;
// a longer key is cut to 64: no caller has one). The key is zero-padded.
void hmac_sha1_init(hmac_sha1_key* k, const uint8_t* key, size_t key_length);
// hmac_sha1: the 20-byte code of n bytes of msg under k (k is left as it was).
void hmac_sha1(const hmac_sha1_key* k, const uint8_t* msg, size_t n, uint8_t mac[SHA1_DIGEST_SIZE]);
// hmac_equal → true when the n bytes of a and b are equal; the time taken depends on n only.
bool hmac_equal(const uint8_t* a, const uint8_t* b, size_t n);
// crypto_wipe: zeroes n bytes of secret material so that the compiler keeps the stores.
void crypto_wipe(void* p, size_t n);
