// Decrypting and inflating the first entry of the channel archive (WinZip AES-128, deflate).
#include "unzip_decr.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aes.h"
#include "chanarchive_config.h"
#include "fs.h"
#include "hmac.h"
#include "pbkdf2.h"
#include "syslog.h"
#include "time_util.h"

namespace {

constexpr syslog_priority_t LOG_ERR = 147;
constexpr syslog_priority_t LOG_WARN = 148;
constexpr syslog_priority_t LOG_INFO = 150;

// Built from single bytes, so neither the processor's byte order nor the alignment of p matters.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct CloseFile {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Key material of one archive, wiped when it goes.
struct Keys {
  uint8_t bytes[PBKDF2_ARCHIVE_OUTPUT] = {};
  ~Keys() { crypto_wipe(bytes, sizeof bytes); }
  const uint8_t* aes() const { return bytes; }
  const uint8_t* mac() const { return bytes + AES_KEYLEN; }
};

// A checked field of the extra field: a read that fails counts as 0.
bool read_exact(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }
// The caller compares against nonzero values, so a failed read is refused in the same way as a
// wrong field.
uint16_t read16_or_0(FILE* f) {
  uint8_t b[2];
  return read_exact(f, b, 2) ? le16(b) : 0;
}

// AES-128 in counter mode with the counter counted little-endian from 1, as the archive
// format has it (the cipher's own counter runs big-endian).
void decrypt(const uint8_t* key, uint8_t* data, size_t n) {
  AES_ctx ctx;
  AES_init_ctx(&ctx, key);
  uint8_t counter[AES_BLOCKLEN] = {};
  for (size_t at = 0; at < n; at += AES_BLOCKLEN) {
    // The increment comes before use, which makes the first counter 1. The carry runs upward from
    // byte 0: at the 256th block byte 0 wraps to 0 and byte 1 becomes 1.
    for (size_t i = 0; i < AES_BLOCKLEN && ++counter[i] == 0; ++i) {
    }
    // Set anew for each block, so the cipher's own big-endian step never reaches the next one.
    AES_ctx_set_iv(&ctx, counter);
    // The last block may be short: 20 bytes are done as 16 and then 4.
    AES_CTR_xcrypt_buffer(&ctx, data + at, n - at < AES_BLOCKLEN ? n - at : AES_BLOCKLEN);
  }
  crypto_wipe(&ctx, sizeof ctx);
}

// Inflates in (a zlib stream without its closing checksum) into out, at most u bytes → 0 or -1.
// Output beyond u is not stored, and the loop ends once the input is used up, the stream ends
// or u bytes are out: a stream that says more than its header promised cannot keep it busy.
int inflate_into(const uint8_t* in, size_t n, uint8_t* out, uint32_t u) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    syslogx(LOG_ERR, "unzip_decr(): zlib init failure");
    return -1;
  }
  auto piece = std::make_unique<uint8_t[]>(ZIP_INFLATE_PIECE);
  size_t fed = 0;
  uint32_t stored = 0;
  int rc = 0;
  while (stored < u) {
    if (z.avail_in == 0) {
      if (fed == n) break;
      const size_t take = n - fed < ZIP_INFLATE_PIECE ? n - fed : ZIP_INFLATE_PIECE;
      // zlib declares next_in without const by default; inflate only reads through it.
      z.next_in = const_cast<uint8_t*>(in + fed);
      z.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    // inflate gets a full piece of room each time, even when less is left in out; the surplus is
    // cut off below.
    z.next_out = piece.get();
    z.avail_out = static_cast<uInt>(ZIP_INFLATE_PIECE);
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t made = ZIP_INFLATE_PIECE - z.avail_out;
    // With u = 20000 and full pieces of 16384, the first round keeps 16384 bytes and the second at
    // most 3616.
    const size_t keep = made < u - stored ? made : u - stored;
    std::memcpy(out + stored, piece.get(), keep);
    stored += static_cast<uint32_t>(keep);
    // The closing checksum is absent from the input, so a reported end is unusual but no failure:
    // what was stored is kept and rc stays 0.
    if (r == Z_STREAM_END) {
      syslogx(LOG_WARN, "unzip_decr(): zlib unexpected end of stream");
      break;
    }
    // Z_BUF_ERROR means that no progress was possible. With the input piece used up that is normal
    // and the next one is fed; with input left it counts as a failure.
    if (r == Z_OK || (r == Z_BUF_ERROR && z.avail_in == 0)) continue;  // on, or the next piece
    syslogx(LOG_ERR, "unzip_decr(): zlib failure");
    rc = -1;
    break;
  }
  // Each way out of the loop is a break, so zlib's state is released on errors too.
  inflateEnd(&z);
  return rc;
}

