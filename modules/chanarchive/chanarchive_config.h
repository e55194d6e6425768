// Sizes and limits of the virtual-channel archive, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_config.h"

constexpr const char* CHANARCHIVE_PATH = "cfg:/channels.zip";
constexpr const char* CHANARCHIVE_DRIVE = "cfg:";

// The local file header up to the file name, and the AES extra field before its rest.
constexpr size_t ZIP_LOCAL_HEADER = 30;
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr uint16_t ZIP_VERSION_LIMIT = 21;  // a version needed to extract of 21 or more is refused
constexpr uint16_t ZIP_AES_EXTRA_ID = 0x9901;
constexpr uint16_t ZIP_AES_VENDOR = 0x4541;  // "AE"
constexpr uint8_t ZIP_AES_128 = 1;
constexpr uint16_t ZIP_DEFLATE = 8;
constexpr size_t ZIP_AES_EXTRA = 11;  // id, size, vendor version, vendor id, strength, method

constexpr size_t ZIP_SALT = PBKDF2_ARCHIVE_SALT;
constexpr size_t ZIP_VERIFIER = 2;
constexpr size_t ZIP_AUTH_CODE = 10;
constexpr uint32_t ZIP_AES_OVERHEAD = ZIP_SALT + ZIP_VERIFIER + ZIP_AUTH_CODE;  // 20
static_assert(ZIP_AES_OVERHEAD == 20);
static_assert(PBKDF2_ARCHIVE_OUTPUT == AES_KEYLEN + 16 + ZIP_VERIFIER);

// The largest channel list taken: the unit holds the whole text in memory at start.
constexpr uint32_t ZIP_UNCOMPRESSED_MAX = 16u * 1024 * 1024;
// Pieces of input and output given to inflate.
constexpr size_t ZIP_INFLATE_PIECE = 16 * 1024;

// The password: at most PBKDF2's limit; the built-in one has 16 characters.
constexpr size_t CHANARCHIVE_PASSWORD_MAX = PBKDF2_MAX_PASSWORD;
constexpr size_t CHANARCHIVE_BUILTIN_PASSWORD = 16;
static_assert(CHANARCHIVE_BUILTIN_PASSWORD <= CHANARCHIVE_PASSWORD_MAX);

// Task "r_meascalinfo".
constexpr const char* CHANARCHIVE_TASK_NAME = "r_meascalinfo";
constexpr int CHANARCHIVE_TASK_PRIORITY = 133;
constexpr size_t CHANARCHIVE_TASK_STACK = 100000;
constexpr int CHANARCHIVE_DRIVE_WAIT_S = 3;  // tried every tenth of a second
