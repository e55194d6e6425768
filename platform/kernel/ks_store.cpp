// Non-volatile memory and the stored reference page, kept as files of the unit directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel_internal.h"

namespace kern {
namespace {
std::mutex g_lock;
int g_nv_fd = -1;
long g_tear_next = -1; // bytes of the next slot write that reach the file, -1: all

int nv_fd() {
  if (g_nv_fd >= 0) return g_nv_fd;
  std::string p = unit_path("nv/nvram.bin");
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    kernel_record("non-volatile memory: cannot open %s: %s", p.c_str(), strerror(err));
    errno = err;
    return -1;
  }
  struct stat st{};
  // A new image reads as never written: zero bytes whose CRCs never match.
  if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(NV_IMAGE_SIZE) && ftruncate(fd, NV_IMAGE_SIZE) != 0) {
    int err = errno;
    kernel_record("non-volatile memory: cannot size %s: %s", p.c_str(), strerror(err));
    close(fd);
    errno = err;
    return -1;
  }
  g_nv_fd = fd;
  return fd;
}

bool range_ok(kfx_word_t off, kfx_word_t len) { return off <= NV_IMAGE_SIZE && len <= NV_IMAGE_SIZE - off; }

// (memory, size, offset): fills the caller's image from the stored bytes.
long nv_attach(const kfx_word_t* a) {
  auto* mem = reinterpret_cast<uint8_t*>(a[0]);
  if (!mem || !range_ok(a[2], a[1])) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  int fd = nv_fd();
  if (fd < 0) return -1;
  ssize_t n = pread(fd, mem, a[1], static_cast<off_t>(a[2]));
  if (n != static_cast<ssize_t>(a[1])) {
    int err = n < 0 ? errno : EIO; // a short read: the file ends early
    kernel_record("non-volatile memory: cannot read %lu bytes at 0x%lx: %s", static_cast<unsigned long>(a[1]),
                  static_cast<unsigned long>(a[2]), n < 0 ? strerror(err) : "the file is short");
    errno = err;
    return -1;
  }
  return 0;
}

// (slot address, byte count, offset): written through, so a killed process
// loses nothing that was handed over.
long nv_write(const kfx_word_t* a) {
  auto* src = reinterpret_cast<const uint8_t*>(a[0]);
  if (!src || !range_ok(a[2], a[1])) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  int fd = nv_fd();
  if (fd < 0) return -1;
  size_t count = a[1];
  if (g_tear_next >= 0) {
    count = static_cast<size_t>(g_tear_next) < count ? static_cast<size_t>(g_tear_next) : count;
    g_tear_next = -1;
    kernel_record("nv write at 0x%lx torn after %zu of %lu bytes", static_cast<unsigned long>(a[2]), count,
                  static_cast<unsigned long>(a[1]));
  }
  ssize_t n = pwrite(fd, src, count, static_cast<off_t>(a[2]));
  return n == static_cast<ssize_t>(count) ? 0 : -1;
}

std::string dataset_path() { return unit_path("nv/dataset.bin"); }
}  // namespace

bool file_replace(const std::string& path, const void* data, size_t len) {
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data, len) == static_cast<ssize_t>(len) && fsync(fd) == 0;
  int err = errno;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  // The new name itself must survive a power loss.
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

namespace {

// (1, page data, length): the raw bytes, replaced whole (written aside, then renamed).
long refpage_store(const kfx_word_t* a) {
  const auto* data = reinterpret_cast<const uint8_t*>(a[1]);
  if (a[0] != 1 || !data || a[2] == 0 || a[2] > (16u << 20)) {
    errno = EINVAL;
    return -1;
  }
  if (!file_replace(dataset_path(), data, a[2])) return -1;
  kernel_record("reference page stored (%lu bytes)", static_cast<unsigned long>(a[2]));
  return 0;
}

// Why a stored page cannot be loaded, for the kernel log and errno.
struct LoadRefusal {
  int err;
  const char* what;
};

// (1, destination, length): -1 when nothing of that length is stored; the
// kernel log says which case it was.
long refpage_load(const kfx_word_t* a) {
  auto* dst = reinterpret_cast<uint8_t*>(a[1]);
  if (a[0] != 1 || !dst) {
    errno = EINVAL;
    return -1;
  }
  std::string p = dataset_path();
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  LoadRefusal r{0, nullptr};
  if (fd < 0) {
    r = {errno, errno == ENOENT ? "missing" : "cannot be opened"};
  } else if (fstat(fd, &st) != 0) {
    r = {errno, "cannot be examined"};
  } else if (S_ISDIR(st.st_mode)) {
    r = {EISDIR, "is a directory"};
  } else if (!S_ISREG(st.st_mode)) {
    r = {EINVAL, "is not a regular file"};
  } else if (st.st_size == 0) {
    r = {ENODATA, "is empty"};
  } else if (static_cast<kfx_word_t>(st.st_size) != a[2]) {
    r = {EMSGSIZE, "has the wrong size"};
  } else if (ssize_t n = read(fd, dst, a[2]); n != static_cast<ssize_t>(a[2])) {
    r = {n < 0 ? errno : EIO, "cannot be read"};
  }
  if (fd >= 0) close(fd);
  if (!r.what) return 0;
  kernel_record("reference page %s %s (%s; %lld bytes, %lu expected)", p.c_str(), r.what, strerror(r.err),
                static_cast<long long>(st.st_size), static_cast<unsigned long>(a[2]));
  errno = r.err;
  return -1;
}
}  // namespace

void store_install() {
  syscall_register(KFX_SYSCALL(42, 0), refpage_store);
  syscall_register(KFX_SYSCALL(42, 1), refpage_load);
  syscall_register(KFX_SYSCALL(42, 4), nv_write);
  syscall_register(KFX_SYSCALL(42, 5), nv_attach);
  syscall_register(KFX_SYSCALL(42, 13), nv_write);
}

}  // namespace kern

void kernel_nv_tear_next(long bytes) {
  std::lock_guard<std::mutex> g(kern::g_lock);
  kern::g_tear_next = bytes;
}

int kernel_nv_flip(uint32_t offset) {
  std::lock_guard<std::mutex> g(kern::g_lock);
  int fd = kern::nv_fd();
  uint8_t b = 0;
  if (fd < 0 || offset >= kern::NV_IMAGE_SIZE || pread(fd, &b, 1, offset) != 1) return -1;
  b ^= 0xFF;
  return pwrite(fd, &b, 1, offset) == 1 ? 0 : -1;
}