// Restores the position it found, so the caller's next read is unaffected; a failing step gives
// -1.
long file_size(FILE* f) {
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace

// Reads strictly in file order: fixed header, name, AES extra field, salt, verifier, encrypted
// data, authentication code. Sizes from the header are checked before they decide an allocation,
// and the data are authenticated before they are decrypted and inflated. The result passes to the
// caller only at the very end, so on an earlier return *buffer stays null and the smart pointers
// free the rest.
int unzip_decr_stream(FILE* file, const char* path, const char* password, char** buffer, uint32_t* length) {
  const uint32_t started = time_get_time_ms();
  // Takes ownership before the first check, so the early returns close the file too and the caller
  // must not close it again.
  std::unique_ptr<FILE, CloseFile> f(file);
  if (buffer == nullptr || length == nullptr) return -1;
  *buffer = nullptr;
  *length = 0;
  if (!f || password == nullptr || path == nullptr) return -1;
  const long size = file_size(f.get());
  uint8_t h[ZIP_LOCAL_HEADER];
  if (size < 0 || !read_exact(f.get(), h, sizeof h)) {
    syslogx(LOG_ERR, "unzip_decr(): unexpect header of zip file");
    return -1;
  }
  if (le32(h) != ZIP_LOCAL_SIGNATURE) {
    syslogx(LOG_ERR, "unzip_decr(): wrong local header 0x%08X", le32(h));
    return -1;
  }
  if (le16(h + 4) >= ZIP_VERSION_LIMIT) {
    syslogx(LOG_ERR, "unzip_decr(): too high version needed to extract %d", le16(h + 4));
    return -1;
  }
  const uint32_t n_comp = le32(h + 18);
  const uint32_t u = le32(h + 22);
  const uint16_t name_len = le16(h + 26);
  const uint16_t extra_len = le16(h + 28);
  // The compressed size includes salt, verifier and authentication code: 120 leaves 100 bytes of
  // data. Below 20 the unsigned subtraction for data_len would wrap to a huge value.
  if (n_comp < ZIP_AES_OVERHEAD) {
    syslogx(LOG_ERR, "unzip_decr(): compressed size %u below %u", n_comp, ZIP_AES_OVERHEAD);
    return -1;
  }
  // Summed in 64 bits, as a compressed size near 4 GiB would wrap a 32-bit sum to a small value
  // that passes. The check also bounds the later allocation by the size of the file.
  const uint64_t end = uint64_t{ZIP_LOCAL_HEADER} + name_len + extra_len + n_comp;
  if (end > static_cast<uint64_t>(size)) {
    syslogx(LOG_ERR, "unzip_decr(): compressed size %u beyond the file of %ld bytes", n_comp, size);
    return -1;
  }
  // The size is the header's claim and decides the calloc below, so it is limited first; exactly
  // 16 MiB is still accepted.
  if (u > ZIP_UNCOMPRESSED_MAX) {
    syslogx(LOG_ERR, "unzip_decr(): uncompressed size %u above %u", u, ZIP_UNCOMPRESSED_MAX);
    return -1;
  }
  // The fields read next take 11 bytes. With a shorter extra field they would run into the salt,
  // and the seek over the rest would go backwards.
  if (extra_len < ZIP_AES_EXTRA) {
    syslogx(LOG_ERR, "unzip_decr(): extra field of %u bytes, below %zu", extra_len, ZIP_AES_EXTRA);
    return -1;
  }
  if (std::fseek(f.get(), name_len, SEEK_CUR) != 0) {
    syslogx(LOG_ERR, "unzip_decr(): unexpect header of zip file");
    return -1;
  }
  // The AES field must come first in the extra field; whatever follows it is skipped after the
  // method has been read.
  const uint16_t extra_id = read16_or_0(f.get());
  if (extra_id != ZIP_AES_EXTRA_ID) {
    syslogx(LOG_ERR, "unzip_decr(): wrong extra field header 0x%04X", extra_id);
    return -1;
  }
  (void)read16_or_0(f.get());  // data size
  (void)read16_or_0(f.get());  // vendor version
  const uint16_t vendor = read16_or_0(f.get());
  if (vendor != ZIP_AES_VENDOR) {
    syslogx(LOG_ERR, "unzip_decr(): wrong extra field header 0x%04X", vendor);
    return -1;
  }
  uint8_t strength = 0;
  if (!read_exact(f.get(), &strength, 1)) strength = 0;
  if (strength != ZIP_AES_128) {
    syslogx(LOG_ERR, "unzip_decr(): wrong AES encryption depth %d", strength);
    return -1;
  }
  // The AES extra field carries the actual compression method, as the header's own method field
  // only marks the entry as AES encrypted.
  const uint16_t method = read16_or_0(f.get());
  if (method != ZIP_DEFLATE) {
    syslogx(LOG_ERR, "unzip_decr(): compression algo %d", method);
    return -1;
  }
  // A failing read of what follows is reported once the data have been read, as a short file
  // would fail there anyway.
  bool garbled = std::fseek(f.get(), extra_len - static_cast<long>(ZIP_AES_EXTRA), SEEK_CUR) != 0;
  uint8_t salt[ZIP_SALT] = {};
  // The read stands before the || so that it runs even when garbled is already set; the other way
  // round it would be skipped and the following reads would start too early.
  garbled = !read_exact(f.get(), salt, sizeof salt) || garbled;

  Keys keys;
  if (pbkdf2(password, salt, sizeof salt, PBKDF2_ARCHIVE_ITERATIONS, keys.bytes, sizeof keys.bytes) != 0) {
    syslogx(LOG_ERR, "unzip_decr(): key derivation failed");
    return -1;
  }
  uint8_t verifier[ZIP_VERIFIER];
  garbled = !read_exact(f.get(), verifier, sizeof verifier) || garbled;

  // Two bytes in front for the zlib stream header; the rest as the format asks.
  const uint32_t data_len = n_comp - ZIP_AES_OVERHEAD;
  // Zip stores bare deflate data while inflateInit expects a zlib header, so these two bytes are
  // put in front. The data are read in behind them, which avoids moving them later.
  constexpr uint8_t kZlibHead[2] = {0x78, 0x5E};
  std::unique_ptr<uint8_t, Free> data(static_cast<uint8_t*>(std::malloc(size_t{data_len} + 16 + sizeof kZlibHead)));
  if (!data) {
    syslogx(LOG_ERR, "unzip_decr(): out of memory, compressed size %u", n_comp);
    return -1;
  }
  uint8_t* enc = data.get() + sizeof kZlibHead;
  if (!read_exact(f.get(), enc, data_len)) {
    syslogx(LOG_ERR, "unzip_decr(): data read error compressed size %u", n_comp);
    return -1;
  }
  uint8_t code[ZIP_AUTH_CODE];
  if (!read_exact(f.get(), code, sizeof code)) {
    syslogx(LOG_ERR, "unzip_decr(): auth code read error");
    return -1;
  }
  f.reset();
  if (garbled) {
    syslogx(LOG_ERR, "unzip_decr(): unexpected shit in zip file");
    return -1;
  }
  hmac_sha1_key mk;
  hmac_sha1_init(&mk, keys.mac(), AES_KEYLEN);
  uint8_t mac[SHA1_DIGEST_SIZE];
  // The authentication code covers the encrypted bytes, so it must be computed before decrypt()
  // overwrites them in place.
  hmac_sha1(&mk, enc, data_len, mac);
  crypto_wipe(&mk, sizeof mk);
  // The archive stores only the first 10 of the 20 digest bytes, so only those are compared. A
  // wrong password yields a different MAC key and is refused here as well.
  const bool authentic = hmac_equal(mac, code, sizeof code);
  if (!authentic) {
    syslogx(LOG_ERR, "unzip_decr(): auth_code incorrect");
    return -1;
  }
  decrypt(keys.aes(), enc, data_len);
  std::memcpy(data.get(), kZlibHead, sizeof kZlibHead);

  // One zeroed byte beyond u, which inflate_into does not touch, keeps the text NUL-terminated for
  // the XML reader. calloc also matches the free() the caller will use.
  std::unique_ptr<uint8_t, Free> out(static_cast<uint8_t*>(std::calloc(size_t{u} + 1, 1)));
  if (!out) {
    syslogx(LOG_ERR, "unzip_decr(): out of memory, uncompressed size %u", u);
    return -1;
  }
  if (inflate_into(data.get(), data_len + sizeof kZlibHead, out.get(), u) != 0) return -1;
  syslogx(LOG_INFO, "unzip_decr(): sucessfully decrypted and unzipped %s, %d bytes (%d compressed) in %d ms", path,
          static_cast<int>(u), static_cast<int>(data_len), static_cast<int>(time_get_time_ms() - started));
  *buffer = reinterpret_cast<char*>(out.release());
  *length = u;
  return 0;
}

int unzip_decr(const char* path, int /*unused*/, char** buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return -1;
  *buffer = nullptr;
  *length = 0;
  if (path == nullptr) return -1;
  FILE* f = fs_fopen(path, "rb");
  if (f == nullptr) {
    syslogx(LOG_ERR, "unzip_decr(): file not found : %s", path);
    return -1;
  }
  char password[CHANARCHIVE_PASSWORD_MAX + 1];
  if (chanarchive_password(password, sizeof password) != 0) {
    // The file still belongs to this function here; once unzip_decr_stream has been called, f must
    // not be used again.
    std::fclose(f);
    return -1;
  }
  const int rc = unzip_decr_stream(f, path, password, buffer, length);
  // Runs whatever the result, so no copy of the password stays on this stack frame.
  crypto_wipe(password, sizeof password);
  return rc;
}
