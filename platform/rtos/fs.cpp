// Drive names of the unit mapped to host folders; paths that climb out of a drive are refused.
#include "fs.h"
#include "fs_attr.h"

#include "fs_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// Lets file calls take unit paths such as "cfg:/x": fs_map_path looks the drive prefix up in a
// table filled by fs_set_drive and puts the host folder in its place, and the path wrappers then
// make the host call. fs_open also notes which drive a descriptor came from, so that fs_write and
// fs_ioctl can apply the drive's write rate, capacity and directory size from the descriptor
// alone. Opens, flushes, renames and unlinks are reported to the fsd_ functions, and fsd_operation
// decides whether an operation ends in fsd_cut_now.
struct Drive {
  char name[16] = {};   // "cfg:"
  std::string folder;
  bool present = true;
  uint64_t capacity = 0;  // bytes the folder's files may take, 0: as the host allows
  uint32_t dirSize = 679; // directory entries: the most files its file system holds
  uint64_t rate = 0;      // bytes per second its writes take, 0: as fast as the host
};
// Guards the drive table, the descriptor table and the armed ioctl failures.
std::mutex g_lock;
Drive g_drives[FS_DRIVE_MAX];
int g_drive_count = 0;

// The caller holds g_lock, and the pointer is good only while it does. len counts the colon, and
// lengths must match, so "cfg:" does not find "cfg2:".
Drive* find_locked(const char* name, size_t len) {
  for (int i = 0; i < g_drive_count; i++)
    if (strlen(g_drives[i].name) == len && strncmp(g_drives[i].name, name, len) == 0) return &g_drives[i];
  return nullptr;
}

// A drive prefix is a short run of letters, digits and '_' ending in ':'.
size_t drive_prefix_len(const char* path) {
  // i ends at 14, so a prefix has at most 15 characters with its colon and fits Drive::name with
  // the closing zero. "/tmp/a:b" stops at the slash and ":x" has no name; both give 0.
  for (size_t i = 0; path[i] && i < 15; i++) {
    char c = path[i];
    if (c == ':') return i > 0 ? i + 1 : 0;
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return 0;
  }
  return 0;
}

bool has_dotdot(const char* p) {
  for (const char* s = p; *s;) {
    const char* e = s;
    while (*e && *e != '/') e++;
    // Compares whole path components: "a/../b" is caught, while "a..b" and "..." pass.
    if (e - s == 2 && s[0] == '.' && s[1] == '.') return true;
    s = *e ? e + 1 : e;
  }
  return false;
}
// The drive ("meas:") and the name on it ("A.301" of "meas:/A.301"); false for a path that
// names no drive.
bool split_drive(const char* path, char* drive, size_t driveLen, const char** rest) {
  const size_t plen = path ? drive_prefix_len(path) : 0;
  if (plen == 0 || plen >= driveLen) return false;
  memcpy(drive, path, plen);
  drive[plen] = 0;
  // rest points into the caller's path, so it lives only as long as that string does.
  const char* r = path + plen;
  while (*r == '/') r++;
  *rest = r;
  return true;
}
}  // namespace

// Answers for a drive marked absent too, unlike fs_map_path.
bool fs_drive_folder(const char* drive, std::string* out) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  if (!d) return false;
  *out = d->folder;
  return true;
}

int fs_map_path(const char* path, char* out, size_t outLen) {
  if (!path || !out || outLen == 0) {
    errno = EINVAL;
    return -1;
  }
  size_t plen = drive_prefix_len(path);
  std::string mapped;
  if (plen) {
    std::lock_guard<std::mutex> g(g_lock);
    Drive* d = find_locked(path, plen);
    // An unknown drive and one taken away look the same to the caller: ENODEV.
    if (!d || !d->present) {
      errno = ENODEV;
      return -1;
    }
    const char* rest = path + plen;
    while (*rest == '/') rest++;
    if (has_dotdot(rest)) {
      errno = EINVAL;
      return -1;
    }
    mapped = d->folder;
    // "meas:" and "meas:/" leave rest empty and map to the folder itself, without a trailing
    // slash.
    if (*rest) mapped += "/" + std::string(rest);
  } else {
    // Without a drive prefix the path is a host path and is used as it stands.
    mapped = path;
  }
  // The closing zero counts: a mapped path of 20 characters needs an outLen of 21. On failure out
  // is left untouched.
  if (mapped.size() + 1 > outLen) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(out, mapped.c_str(), mapped.size() + 1);
  return 0;
}

