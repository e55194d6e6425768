// File and path helpers: test, size and load files on the unit's drives; split and copy paths.
#include "filehelp.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fs.h"
#include "syslog.h"

namespace {
// Wraps the drive file calls so that failures come back as false, 0 or a null pointer, mostly with
// a log message. Loading relies on the size query first and then opens the file a second time to
// read it. The path helpers work on plain strings, and those that copy share one bounded copy
// routine that terminates the result.
constexpr syslog_priority_t LOG_ERR_18 = 18 * 8 + 3;
constexpr syslog_priority_t LOG_DEBUG_18 = 18 * 8 + 7;

// Copies at most size - 1 bytes of text[0..len) into dst and terminates it → true
// when nothing was cut.
bool copyCut(char* dst, size_t size, const char* text, size_t len) {
  // With no room even for the terminator nothing is written, and only an empty text counts as
  // uncut.
  if (size == 0)
    return len == 0;
  // The terminator takes one byte: four characters do not fit a size of 4 and are cut to three.
  bool whole = len < size;
  if (!whole)
    len = size - 1;
  std::memcpy(dst, text, len);
  dst[len] = '\0';
  return whole;
}
} // namespace

bool fexist(const char* path) {
  if (path == nullptr)
    return false;
  FILE* f = fs_fopen(path, "r");
  if (f == nullptr)
    return false;
  std::fclose(f);
  return true;
}

uint32_t fsize(const char* path) {
  if (path == nullptr)
    return 0;
  struct stat st;
  if (fs_stat(path, &st) != 0) {
    SYSLOGX_LIMITED(LOG_ERR_18, "fsize() file '%s' does not exist", path);
    return 0;
  }
  int fd = fs_open(path, O_RDONLY);
  if (fd < 0) {
    SYSLOGX_LIMITED(LOG_ERR_18, "fsize() file '%s' open failed", path);
    return 0;
  }
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    // The descriptor is still ours when no stream was made; once fdopen succeeds, fclose releases
    // both.
    close(fd);
    SYSLOGX_LIMITED(LOG_ERR_18, "fsize() fdopen file '%s' failed", path);
    return 0;
  }
  // The drive knows the size; the stream's end is the fallback.
  uint64_t asked = 0;
  long pos = -1;
  // A reported size at or above the 32-bit limit also falls through to the seek. If both ways
  // fail, the position stays -1 and is rejected below.
  if (fs_ioctl(fd, FIO_SIZE_GET, reinterpret_cast<intptr_t>(&asked)) == 0 && asked < UINT32_MAX) {
    pos = static_cast<long>(asked);
  } else if (std::fseek(f, 0, SEEK_END) == 0) {
    pos = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
  }
  std::fclose(f);
  if (pos < 0 || static_cast<unsigned long>(pos) >= UINT32_MAX) {
    SYSLOGX_LIMITED(LOG_ERR_18, "fsize() fseek and ioctl for file '%s' failed", path);
    return 0;
  }
  auto size = static_cast<uint32_t>(pos);
  // Every load says this: a flood counter here would soon call normal work a flood.
  syslogx(LOG_DEBUG_18, "fsize() found %u Bytes for file '%s'", size, path);
  return size;
}

char* fload(const char* path, uint32_t* length) {
  if (length != nullptr)
    *length = 0;
  uint32_t size = fsize(path);
  // An empty file and a failed size query both give 0, so neither yields a buffer.
  if (size == 0) {
    SYSLOGX_LIMITED(LOG_DEBUG_18, "fload() fsize failed, cold not read file '%s'", path != nullptr ? path : "");
    return nullptr;
  }
  // The extra zeroed byte terminates the content, so text files can be used as strings.
  auto* buf = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (buf == nullptr) {
    SYSLOGX_LIMITED(LOG_ERR_18, "fload() calloc len %d Bytes error file '%s' failed", static_cast<int>(size), path);
    return nullptr;
  }
  FILE* f = fs_fopen(path, "rb");
  if (f == nullptr) {
    SYSLOGX_LIMITED(LOG_ERR_18, "fload() fopen file '%s' failed", path);
    std::free(buf);
    return nullptr;
  }
  size_t got = std::fread(buf, 1, size, f);
  std::fclose(f);
  // A file that shrank after it was sized reads short; it is dropped, and the length stays 0.
  if (got != size) {
    std::free(buf);
    return nullptr;
  }
  if (length != nullptr)
    *length = size;
  return buf;
}

