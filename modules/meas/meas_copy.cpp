// Copies of finished measurement files to another drive (the USB stick): read whole, written
// under a temporary name, made durable and read-only, then renamed over any earlier copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "fs.h"
#include "lapoutfra.h"
#include "meas_config.h"
#include "meas_drives.h"
#include "syslog.h"
#include "task.h"

namespace {

constexpr int MEAS_LOG19_ERR = 155;
constexpr int MEAS_LOG18_NOTICE = 150;
constexpr int OPEN_ATTEMPTS = 10;

// Carries on after a short write from the first byte not yet taken, and repeats a write
// interrupted by a signal. A write that returns 0 counts as failure, because the loop would
// otherwise make no progress. With n of 0 it returns true without writing.
bool writeAll(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = fs_write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// openSource → the source's descriptor once it holds at least a byte, or -1 after the attempts.
int openSource(const char* from, off_t* size) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
    // sysClkRateGet is the number of ticks in a second, so ten attempts are spread over about nine
    // seconds, with no wait before the first.
    if (attempt > 0) taskDelay(sysClkRateGet());
    const int fd = fs_open(from, O_RDONLY, 0);
    if (fd < 0) {
      syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() open file '%s' failed, '%s'", from, strerror(errno));
      continue;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size >= 1) {
      *size = st.st_size;
      return fd;
    }
    // An empty file is closed and opened anew on the next attempt, so no descriptor is left behind
    // by the retries.
    fs_close(fd);
  }
  syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() timeout open '%s'", from);
  return -1;
}

// named → true with the file name of a recording position; false for a measType without files
// or a name the buffer could not hold whole.
bool named(long outing, long lap, long absLap, long fragment, long measType, char* out, size_t len) {
  const int n = LapOutFra_genFilenameAbsLap(out, len, static_cast<int>(measType), static_cast<uint16_t>(outing),
                                            static_cast<uint16_t>(lap), static_cast<uint16_t>(fragment),
                                            static_cast<uint16_t>(absLap));
  // Leaves one character to spare beyond the NUL: with the 40-byte buffer of the copy task a name
  // of 38 characters passes and one of 39 is refused, even if it was not cut.
  return n > 0 && static_cast<size_t>(n) + 1 < len;
}

}  // namespace