bool fs_drive_available(const char* drive) {
  if (!drive) return false;
  size_t plen = drive_prefix_len(drive);
  if (!plen) return false;
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = find_locked(drive, plen);
  return d && d->present;
}

// Declares the buffer in the calling function and returns from that function when mapping fails,
// with errno as fs_map_path set it. Two uses in one function need two buffer names.
#define MAP_OR_FAIL(path, buf, failval)                        \
  char buf[FS_PATH_MAX];                                       \
  if (fs_map_path((path), buf, sizeof buf) != 0) return failval

namespace {
constexpr int FD_TRACKED = 4096;
// Storing index + 1 lets the zero-filled table mean "no drive" from the start.
int8_t g_fd_drive[FD_TRACKED];  // drive index + 1 of an open descriptor, 0 for none
}  // namespace

int fs_open(const char* path, int flags, int mode) {
  MAP_OR_FAIL(path, p, -1);
  struct stat before{};
  // Must come before open, which may create the file or cut it to zero; afterwards neither its
  // existence nor its old size could be told.
  const bool existed = stat(p, &before) == 0;
  char drive[16];
  const char* rest = nullptr;
  // Only an open for writing of a named file on a drive is announced; a read-only open, a host
  // path or a drive's root gives -1.
  const int rec = (flags & O_ACCMODE) != O_RDONLY && split_drive(path, drive, sizeof drive, &rest) && *rest
                      ? fsd_opening(drive, rest, existed, static_cast<uint64_t>(before.st_size),
                                    existed && (flags & O_TRUNC) != 0)
                      : -1;
  const int fd = open(p, flags | O_CLOEXEC, mode);
  fsd_opened(fd, rec);
  if (fd >= 0 && fd < FD_TRACKED) {
    std::lock_guard<std::mutex> g(g_lock);
    const size_t plen = drive_prefix_len(path);
    Drive* d = plen ? find_locked(path, plen) : nullptr;
    // Written on every tracked open, with 0 for a host path, because the host reuses descriptor
    // numbers: the new file must not inherit the drive of the old one.
    g_fd_drive[fd] = static_cast<int8_t>(d ? d - g_drives + 1 : 0);
  }
  return fd;
}
int fs_close(int fd) {
  if (fsd_operation()) fsd_cut_now();
  // Before close, since afterwards another thread's open could already own the same number.
  fsd_closing(fd);
  return close(fd);
}
FILE* fs_fopen(const char* path, const char* mode) {
  MAP_OR_FAIL(path, p, nullptr);
  return fopen(p, mode);
}
int fs_stat(const char* path, struct stat* st) {
  MAP_OR_FAIL(path, p, -1);
  return stat(p, st);
}
int fs_unlink(const char* path) {
  MAP_OR_FAIL(path, p, -1);
  const int rc = unlink(p);
  char drive[16];
  const char* rest = nullptr;
  if (rc == 0 && split_drive(path, drive, sizeof drive, &rest)) fsd_unlinked(drive, rest);
  return rc;
}
int fs_rename(const char* from, const char* to) {
  MAP_OR_FAIL(from, a, -1);
  MAP_OR_FAIL(to, b, -1);
  const int rc = rename(a, b);
  char fd_[16], td[16];
  const char *fr = nullptr, *tr = nullptr;
  struct stat st{};
  // The size is read under the new name, because the old one no longer exists after the rename.
  if (rc == 0 && split_drive(from, fd_, sizeof fd_, &fr) && split_drive(to, td, sizeof td, &tr) && stat(b, &st) == 0)
    fsd_renamed(fd_, fr, td, tr, static_cast<uint64_t>(st.st_size));
  return rc;
}
int fs_mkdir(const char* path, int mode) {
  MAP_OR_FAIL(path, p, -1);
  return mkdir(p, static_cast<mode_t>(mode));
}
int fs_rmdir(const char* path) {
  MAP_OR_FAIL(path, p, -1);
  return rmdir(p);
}
DIR* fs_opendir(const char* path) {
  MAP_OR_FAIL(path, p, nullptr);
  return opendir(p);
}

int fs_set_drive(const char* drive, const char* folder) {
  size_t plen = drive ? drive_prefix_len(drive) : 0;
  // The argument must be the prefix and nothing more: "meas:" is accepted, "meas:/A.301" is not.
  if (!plen || plen != strlen(drive) || !folder) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = find_locked(drive, plen);
  if (!d) {
    if (g_drive_count >= FS_DRIVE_MAX) {
      errno = ENOSPC;
      return -1;
    }
    // Drives are only appended, so the indexes kept in g_fd_drive hold until fs_clear_drives.
    d = &g_drives[g_drive_count++];
    snprintf(d->name, sizeof d->name, "%s", drive);
  }
  d->folder = folder;
  // Setting a known drive again repoints it and makes it present, but keeps its capacity, rate and
  // directory size.
  d->present = true;
  return 0;
}

