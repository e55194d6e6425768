// PBKDF2-HMAC-SHA1 (RFC 8018, RFC 2104).
#include "pbkdf2.h"

#include <cstring>

#include "sha1.h"

namespace {

void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// HMAC-SHA1 with the inner and outer pad blocks already compressed.
struct hmac_keyed {
  SHA1_CTX inner;
  SHA1_CTX outer;
};

void hmac_key(hmac_keyed* k, const uint8_t key[SHA1_BLOCK_SIZE]) {
  uint8_t pad[SHA1_BLOCK_SIZE];
  for (size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) pad[i] = static_cast<uint8_t>(key[i] ^ 0x36);
  SHA1Init(&k->inner);
  SHA1Update(&k->inner, pad, sizeof pad);
  for (size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) pad[i] = static_cast<uint8_t>(key[i] ^ 0x5C);
  SHA1Init(&k->outer);
  SHA1Update(&k->outer, pad, sizeof pad);
  wipe(pad, sizeof pad);
}

void hmac(const hmac_keyed* k, const uint8_t* msg, size_t n, uint8_t mac[SHA1_DIGEST_SIZE]) {
  SHA1_CTX ctx = k->inner;
  SHA1Update(&ctx, msg, n);
  SHA1Final(mac, &ctx);
  ctx = k->outer;
  SHA1Update(&ctx, mac, SHA1_DIGEST_SIZE);
  SHA1Final(mac, &ctx);
}

constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;

}  // namespace

int pbkdf2(const char* password, const uint8_t* salt, size_t salt_length, uint32_t iterations,
           uint8_t* output, size_t output_length) {
  if (password == nullptr || output == nullptr || (salt == nullptr && salt_length > 0)) return -1;
  if (iterations == 0) return -1;
  const size_t pw_len = strnlen(password, PBKDF2_MAX_PASSWORD + 1);
  if (pw_len > PBKDF2_MAX_PASSWORD) return -1;
  if (static_cast<uint64_t>(output_length) > kMaxBlocks * PBKDF2_BLOCK_SIZE) return -1;
  if (salt_length > PBKDF2_MAX_SALT) salt_length = PBKDF2_MAX_SALT;

  uint8_t key[SHA1_BLOCK_SIZE] = {};
  std::memcpy(key, password, pw_len);
  hmac_keyed k;
  hmac_key(&k, key);
  wipe(key, sizeof key);

  uint8_t msg[PBKDF2_MAX_SALT + PBKDF2_BLOCK_INDEX_SIZE];
  if (salt_length > 0) std::memcpy(msg, salt, salt_length);
  uint8_t u[SHA1_DIGEST_SIZE];
  uint8_t t[SHA1_DIGEST_SIZE];
  uint32_t block = 1;
  while (output_length > 0) {
    msg[salt_length + 0] = static_cast<uint8_t>(block >> 24);
    msg[salt_length + 1] = static_cast<uint8_t>(block >> 16);
    msg[salt_length + 2] = static_cast<uint8_t>(block >> 8);
    msg[salt_length + 3] = static_cast<uint8_t>(block);
    hmac(&k, msg, salt_length + PBKDF2_BLOCK_INDEX_SIZE, u);
    std::memcpy(t, u, sizeof t);
    for (uint32_t r = 1; r < iterations; ++r) {
      hmac(&k, u, sizeof u, u);
      for (size_t i = 0; i < SHA1_DIGEST_SIZE; ++i) t[i] ^= u[i];
    }
    const size_t take = output_length < PBKDF2_BLOCK_SIZE ? output_length : PBKDF2_BLOCK_SIZE;
    std::memcpy(output, t, take);
    output += take;
    output_length -= take;
    ++block;
  }
  wipe(&k, sizeof k);
  wipe(u, sizeof u);
  wipe(t, sizeof t);
  return 0;
}
