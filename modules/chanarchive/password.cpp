// The archive password: the unit's setting through the kernel side, else the one built from the program identifier.
#include <cerrno>
#include <cstring>

#include "chanarchive_config.h"
#include "hmac.h"
#include "kfxcall.h"
#include "pbkdf2.h"
#include "seram_layout.h"
#include "syslog.h"
#include "unzip_decr.h"

namespace {

constexpr int R_ARCHIVE_PASSWORD = 21;

// Constants of the built-in derivation. Changing any of them makes every archive written for
// the system unreadable.
constexpr uint8_t kBuiltinSalt[8] = {0x4B, 0x66, 0x78, 0x56, 0x6B, 0x74, 0x5A, 0x31};
constexpr uint32_t kBuiltinIterations = 1000;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof kAlphabet - 1 == 64, "six bits per character");
constexpr size_t kBuiltinBytes = CHANARCHIVE_BUILTIN_PASSWORD * 6 / 8;

}  // namespace

int chanarchive_builtin_password(const char* epk, char* out, size_t cap) {
  if (epk == nullptr || out == nullptr || cap < CHANARCHIVE_BUILTIN_PASSWORD + 1) return -1;
  // PBKDF2 keys HMAC with the text directly, so it takes at most one block of it.
  char text[PBKDF2_MAX_PASSWORD + 1];
  std::strncpy(text, epk, PBKDF2_MAX_PASSWORD);
  text[PBKDF2_MAX_PASSWORD] = '\0';
  uint8_t bits[kBuiltinBytes];
  int rc = pbkdf2(text, kBuiltinSalt, sizeof kBuiltinSalt, kBuiltinIterations, bits, sizeof bits);
  crypto_wipe(text, sizeof text);
  if (rc != 0) return -1;
  for (size_t i = 0; i < CHANARCHIVE_BUILTIN_PASSWORD; ++i) {
    const size_t bit = i * 6;
    const unsigned word = (unsigned{bits[bit / 8]} << 8) | (bit / 8 + 1 < kBuiltinBytes ? bits[bit / 8 + 1] : 0u);
    out[i] = kAlphabet[(word >> (10 - bit % 8)) & 0x3F];
  }
  out[CHANARCHIVE_BUILTIN_PASSWORD] = '\0';
  crypto_wipe(bits, sizeof bits);
  return 0;
}

int chanarchive_password(char* out, size_t cap) {
  if (out == nullptr || cap < CHANARCHIVE_BUILTIN_PASSWORD + 1) return -1;
  const size_t take = cap < CHANARCHIVE_PASSWORD_MAX + 1 ? cap : CHANARCHIVE_PASSWORD_MAX + 1;
  long n = kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_ARCHIVE_PASSWORD), kfx_addr(out), take);
  if (n > 0) return 0;
  if (n < 0) {
    out[0] = '\0';
    syslogx(147, "unzip_decr(): archive password setting not readable (%s)", std::strerror(errno));
    return -1;
  }
  return chanarchive_builtin_password(seramGetEPKPtr(), out, cap);
}
