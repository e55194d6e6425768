// PBKDF2-HMAC-SHA1 (RFC 8018, RFC 2104).
#include "pbkdf2.h"

#include <cstring>

#include "hmac.h"

namespace {

// Checks the arguments, keys one HMAC state from the password, then fills the output block by
// block, each block the XOR of a chain of HMACs that starts from salt and block index.
constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;

}  // namespace

int pbkdf2(const char* password, const uint8_t* salt, size_t salt_length, uint32_t iterations,
           uint8_t* output, size_t output_length) {
  if (password == nullptr || output == nullptr || (salt == nullptr && salt_length > 0)) return -1;
  if (iterations == 0) return -1;
  // Reads at most 65 bytes, enough to tell a 64-byte password from a longer one.
  const size_t pw_len = strnlen(password, PBKDF2_MAX_PASSWORD + 1);
  if (pw_len > PBKDF2_MAX_PASSWORD) return -1;
  if (static_cast<uint64_t>(output_length) > kMaxBlocks * PBKDF2_BLOCK_SIZE) return -1;
  if (salt_length > PBKDF2_MAX_SALT) salt_length = PBKDF2_MAX_SALT;

  hmac_sha1_key k;
  hmac_sha1_init(&k, reinterpret_cast<const uint8_t*>(password), pw_len);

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
    hmac_sha1(&k, msg, salt_length + PBKDF2_BLOCK_INDEX_SIZE, u);
    std::memcpy(t, u, sizeof t);
    // The HMAC above was round 1, so 1000 iterations leave 999 here. Each replaces u in place, and
    // t gathers them all.
    for (uint32_t r = 1; r < iterations; ++r) {
      hmac_sha1(&k, u, sizeof u, u);
      for (size_t i = 0; i < SHA1_DIGEST_SIZE; ++i) t[i] ^= u[i];
    }
    // For 34 bytes, block 1 gives 20 and block 2 the first 14 of its 20.
    const size_t take = output_length < PBKDF2_BLOCK_SIZE ? output_length : PBKDF2_BLOCK_SIZE;
    std::memcpy(output, t, take);
    output += take;
    output_length -= take;
    ++block;
  }
  crypto_wipe(&k, sizeof k);
  crypto_wipe(u, sizeof u);
  crypto_wipe(t, sizeof t);
  return 0;
}
