// Files of the unit: drive names ("cfg:", "meas:", ...) mapped to folders, with drives that can be absent.
#pragma once

#include <cstdio>
#include <dirent.h>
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
FILE* fs_fopen(const char* path, const char* mode);
int fs_stat(const char* path, struct stat* st);
int fs_unlink(const char* path);
int fs_rename(const char* from, const char* to);
int fs_mkdir(const char* path, int mode = 0777);
int fs_rmdir(const char* path);
DIR* fs_opendir(const char* path);

// ---- kernel-side and test interface ------------------------------------------
// fs_set_drive: names a drive ("cfg:") and its folder. → 0 or -1 (table full).
int fs_set_drive(const char* drive, const char* folder);
// fs_set_drive_present: a test takes a drive away and gives it back.
int fs_set_drive_present(const char* drive, bool present);
void fs_clear_drives();
