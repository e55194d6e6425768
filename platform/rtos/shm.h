// Named shared-memory objects of the unit ("/shm/NAME"), kept as files in the unit's shm folder so outside programs can map them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>

constexpr int SHM_NAME_MAX = 64;  // characters of NAME after "/shm/"

// plat_shm_open: opens (O_CREAT: creates) the object "/shm/NAME" or "/NAME" with the open flags
// and mode. → a descriptor, or -1 with errno ENOENT (no such object), EINVAL (no folder set, a
// name that is empty, too long or holds '/' or ".."), or the host's error.
int plat_shm_open(const char* name, int oflag, mode_t mode);
// plat_shm_map: maps size bytes of an open object from offset 0, shared, with prot
// (PROT_READ | PROT_WRITE). → the address, or nullptr with errno set (an object shorter than
// size gives EINVAL: touching bytes past its end would fault).
void* plat_shm_map(int fd, size_t size, int prot);
// plat_shm_unmap → 0 or -1.
int plat_shm_unmap(void* addr, size_t size);
// plat_shm_close → 0 or -1.
int plat_shm_close(int fd);

// ---- kernel-side interface -------------------------------------------------------------------------
// plat_shm_set_folder: the host folder holding the objects ("" forgets it).
void plat_shm_set_folder(const char* folder);
// plat_shm_path → the host path of "/shm/NAME" or "/NAME" into out, 0; -1 as plat_shm_open.
int plat_shm_path(const char* name, char* out, size_t outLen);
