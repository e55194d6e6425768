// File attributes kept in the host file's mode, so they survive restarts and desktop tools (and
// tests) can read and set them on the unit directory: read-only is "no write bit", keep (0x20)
// is the sticky bit of the file, the D-flag of a drive the sticky bit of its folder.
#include "fs_attr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs.h"

namespace {
mode_t file_mode(int bits) {
  return ((bits & FS_ATTR_READONLY) ? 0444 : 0666) | ((bits & FS_ATTR_KEEP) ? S_ISVTX : 0);
}

// next_file → 0 with the next regular file of the walk, -1 with ENOENT at its end (walk closed).
int next_file(fs_find_t* f) {
  if (f->dir == nullptr) {
    errno = ENOENT;
    return -1;
  }
  while (dirent* e = readdir(f->dir)) {
    struct stat st{};
    if (e->d_name[0] == '.' || fstatat(dirfd(f->dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (strlen(e->d_name) >= sizeof f->name) continue;  // no such name on the unit's file system
    strcpy(f->name, e->d_name);
    return 0;
  }
  fs_find_close(f);
  errno = ENOENT;
  return -1;
}

bool plain_name(const char* name) {
  return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}
}  // namespace

int fs_attrib_of(const struct stat* st) {
  if (st == nullptr) return 0;
  int bits = (st->st_mode & 0222) == 0 ? FS_ATTR_READONLY : 0;
  if (st->st_mode & S_ISVTX) bits |= FS_ATTR_KEEP;
  return bits;
}

int fs_attr_set(int fd, int bits) { return fchmod(fd, file_mode(bits)); }

void fs_find_close(fs_find_t* find) {
  if (find != nullptr && find->dir != nullptr) {
    closedir(find->dir);
    find->dir = nullptr;
  }
}

int fs_attr_ioctl(int fd, int code, intptr_t arg) {
  struct stat st{};
  switch (code) {
    case FIOUNLINK: {
      const char* name = reinterpret_cast<const char*>(arg);
      if (!plain_name(name)) break;
      return unlinkat(fd, name, 0);
    }
    case IO_IOCTL_BFS_GET_DIR_ATTR:
      if (!arg) break;
      if (fstat(fd, &st) != 0) return -1;
      if (!S_ISDIR(st.st_mode)) break;
      *reinterpret_cast<uint32_t*>(arg) = (st.st_mode & S_ISVTX) ? FS_DIR_ATTR_DFLAG : 0;
      return 0;
    case IO_IOCTL_BFS_SET_DIR_ATTR:
      if (fstat(fd, &st) != 0) return -1;
      if (!S_ISDIR(st.st_mode)) break;
      return fchmod(fd, (st.st_mode & 07777 & ~S_ISVTX) | ((arg & FS_DIR_ATTR_DFLAG) ? S_ISVTX : 0));
    case IO_IOCTL_FIND_FIRST_FILE: {
      auto* f = reinterpret_cast<fs_find_t*>(arg);
      if (f == nullptr) break;
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) return -1;
      f->dir = fdopendir(own);
      if (f->dir == nullptr) {
        const int e = errno;
        close(own);
        errno = e;
        return -1;
      }
      rewinddir(f->dir);
      return next_file(f);
    }
    case IO_IOCTL_FIND_NEXT_FILE:
      if (!arg) break;
      return next_file(reinterpret_cast<fs_find_t*>(arg));
    default:
      errno = ENOSYS;
      return -1;
  }
  errno = EINVAL;
  return -1;
}

int fs_set_dir_attr(const char* drive, uint32_t word) {
  char p[FS_PATH_MAX];
  struct stat st{};
  if (fs_map_path(drive, p, sizeof p) != 0 || stat(p, &st) != 0) return -1;
  return chmod(p, (st.st_mode & 07777 & ~S_ISVTX) | ((word & FS_DIR_ATTR_DFLAG) ? S_ISVTX : 0));
}

int fs_get_dir_attr(const char* drive, uint32_t* word) {
  char p[FS_PATH_MAX];
  struct stat st{};
  if (word == nullptr || fs_map_path(drive, p, sizeof p) != 0 || stat(p, &st) != 0) return -1;
  *word = (st.st_mode & S_ISVTX) ? FS_DIR_ATTR_DFLAG : 0;
  return 0;
}

int fs_set_keep(const char* path, bool keep) {
  char p[FS_PATH_MAX];
  struct stat st{};
  if (fs_map_path(path, p, sizeof p) != 0 || stat(p, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return chmod(p, (st.st_mode & 07777 & ~S_ISVTX) | (keep ? S_ISVTX : 0));
}
