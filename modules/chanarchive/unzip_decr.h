// The virtual-channel archive: one AES-128 encrypted, deflated zip entry decrypted and inflated into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// unzip_decr: reads the first entry of the archive at path (drive names allowed) → 0 with
// *buffer a new malloc'ed buffer of *length + 1 bytes (the entry and a NUL, the caller's to
// free), or -1 with *buffer nullptr and *length 0 (every failure logged once, the password
// never). unused is kept for the callers' signature.
int unzip_decr(const char* path, int unused, char** buffer, uint32_t* length);

// unzip_decr_stream: the same over an open file (closed before it returns, whatever the result)
// with the password given; path names the archive in the messages. For tests and fuzzing.
int unzip_decr_stream(FILE* file, const char* path, const char* password, char** buffer, uint32_t* length);

// chanarchive_password: the archive password into out (cap bytes, NUL-terminated) → 0, or -1
// (logged) when the unit's setting exists and cannot be read. Without a setting it is the
// built-in one, derived from the program identifier.
int chanarchive_password(char* out, size_t cap);
// chanarchive_builtin_password: the built-in password of the program identifier epk into out
// (at least CHANARCHIVE_BUILTIN_PASSWORD + 1 bytes) → 0, or -1.
int chanarchive_builtin_password(const char* epk, char* out, size_t cap);