int fs_set_drive_present(const char* drive, bool present) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  if (!d) {
    errno = ENODEV;
    return -1;
  }
  d->present = present;
  return 0;
}

void fs_clear_drives() {
  std::lock_guard<std::mutex> g(g_lock);
  for (Drive& d : g_drives) d = Drive{};
  g_drive_count = 0;
}

namespace {
struct IoctlFail {
  int code = 0;
  int nth = 0;
};
IoctlFail g_ioctl_fail[4];
}  // namespace

void fs_fail_ioctl(int code, int nth) {
  std::lock_guard<std::mutex> g(g_lock);
  for (IoctlFail& f : g_ioctl_fail) {
    if (f.code == code || f.nth == 0) {
      f = IoctlFail{code, nth};
      return;
    }
  }
}

int fs_ioctl(int fd, int code, intptr_t arg) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (IoctlFail& f : g_ioctl_fail) {
      // With nth at 2 the first matching call passes, the second fails with EIO, and the slot is
      // free again.
      if (f.code == code && f.nth > 0 && --f.nth == 0) {
        errno = EIO;
        return -1;
      }
    }
  }
  // The codes are tested first, so other ioctls do not reach fsd_operation. The cut comes before
  // the sync, so this flush is never reported as done.
  if ((code == FIOFLUSH || code == FIOSYNC || code == FIOATTRIBSET) && fsd_operation()) fsd_cut_now();
  struct stat st{};
  switch (code) {
    case FIOFLUSH:
    case FIOSYNC: {
      // fdatasync may leave out metadata not needed to read the data back, such as times; fsync
      // writes that as well.
      if ((code == FIOFLUSH ? fdatasync(fd) : fsync(fd)) != 0) return -1;
      if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        int idx = -1;
        char drive[16] = {};
        {
          std::lock_guard<std::mutex> g(g_lock);
          idx = fd >= 0 && fd < FD_TRACKED ? g_fd_drive[fd] - 1 : -1;
          // The name is copied out so that fsd_dir_synced runs without g_lock. It stays empty for
          // a descriptor of no drive, and then nothing is reported.
          if (idx >= 0 && idx < g_drive_count) memcpy(drive, g_drives[idx].name, sizeof drive);
        }
        if (drive[0]) fsd_dir_synced(drive);
      } else {
        fsd_flushed(fd);
      }
      return 0;
    }
    case FIOFSTATGET:
      // A null argument leaves the switch for the common EINVAL at the end.
      if (!arg) break;
      return fstat(fd, reinterpret_cast<struct stat*>(arg));
    case FIO_SIZE_GET:
      if (!arg || fstat(fd, &st) != 0) break;
      if (!S_ISREG(st.st_mode)) { // a folder or a device has no size to give
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
      }
      *reinterpret_cast<uint64_t*>(arg) = static_cast<uint64_t>(st.st_size);
      return 0;
    case FIOATTRIBSET:
      return fs_attr_set(fd, static_cast<int>(arg));
    case FIO_FS_STATS: {
      if (!arg) break;
      uint32_t* w = reinterpret_cast<uint32_t*>(arg);
      std::string folder;
      uint32_t entries = 0;
      {
        std::lock_guard<std::mutex> g(g_lock);
        const int idx = fd >= 0 && fd < FD_TRACKED ? g_fd_drive[fd] - 1 : -1;
        if (idx < 0 || idx >= g_drive_count) {
          errno = EINVAL;  // statistics are of a drive's root only
          return -1;
        }
        // Copied under the lock so that reading the directory below does not hold up other users
        // of the table.
        folder = g_drives[idx].folder;
        entries = g_drives[idx].dirSize;
      }
      uint32_t used = 0;
      if (DIR* dir = opendir(folder.c_str())) {
        // Names starting with a dot are not counted, which also leaves out "." and "..".
        while (dirent* e = readdir(dir))
          if (e->d_name[0] != '.') used++;
        closedir(dir);
      }
      // The caller's buffer must hold FS_STATS_WORDS words; those not set below read as 0.
      for (int i = 0; i < FS_STATS_WORDS; i++) w[i] = 0;
      w[5] = used;
      // With 679 entries and 12 used, 667 are free. A folder holding more than the limit gives 0,
      // where the unsigned subtraction would wrap.
      w[6] = entries > used ? entries - used : 0;
      return 0;
    }
    case FIOGETNAME: {
      if (!arg) break;
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      // readlink writes no closing zero, so one byte is kept back for it; arg must point to
      // FS_PATH_MAX bytes. The name is the host's path, not the drive's.
      ssize_t n = readlink(link, reinterpret_cast<char*>(arg), FS_PATH_MAX - 1);
      if (n < 0) return -1;
      reinterpret_cast<char*>(arg)[n] = 0;
      return 0;
    }
    default:
      return fs_attr_ioctl(fd, code, arg);
  }
  errno = EINVAL;
  return -1;
}

