// Sizes and constants of the checksums, digests and ciphers.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- CRC ------------------------------------------------------------------
constexpr uint16_t CRC16_CCITT_POLY = 0x1021;      // MSB first
constexpr uint16_t CRC16_CCITT_START = 0xFFFF;     // crc16_ccitt: CRC-16/CCITT-FALSE
constexpr uint16_t CRC16_CCITT_LSB_POLY = 0x8408;  // 0x1021 reflected, LSB first
constexpr uint16_t CRC16_MCRF4XX_START = 0xFFFF;   // what the callers pass
constexpr uint16_t CRC16_IBM_POLY = 0xA001;        // 0x8005 reflected, LSB first
constexpr uint16_t CRC16_ARC_START = 0x0000;       // what the callers pass
constexpr uint32_t CRC32_POLY = 0xEDB88320;        // 0x04C11DB7 reflected, LSB first
constexpr uint32_t CRC32_BSD_START = 0x00000000;   // crc32_start, crc32_bsd
constexpr size_t CRC_TABLE_SIZE = 256;
constexpr size_t CRC_SLICE = 16;  // bytes folded in per step, one table each

static_assert(CRC16_CCITT_LSB_POLY == 0x8408 && CRC16_IBM_POLY == 0xA001);

// ---- SHA-1 (FIPS 180-1) ---------------------------------------------------
constexpr size_t SHA1_DIGEST_SIZE = 20;  // H0..H4, each most significant byte first
constexpr size_t SHA1_BLOCK_SIZE = 64;   // bytes per compression
constexpr size_t SHA1_LENGTH_FIELD = 8;  // 64-bit big-endian bit count in the last block
constexpr size_t SHA1_STATE_WORDS = 5;

static_assert(SHA1_DIGEST_SIZE == SHA1_STATE_WORDS * sizeof(uint32_t));
static_assert(SHA1_BLOCK_SIZE == 16 * sizeof(uint32_t));
static_assert(SHA1_LENGTH_FIELD < SHA1_BLOCK_SIZE);

// Result codes of the checked interface (SHA1Reset, SHA1Input, SHA1Result).
constexpr int SHA1_SUCCESS = 0;
constexpr int SHA1_NULL = 1;         // absent argument, or message longer than 2^64 - 1 bits
constexpr int SHA1_STATE_ERROR = 3;  // SHA1Input after SHA1Result

// ---- PBKDF2-HMAC-SHA1 (RFC 8018) ------------------------------------------
constexpr size_t PBKDF2_MAX_PASSWORD = SHA1_BLOCK_SIZE;  // used directly, zero-padded, as the HMAC key
constexpr size_t PBKDF2_MAX_SALT = 16;                   // a longer salt length is cut to this
constexpr size_t PBKDF2_BLOCK_SIZE = SHA1_DIGEST_SIZE;   // bytes per block T_i
constexpr size_t PBKDF2_BLOCK_INDEX_SIZE = 4;            // INT(i), big-endian, after the salt

static_assert(PBKDF2_MAX_PASSWORD <= SHA1_BLOCK_SIZE,
              "the password must fit the HMAC key block without hashing it first");
static_assert(PBKDF2_MAX_SALT + PBKDF2_BLOCK_INDEX_SIZE <= SHA1_BLOCK_SIZE,
              "salt and block index are hashed from one buffer of one block");

// The archive's use (WinZip AES-128): 1000 iterations, 8-byte salt,
// 34 bytes = AES key, HMAC key, 2-byte password verifier.
constexpr uint32_t PBKDF2_ARCHIVE_ITERATIONS = 1000;
constexpr size_t PBKDF2_ARCHIVE_SALT = 8;
constexpr size_t PBKDF2_ARCHIVE_OUTPUT = 34;
static_assert(PBKDF2_ARCHIVE_SALT <= PBKDF2_MAX_SALT);

// ---- AES-128 (FIPS 197), counter mode (SP 800-38A) ------------------------
constexpr size_t AES_BLOCKLEN = 16;  // block and counter block
constexpr size_t AES_KEYLEN = 16;    // AES-128
constexpr size_t AES_ROUNDS = 10;
constexpr size_t AES_ROUND_KEYS = AES_ROUNDS + 1;  // 11 round keys
constexpr size_t AES_KEY_EXP_SIZE = AES_ROUND_KEYS * AES_BLOCKLEN;
// Counter blocks enciphered together. Two and three run alike on the host, four slower:
// their state no longer fits the registers.
constexpr size_t AES_CTR_BATCH = 2;

// Counter blocks enciphered at once in bit planes: one per bit of a byte.
constexpr size_t AES_SLICE_BLOCKS = 8;
// Counter blocks that differ in the last byte only.
constexpr size_t AES_CTR_RUN = 256;
static_assert(AES_CTR_RUN % AES_SLICE_BLOCKS == 0, "batches of bit planes tile a run");

static_assert(AES_KEY_EXP_SIZE == 176);
static_assert(AES_KEYLEN == AES_BLOCKLEN);
static_assert(AES_CTR_BATCH >= 1 && AES_CTR_BATCH <= 256, "a batch lies within one run of 256 counters");
