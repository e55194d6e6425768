// Files of the unit: drive names ("cfg:", "meas:", ...) mapped to folders, with drives that can be absent.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <cstdint>
#include <sys/stat.h>

#include "rtos_types.h"

constexpr int FS_DRIVE_MAX = 8;
constexpr int FS_PATH_MAX = 512;

// fs_map_path: host path of a unit path. A drive name ("cfg:", "cfg:/x", "cfg:x")
// maps into its folder; a component ".." is refused; other paths pass as they are.
// → 0, or -1 with errno ENODEV (drive absent), EINVAL ("..", too long).
int fs_map_path(const char* path, char* out, size_t outLen);
// drive_available → true when the drive ("cfg:") is known and present.
bool fs_drive_available(const char* drive);

int fs_open(const char* path, int flags, int mode = 0777);
// fs_write: write(2) on a descriptor of fs_open, bounded by its drive's capacity (a short
// write up to what is left, then -1 with ENOSPC).
ssize_t fs_write(int fd, const void* buf, size_t n);
// fs_close: close(2) of a descriptor of fs_open; for a file opened for writing, what it holds
// is durable then.
int fs_close(int fd);
FILE* fs_fopen(const char* path, const char* mode);
int fs_stat(const char* path, struct stat* st);
int fs_unlink(const char* path);
int fs_rename(const char* from, const char* to);
int fs_mkdir(const char* path, int mode = 0777);
int fs_rmdir(const char* path);
DIR* fs_opendir(const char* path);

// Requests of the unit's file system by code, on an open descriptor.
constexpr int FIOFLUSH = 2;
constexpr int FIOGETNAME = 18;
constexpr int FIOSYNC = 21;
constexpr int FIOATTRIBSET = 35;
constexpr int FIOFSTATGET = 64;
constexpr int FIO_SIZE_GET = 12317; // arg: uint64_t* receiving the file size
constexpr int FIO_FS_STATS = 46;      // arg: FS_STATS_WORDS u32; [5] files used, [6] entries free
constexpr int FS_STATS_WORDS = 8;
constexpr int FS_ATTR_READONLY = 0x01;
constexpr int FS_ATTR_KEEP = 0x20;    // desktop tools mark a file to survive the old-file clean-up
constexpr int FIOUNLINK = 59;         // arg: a file name in the drive's root (no '/')
constexpr int IO_IOCTL_BFS_GET_DIR_ATTR = 773;  // arg: uint32_t* receiving the directory word
constexpr int IO_IOCTL_BFS_SET_DIR_ATTR = 774;  // arg: the new directory word
constexpr int IO_IOCTL_FIND_FIRST_FILE = 12302; // arg: fs_find_t*; -1 with ENOENT: no (more) files
constexpr int IO_IOCTL_FIND_NEXT_FILE = 12303;
constexpr uint32_t FS_DIR_ATTR_DFLAG = 0x01;    // old files may be deleted (set by desktop tools)
// One walk over the files of a drive's root; name is the file found.
struct fs_find_t {
  char name[256];
  DIR* dir;  // the walk's own, closed when it reaches its end (or by fs_find_close)
};
void fs_find_close(fs_find_t* find);
// fs_attrib_of → the attribute bits (FS_ATTR_*) of a file's status record (FIOFSTATGET).
int fs_attrib_of(const struct stat* st);
// Test and kernel-side interface: the D-flag of a drive and the keep bit of one of its files.
int fs_set_dir_attr(const char* drive, uint32_t word);
int fs_get_dir_attr(const char* drive, uint32_t* word);
int fs_set_keep(const char* path, bool keep);
// FIOFLUSH and FIOSYNC make what a file holds durable; FIOSYNC on a drive's root makes the
// directory entries of its files durable.
// fs_ioctl → 0, or -1 (errno set; ENOSYS for a code this file system does not
// serve yet). FIOATTRIBSET takes the attribute bits as arg; FIOFSTATGET a
// struct stat*; FIOGETNAME a buffer of FS_PATH_MAX bytes.
int fs_ioctl(int fd, int code, intptr_t arg);

// ---- kernel-side and test interface ------------------------------------------
// fs_set_drive: names a drive ("cfg:") and its folder. → 0 or -1 (table full).
int fs_set_drive(const char* drive, const char* folder);
// fs_set_drive_present: a test takes a drive away and gives it back.
int fs_set_drive_present(const char* drive, bool present);
void fs_clear_drives();
// fs_set_drive_dir_size: the directory entries of a drive's file system (its file limit).
int fs_set_drive_dir_size(const char* drive, uint32_t entries);
// fs_drive_dir_size → the directory entries of a drive, or 0 when unknown.
uint32_t fs_drive_dir_size(const char* drive);
// fs_set_drive_capacity: the bytes a drive's files may take (0: as the host allows).
int fs_set_drive_capacity(const char* drive, uint64_t bytes);
// fs_set_drive_rate: the bytes per second a drive's writes take (0: as fast as the host).
int fs_set_drive_rate(const char* drive, uint64_t bytesPerSecond);
// The nth next fs_ioctl with this code fails with EIO (1 = the very next); 0 clears.
void fs_fail_ioctl(int code, int nth);

// ---- power loss (kernel side and tests) ----------------------------------------------------
// A power loss keeps of a file written through fs_open what its last flush, sync or close made
// durable, and the file itself only once its drive's directory was synced after it was made or
// renamed. Files written through fs_fopen are not followed.
enum : int { FS_TAIL_DURABLE = 0, FS_TAIL_WRITTEN = 1, FS_TAIL_BETWEEN = 2 };
// fs_power_attach: keeps that state in the file path (a shared mapping: a killed process cannot
// lose it). What an earlier process left there unfinished is the power loss it died of: each
// file is cut back to a length between durable and written (tail: FS_TAIL_*; BETWEEN draws
// the point from seed and the name), a file whose entry was never synced is removed, each
// told to report. An orderly end of the process (exit) leaves nothing to cut. Called once, by
// the kernel side's start, after the drives are named. → files changed, or -1 (errno).
int fs_power_attach(const char* path, int tail, uint32_t seed, void (*report)(const char*));
// fs_power_end: the process ends in order (an exit handler that skips the others calls it).
void fs_power_end();
// fs_power_cut_at: the process ends at once (SIGKILL) at the nth next write, flush, sync,
// close or attribute change of the layer (1 = the very next); a write cut so writes its first
// half. 0 clears. Counting starts again at every call.
void fs_power_cut_at(long nth);
// fs_power_ops → those operations since the last fs_power_cut_at (or the start).
long fs_power_ops();
