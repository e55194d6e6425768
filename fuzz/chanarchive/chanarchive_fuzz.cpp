// Fuzz target: the channel archive's reader over arbitrary files, and over authentic archives of arbitrary deflate data.
//
// The first byte chooses. Even: the rest is the file as it stands (headers, sizes, the extra field).
// Odd: the rest is the payload of an entry this harness encrypts and authenticates with the
// fuzzing password, so that random data reaches the decryption and inflate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aes.h"
#include "hmac.h"
#include "pbkdf2.h"
#include "unzip_decr.h"

namespace {

constexpr const char* kPassword = "fuzzing-password";

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x));
  put16(v, static_cast<uint16_t>(x >> 16));
}

std::vector<uint8_t> authentic(const uint8_t* data, size_t n) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t km[34];
  (void)pbkdf2(kPassword, salt, sizeof salt, 1000, km, sizeof km);
  std::vector<uint8_t> enc(data, data + n);
  AES_ctx ctx;
  AES_init_ctx(&ctx, km);
  uint8_t counter[16] = {};
  for (size_t at = 0; at < n; at += 16) {
    for (size_t i = 0; i < 16 && ++counter[i] == 0; ++i) {
    }
    AES_ctx_set_iv(&ctx, counter);
    AES_CTR_xcrypt_buffer(&ctx, enc.data() + at, n - at < 16 ? n - at : 16);
  }
  hmac_sha1_key k;
  hmac_sha1_init(&k, km + 16, 16);
  uint8_t mac[20];
  hmac_sha1(&k, enc.data(), enc.size(), mac);
  std::vector<uint8_t> z;
  put32(z, 0x04034B50);
  put16(z, 20);
  put16(z, 1);
  put16(z, 99);
  put32(z, 0);
  put32(z, 0);
  put32(z, static_cast<uint32_t>(n + 20));
  put32(z, static_cast<uint32_t>(4 * n + 64));  // room for what inflate may make, and a cut
  put16(z, 1);
  put16(z, 11);
  z.push_back('x');
  put16(z, 0x9901);
  put16(z, 7);
  put16(z, 2);
  put16(z, 0x4541);
  z.push_back(1);
  put16(z, 8);
  z.insert(z.end(), salt, salt + 8);
  z.push_back(km[32]);
  z.push_back(km[33]);
  z.insert(z.end(), enc.begin(), enc.end());
  z.insert(z.end(), mac, mac + 10);
  return z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file = (data[0] & 1) ? authentic(data + 1, size - 1)
                                            : std::vector<uint8_t>(data + 1, data + size);
  if (file.empty()) file.push_back(0);
  FILE* f = fmemopen(file.data(), file.size(), "rb");
  if (f == nullptr) return 0;
  char* text = nullptr;
  uint32_t length = 0;
  if (unzip_decr_stream(f, "fuzz.zip", kPassword, &text, &length) == 0) {
    if (text == nullptr || text[length] != '\0') std::abort();
    std::free(text);
  } else if (text != nullptr || length != 0) {
    std::abort();
  }
  return 0;
}
