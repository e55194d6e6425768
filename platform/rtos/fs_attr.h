// The file attributes and directory requests of the unit's file system, for fs.cpp's dispatch.
#pragma once

#include <cstdint>

// fs_attr_set: FIOATTRIBSET (read-only and keep bits) → 0 or -1.
int fs_attr_set(int fd, int bits);
// fs_attr_ioctl: the requests fs_ioctl leaves to this file (FIOUNLINK, the directory word, the
// find walk) → 0, or -1 with errno (ENOSYS for a code nobody serves).
int fs_attr_ioctl(int fd, int code, intptr_t arg);