int meas_app_copyFile(const char* from, const char* destDrive) {
  struct stat st{};
  if (fs_stat(from, &st) != 0) {
    syslogx(MEAS_LOG18_DEBUG, "meas_app_copyLastFile() failed, does not exist %s", from);
    return -1;
  }
  // The destination keeps the path from the first slash on: "meas:/a/b" copied to "usb_meas:"
  // becomes "usb_meas:/a/b". A path without a slash has nothing to append and is refused.
  const char* slash = std::strchr(from, '/');
  if (slash == nullptr) {
    syslogx(MEAS_LOG18_DEBUG, "meas_app_copyLastFile() failed, from file invalid %s", from);
    return -1;
  }
  char to[FS_PATH_MAX], part[FS_PATH_MAX + 8];
  const int n = std::snprintf(to, sizeof to, "%s%s", destDrive, slash);
  if (n < 0 || static_cast<size_t>(n) >= sizeof to) {
    syslogx(MEAS_LOG18_DEBUG, "meas_app_copyLastFile() failed, from file invalid %s", from);
    return -1;
  }
  // The buffer is 8 bytes longer than that of the final name, so ".part" and its NUL fit behind
  // the longest accepted name.
  std::snprintf(part, sizeof part, "%s.part", to);
  off_t size = 0;
  const int src = openSource(from, &size);
  if (src < 0) return -1;
  int rc = -1;
  int dst = -1;
  uint8_t* buf = nullptr;
  // From here the first step that fails logs and drops through to the common clean-up with rc
  // still -1. The debounce is not 0 while the drive is absent and also while it is still settling,
  // so a drive plugged in a moment ago is refused as well.
  if (meas_app_driveAvDebounce(destDrive) != 0) {
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err open '%s', usb not available", to);
  } else if ((dst = fs_open(part, O_WRONLY | O_CREAT | O_TRUNC, 0777)) < 0) {
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err open '%s', '%s'", to, strerror(errno));
  } else if ((buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)))) == nullptr) {
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() mem alloc read buffer");
  } else if (pread(src, buf, static_cast<size_t>(size), 0) != size) {
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err fread '%s'", from);
  } else if (meas_app_driveAvDebounce(destDrive) != 0) {
    // Asked again because reading the whole source takes time in which the drive can be pulled
    // out.
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err fwrite '%s', USB removed", to);
  } else if (!writeAll(dst, buf, static_cast<size_t>(size)) || fs_ioctl(dst, FIOFLUSH, 0) != 0) {
    syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err fwrite '%s'", to);
  } else {
    // Read-only only once durable, and under the final name only once whole: a cut never
    // leaves a read-only file without its tail, nor a short file under the real name.
    struct stat sst{};
    if (fs_ioctl(src, FIOFSTATGET, reinterpret_cast<intptr_t>(&sst)) != 0) {
      syslogx(MEAS_LOG19_ERR, "meas_app_copyLastFile() FIOFSTATGET @ %s failed", from);
    } else if (fs_ioctl(dst, FIOATTRIBSET, FS_ATTR_READONLY | ((sst.st_mode & 0222) == 0 ? FS_ATTR_READONLY : 0)) != 0) {
      syslogx(MEAS_LOG19_ERR, "meas_app_copyLastFile() FIOFSTATGET @ %s failed", to);
    } else if (fs_rename(part, to) != 0) {
      syslogx(MEAS_LOG18_ERR, "meas_app_copyLastFile() err fwrite '%s'", to);
    } else {
      // Syncs the destination drive after the rename. This is best effort: the result stays 0 even
      // if the drive cannot be opened or synced here.
      const int dir = fs_open(destDrive, O_RDONLY, 0);
      if (dir >= 0) {
        (void)fs_ioctl(dir, FIOSYNC, 0);
        fs_close(dir);
      }
      syslogx(MEAS_LOG18_NOTICE, "meas_app_copyLastFile() copy success from '%s' to '%s'", from, to);
      rc = 0;
    }
  }
  // Reached by each path once the source is open. The temporary file is closed before it is
  // removed, and removed only if this call opened it; after a successful rename that name no
  // longer exists.
  std::free(buf);
  if (dst >= 0) fs_close(dst);
  if (rc != 0 && dst >= 0) (void)fs_unlink(part);
  fs_close(src);
  return rc;
}

// Task arguments are plain longs, so the drive text arrives as a pointer cast to long and must
// stay valid until the task ends. The return value is 0 whatever the copy did; its outcome shows
// only in the log.
long meas_app_copyFileTask(long outing, long lap, long absLap, long fragment, long measType, long drive,
                           long owned, long, long, long) {
  char* dest = reinterpret_cast<char*>(drive);
  taskDelay(5 * sysClkRateGet());
  // Starts empty so that the failure message below has a valid text even when the name was never
  // generated.
  char name[MEAS_DRIVE_TEXT] = {};
  const char* target = cfg_meas_getTargetPartition(static_cast<int>(measType));
  if (dest != nullptr && target != nullptr &&
      named(outing, lap, absLap, fragment, measType, name, sizeof name)) {
    char from[FS_PATH_MAX];
    std::snprintf(from, sizeof from, "%s/%s", target, name);
    (void)meas_app_copyFile(from, dest);
  } else {
    syslogx(MEAS_LOG18_DEBUG, "meas_app_copyLastFile() failed, does not exist %s", name);
  }
  // Freed last, after the copy has used it, and on the failure path too. The text must come from
  // malloc when owned is set.
  if (owned != 0) std::free(dest);
  return 0;
}
