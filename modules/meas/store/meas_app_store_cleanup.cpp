// Old measurement files off a drive whose directory word carries the D-flag (set by the desktop
// tools once they have read the drive): every measurement file not marked to keep goes.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "fs.h"
#include "meas_app_store.h"
#include "sblk.h"
#include "syslog.h"

using namespace measure::store;

namespace {
// Clears a drive of measurement files when its directory word asks for it. The drive check reads
// the word and, with the D-flag set, runs the clean-up on the descriptor it already has; the flag
// is cleared only after that walk, so an interruption during it leaves the flag standing. The
// clean-up walks the directory, picks files by their name pattern, deletes those without the keep
// attribute and then flushes the measurements' directories on that drive.
uint32_t ms_since(uint32_t startTicks) {
  const uint32_t rate = static_cast<uint32_t>(sysClkRateGet());
  return rate > 0 ? (tickGet() - startTicks) * 1000u / rate : 0;
}

// Reads n characters without looking for the string's end, so the caller must have checked the
// length. The cast matters because isxdigit is undefined for negative char values.
bool hex_run(const char* s, int n) {
  for (int i = 0; i < n; i++)
    if (!isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A path of the drive's root: "meas:" + "/" + name.
void drive_path(char* out, size_t len, const char* drive, const char* name) {
  // A drive already ending in a slash gets no second one. Testing n > 0 first keeps an empty drive
  // name from being indexed before its start.
  const size_t n = strlen(drive);
  std::snprintf(out, len, "%s%s%s", drive, n > 0 && drive[n - 1] == '/' ? "" : "/", name);
}
}  // namespace

bool meas_app_is_measfile_name(const char* name) {
  // The length is tested before any fixed index is read. A01B2C3D.004 passes: one letter, seven
  // hex digits, the dot and three more make 12.
  return name != nullptr && std::strlen(name) == 12 && (name[0] == 'A' || name[0] == 'B') && hex_run(name + 1, 7) &&
         name[8] == '.' && hex_run(name + 9, 3);
}

int MeasAppStore_cleanup_old_measfiles(const char* drive, int fd) {
  const uint32_t start = tickGet();
  // A descriptor passed in is used as it is and stays the caller's; own is valid only when the
  // drive was opened here, and only own is closed at the end.
  const int own = fd >= 0 ? -1 : fs_open(drive, O_RDONLY, 0);
  if (fd < 0 && own < 0) {
    syslogx(LOG18_ERR, "MeasAppStore_cleanup_old_measfiles(): open device '%s' failed", drive);
    return -1;
  }
  const int dfd = fd >= 0 ? fd : own;
  fs_find_t find{};
  int deleted = 0;
  if (fs_ioctl(dfd, IO_IOCTL_FIND_FIRST_FILE, reinterpret_cast<intptr_t>(&find)) != 0) {
    syslogx(LOG_DEBUG, "MeasAppStore_cleanup_old_measfiles() IO_IOCTL_FIND_FIRST_FILE %s no files found", drive);
  } else {
    for (;;) {
      // Only files named as this unit names its measurement files: a user's own files stay.
      if (meas_app_is_measfile_name(find.name)) {
        char path[FS_PATH_MAX];
        drive_path(path, sizeof path, drive, find.name);
        // Opened only to query the attributes, and closed again before the file is unlinked.
        const int f = fs_open(path, O_RDONLY, 0);
        if (f < 0) {
          syslogx(LOG_ERR, "MeasAppStore_cleanup_old_measfiles() Open %s failed", path);
          break;
        }
        struct stat st{};
        const bool known = fs_ioctl(f, FIOFSTATGET, reinterpret_cast<intptr_t>(&st)) == 0;
        (void)close(f);
        // Unknown attributes might include the keep mark, so the file stays and the walk goes on.
        // A failed open or unlink ends the walk instead, with the count reached so far.
        if (!known) {
          syslogx(LOG_ERR, "MeasAppStore_cleanup_old_measfiles() FIOFSTATGET @ %s failed", path);
        } else if ((fs_attrib_of(&st) & FS_ATTR_KEEP) == 0) {
          syslogx(LOG_DEBUG, "MeasAppStore_cleanup_old_measfiles() Deleting %s", path);
          if (fs_ioctl(dfd, FIOUNLINK, reinterpret_cast<intptr_t>(find.name)) != 0) {
            syslogx(LOG_ERR, "MeasAppStore_cleanup_old_measfiles() FIOUNLINK @ %s failed", path);
            break;
          }
          deleted++;
        }
      }
      if (fs_ioctl(dfd, IO_IOCTL_FIND_NEXT_FILE, reinterpret_cast<intptr_t>(&find)) != 0) {
        // ENOENT is the normal end of the walk, so only other errors are logged.
        if (errno != ENOENT) syslogx(LOG_ERR, "MeasAppStore_cleanup_old_measfiles() IO_IOCTL_FIND_NEXT_FILE @ %s failed", drive);
        break;
      }
    }
    fs_find_close(&find);
    if (deleted > 0) meas_app_fsflush_drive(drive);
    syslogx(LOG_INFO, "MeasAppStore_cleanup_old_measfiles() ... %d files deleted, took %dms", deleted,
            static_cast<int>(ms_since(start)));
  }
  if (own >= 0) (void)close(own);
  return deleted;
}

int MeasAppStore_driveCheckDirectoryFlags(const char* drive) {
  const uint32_t start = tickGet();
  const int fd = drive != nullptr ? fs_open(drive, O_RDONLY, 0) : -1;
  if (fd < 0) {
    syslogx(LOG18_WARN, "MeasAppStore_driveCheckDirectoryFlags(): open device '%s' failed", drive != nullptr ? drive : "");
    return -1;
  }
  uint32_t word = 0;
  int rc = 1;
  if (fs_ioctl(fd, IO_IOCTL_BFS_GET_DIR_ATTR, reinterpret_cast<intptr_t>(&word)) != 0) {
    syslogx(LOG_INFO, "MeasAppStore_driveCheckDirectoryFlags() Error! '%s': IO_IOCTL_BFS_GET_DIR_ATTR", drive);
    rc = 0;
  } else if ((word & FS_DIR_ATTR_DFLAG) != 0) {
    syslogx(LOG_INFO, "MeasAppStore_driveCheckDirectoryFlags() D-Flag on '%s' set", drive);
    // As fd is valid here, the clean-up cannot return its -1, and the count passed on is zero or
    // more.
    const int deleted = MeasAppStore_cleanup_old_measfiles(drive, fd);
    kqs_system_sd_data_changed(deleted);
    // Writes back the word read earlier with just the D-flag removed, so the other bits keep their
    // values.
    if (fs_ioctl(fd, IO_IOCTL_BFS_SET_DIR_ATTR, static_cast<intptr_t>(word & ~FS_DIR_ATTR_DFLAG)) != 0) {
      syslogx(LOG_INFO, "MeasAppStore_driveCheckDirectoryFlags() Error! '%s' IO_IOCTL_BFS_SET_DIR_ATTR", drive);
      rc = 0;
    } else {
      meas_app_fsflush_drive(drive);
    }
  } else {
    syslogx(LOG_INFO, "D-Flag on '%s' not set: 0x%X", drive, word);
  }
  if (rc == 1)
    syslogx(LOG18_DEBUG, "MeasAppStore_driveCheckDirectoryFlags() check on '%s' took %dms", drive,
            static_cast<int>(ms_since(start)));
  (void)close(fd);
  return rc;
}
