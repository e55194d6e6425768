// HMAC-SHA1 (RFC 2104).
#include "hmac.h"

#include <cstring>

// Keying hashes the two pad blocks once; each message then resumes from copies of those states, so
// hmac_sha1_init must run before hmac_sha1, and one key serves many messages. The volatile pointer
// in crypto_wipe makes each zero store count as observable.
void crypto_wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

void hmac_sha1_init(hmac_sha1_key* k, const uint8_t* key, size_t key_length) {
  uint8_t block[SHA1_BLOCK_SIZE] = {};
  if (key_length > SHA1_BLOCK_SIZE) key_length = SHA1_BLOCK_SIZE;
  if (key_length > 0) std::memcpy(block, key, key_length);
  uint8_t pad[SHA1_BLOCK_SIZE];
  for (size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
  SHA1Init(&k->inner);
  SHA1Update(&k->inner, pad, sizeof pad);
  for (size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  SHA1Init(&k->outer);
  SHA1Update(&k->outer, pad, sizeof pad);
  crypto_wipe(pad, sizeof pad);
  crypto_wipe(block, sizeof block);
}

void hmac_sha1(const hmac_sha1_key* k, const uint8_t* msg, size_t n, uint8_t mac[SHA1_DIGEST_SIZE]) {
  // SHA1Final zeroes the context it is given, so the work is done on a copy. msg may be the same
  // buffer as mac: it is absorbed before mac is written.
  SHA1_CTX ctx = k->inner;
  SHA1Update(&ctx, msg, n);
  SHA1Final(mac, &ctx);
  ctx = k->outer;
  SHA1Update(&ctx, mac, SHA1_DIGEST_SIZE);
  SHA1Final(mac, &ctx);
}

bool hmac_equal(const uint8_t* a, const uint8_t* b, size_t n) {
  // Every byte is compared whatever the first difference, so the time reveals nothing of it.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}