const char* pathSlashRindex(const char* text) {
  if (text == nullptr)
    return nullptr;
  const char* slash = std::strrchr(text, '/');
  const char* back = std::strrchr(text, '\\');
  if (slash == nullptr)
    return back;
  if (back == nullptr)
    return slash;
  // Both point into the same string, so the higher address is the later separator.
  return slash > back ? slash : back;
}

const char* strnrchr(const char* text, int c, size_t count) {
  if (text == nullptr)
    return nullptr;
  const char* last = nullptr;
  for (size_t i = 0; i < count; ++i) {
    // A match counts only once the terminator is seen: "ab:c" with count 4 gives nullptr, with
    // count 5 the colon.
    if (text[i] == '\0')
      return last;
    if (text[i] == static_cast<char>(c))
      last = text + i;
  }
  return nullptr;
}

char* strncpy_tail(char* dst, const char* text, size_t size) {
  if (dst == nullptr || size == 0)
    return dst;
  if (text == nullptr)
    text = "";
  size_t len = std::strlen(text);
  // With size 5, "abcdefg" starts at offset 7 - 4 = 3 and yields "defg".
  const char* from = len > size - 1 ? text + (len - (size - 1)) : text;
  copyCut(dst, size, from, std::strlen(from));
  return dst;
}

void measPathSplitn(const char* path, char* dir, size_t dirSize, char* file, size_t max) {
  // Both outputs are emptied first, so a missing argument still leaves valid strings in the
  // others.
  if (dir != nullptr && dirSize > 0)
    dir[0] = '\0';
  if (file != nullptr)
    file[0] = '\0';
  if (path == nullptr || dir == nullptr || file == nullptr)
    return;
  const char* name = path;
  size_t dirLen = 0;
  if (const char* sep = pathSlashRindex(path)) {
    // The separator is dropped except at the root: "/a/b" gives "/a", but "/b" gives "/". A colon
    // is kept, so "d:x" gives "d:".
    dirLen = sep == path ? 1 : static_cast<size_t>(sep - path);
    name = sep + 1;
  } else if (const char* colon = strnrchr(path, ':', max)) {
    dirLen = static_cast<size_t>(colon - path) + 1;
    name = colon + 1;
  } else {
    SYSLOGX_LIMITED(LOG_ERR_18,
                    "measPathSplitn() could not determine any seperator for drive/directory or filename '%s', "
                    "cpy all to filename",
                    path);
  }
  // A cut directory names another place: say so, the caller's buffer is too small.
  if (!copyCut(dir, dirSize, path, dirLen))
    SYSLOGX_LIMITED(LOG_ERR_18, "measPathSplitn() directory of '%s' cut to %u characters", path,
                    static_cast<unsigned>(dirSize > 0 ? dirSize - 1 : 0));
  size_t nameLen = std::strlen(name);
  // Capping the length at max makes the file name cut silently, unlike the directory.
  copyCut(file, max + 1, name, nameLen < max ? nameLen : max);
}

double kfx_round(double value) {
  if (std::isnan(value))
    return 0.0;
  // trunc plus a comparison: adding 0.5 first would round 0.49999999999999994 up
  double whole = std::trunc(value);
  double r = whole;
  // Halves move away from zero: -2.5 truncates to -2 and becomes -3.
  if (std::fabs(value - whole) >= 0.5)
    r += value < 0 ? -1.0 : 1.0;
  if (value >= 0) {
    // Clamping must precede the cast, since converting an out-of-range double to an integer is
    // undefined. Infinities end here or at the lower limit too.
    if (r >= 4294967295.0)
      return 4294967295.0;
    return static_cast<double>(static_cast<uint32_t>(r));
  }
  if (r <= -2147483648.0)
    return -2147483648.0;
  return static_cast<double>(static_cast<int32_t>(r));
}
