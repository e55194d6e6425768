// File and path helpers: test, size and load files on the unit's drives; split and copy paths.
#pragma once

#include <cstddef>
#include <cstdint>

// fexist → true when path (drive names allowed) can be opened for reading.
bool fexist(const char* path);
// fsize → the file's size in bytes, or 0 (no path, missing, unreadable, above 4 GiB).
uint32_t fsize(const char* path);
// fload → a new buffer of size + 1 bytes holding the whole file and a NUL, released
// with free(), or nullptr (missing, empty, unreadable); *length (if given) → the size, or 0.
[[nodiscard]] char* fload(const char* path, uint32_t* length = nullptr);

// measPathSplitn: splits a drive path at its last "/" or "\" (else after its last ":")
// into dir (dirSize bytes) and file (max + 1 bytes); both always NUL-terminated, cut
// to fit. Without any separator dir is empty and file the whole path.
void measPathSplitn(const char* path, char* dir, size_t dirSize, char* file, size_t max);
// pathSlashRindex → the last "/" or "\" of text, or nullptr.
const char* pathSlashRindex(const char* text);
// strnrchr → the last c before the NUL of text, or nullptr (also when the NUL is not
// within the first count characters).
const char* strnrchr(const char* text, int c, size_t count);
// strncpy_tail: copies the last size - 1 characters of text (all when shorter) into
// dst, NUL-terminated → dst.
char* strncpy_tail(char* dst, const char* text, size_t size);
// kfx_round → value rounded half away from zero through a 32-bit integer: unsigned
// from 0 up, signed below; values beyond that range saturate, NaN gives 0.
double kfx_round(double value);