// ---- drive capacity --------------------------------------------------------------------

namespace {
// Adds up the regular files directly in the folder; what lies in subfolders is not counted, and a
// folder that cannot be opened counts as 0.
uint64_t folder_bytes(const std::string& folder) {
  uint64_t sum = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    struct stat st{};
    if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) sum += static_cast<uint64_t>(st.st_size);
  }
  closedir(dir);
  return sum;
}
}  // namespace

int fs_set_drive_dir_size(const char* drive, uint32_t entries) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  if (!d) {
    errno = ENODEV;
    return -1;
  }
  d->dirSize = entries;
  return 0;
}

uint32_t fs_drive_dir_size(const char* drive) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  return d ? d->dirSize : 0;
}

int fs_set_drive_rate(const char* drive, uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  if (!d) {
    errno = ENODEV;
    return -1;
  }
  d->rate = bytesPerSecond;
  return 0;
}

int fs_set_drive_capacity(const char* drive, uint64_t bytes) {
  std::lock_guard<std::mutex> g(g_lock);
  Drive* d = drive ? find_locked(drive, strlen(drive)) : nullptr;
  if (!d) {
    errno = ENODEV;
    return -1;
  }
  d->capacity = bytes;
  return 0;
}

ssize_t fs_write(int fd, const void* buf, size_t n) {
  if (fsd_operation()) {
    (void)write(fd, buf, n / 2);  // the power went in the middle of it
    fsd_cut_now();
  }
  uint64_t capacity = 0, rate = 0;
  std::string folder;
  if (fd >= 0 && fd < FD_TRACKED) {
    std::lock_guard<std::mutex> g(g_lock);
    const int idx = g_fd_drive[fd] - 1;
    // The check against the count covers a descriptor still open after fs_clear_drives emptied the
    // table.
    if (idx >= 0 && idx < g_drive_count) {
      capacity = g_drives[idx].capacity;
      folder = g_drives[idx].folder;
      rate = g_drives[idx].rate;
    }
  }
  // Sleeps for the time the bytes would take: 4096 bytes at 2,048,000 per second make 2000 µs.
  // g_lock is already released, so other drives are not slowed.
  if (rate != 0) (void)usleep(static_cast<useconds_t>(n * 1000000ull / rate));  // a slow medium
  if (capacity == 0) return write(fd, buf, n);
  // Only a drive with a capacity pays for the count: a short write up to what is left,
  // then ENOSPC, as a full flash file system answers. The data of a file grows at its end
  // only (appends), so the folder's size before the write bounds what may be added.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  struct stat st{};
  const uint64_t used = folder_bytes(folder);
  // If the position or size cannot be read, the whole write counts as growth.
  uint64_t grow = n;
  if (at >= 0 && fstat(fd, &st) == 0) {
    const uint64_t end = static_cast<uint64_t>(at) + n;
    // Only bytes past the present end count: 50 bytes at position 100 of a 120-byte file end at
    // 150 and add 30. A pure overwrite adds 0 and still passes when the drive is exactly full.
    grow = end > static_cast<uint64_t>(st.st_size) ? end - static_cast<uint64_t>(st.st_size) : 0;
  }
  if (used + grow > capacity) {
    const uint64_t room = capacity > used ? capacity - used : 0;
    // Takes off only the growth that does not fit. With 90 of 100 bytes used, n = 50 and grow =
    // 30, room is 10 and 30 bytes are allowed: 20 that overwrite and 10 that are new.
    const uint64_t allowed = n - (grow - room);
    if (room == 0 || allowed == 0) {
      errno = ENOSPC;
      return -1;
    }
    n = static_cast<size_t>(allowed);
  }
  return write(fd, buf, n);
}
