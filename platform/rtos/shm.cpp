// Named shared-memory objects as files of one folder: the name is checked, then mapped to a file there.
#include "shm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// Turns an object name into a path inside one configured folder, opens that path as an ordinary
// file and maps it shared. Opening goes through the path builder, so a name is checked before the
// host sees it; mapping, unmapping and closing need no name. The folder string is shared by all
// threads under the mutex, and until it is set no name resolves.
std::mutex g_lock;
std::string g_folder;

// The object's own name: what follows "/shm/" or "/".
const char* object_name(const char* name) {
  if (!name) return nullptr;
  // Tested before the bare slash: otherwise "/shm/x" would yield "shm/x", whose slash gets it
  // refused.
  if (strncmp(name, "/shm/", 5) == 0) return name + 5;
  if (name[0] == '/') return name + 1;
  return nullptr;
}
}  // namespace

void plat_shm_set_folder(const char* folder) {
  std::lock_guard<std::mutex> g(g_lock);
  g_folder = folder ? folder : "";
}

int plat_shm_path(const char* name, char* out, size_t outLen) {
  const char* obj = object_name(name);
  // Counting stops one past the limit, so 64 characters pass and any longer name gives 65 and is
  // refused.
  size_t n = obj ? strnlen(obj, SHM_NAME_MAX + 1) : 0;
  if (!obj || n == 0 || n > SHM_NAME_MAX || strchr(obj, '/') || strcmp(obj, ".") == 0 || strcmp(obj, "..") == 0 ||
      !out) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (g_folder.empty()) {
    errno = EINVAL;
    return -1;
  }
  int w = snprintf(out, outLen, "%s/%s", g_folder.c_str(), obj);
  // snprintf returns the length it needed without the NUL, so a result equal to outLen already
  // means a cut path.
  if (w < 0 || static_cast<size_t>(w) >= outLen) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int plat_shm_open(const char* name, int oflag, mode_t mode) {
  char path[512];
  if (plat_shm_path(name, path, sizeof path) != 0) return -1;
  return open(path, oflag | O_CLOEXEC | O_NOFOLLOW, mode);
}

void* plat_shm_map(int fd, size_t size, int prot) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < size || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int plat_shm_unmap(void* addr, size_t size) { return munmap(addr, size); }

int plat_shm_close(int fd) { return close(fd); }
