// SHA-1 (FIPS 180-1) with two interfaces over one algorithm.
// The digest is H0..H4, each most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_config.h"

// State shared by both interfaces. Fields are public so that callers can place
// contexts anywhere; only the functions below should change them.
struct sha1_state {
  uint32_t h[SHA1_STATE_WORDS];       // intermediate hash H0..H4
  uint64_t bytes;                     // message length so far, in bytes
  uint8_t buffer[SHA1_BLOCK_SIZE];    // the unfinished block: bytes % 64 are used
};

// ---- Incremental interface ------------------------------------------------
struct SHA1_CTX {
  sha1_state s;
};

// SHA1Init: starts a message. SHA1Update: adds length bytes. SHA1Final: pads,
// writes the 20-byte digest and wipes the context (SHA1Init again to reuse it).
void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const void* data, size_t length);
void SHA1Final(uint8_t digest[SHA1_DIGEST_SIZE], SHA1_CTX* context);
// SHA1: the one-shot digest of length bytes.
void SHA1(uint8_t digest[SHA1_DIGEST_SIZE], const void* data, size_t length);

// ---- Checked interface ----------------------------------------------------
struct SHA1Context {
  sha1_state s;
  int computed;   // 1 after the first SHA1Result
  int corrupted;  // the error kept by the context: 0, SHA1_NULL or SHA1_STATE_ERROR
};

// The longest message, in bytes, whose bit count fits 2^64 - 1.
constexpr uint64_t SHA1_MAX_MESSAGE_BYTES = UINT64_MAX / 8;

// SHA1Reset → 0, or 1 for an absent context.
int SHA1Reset(SHA1Context* context);
// SHA1Input → 0 (a length of 0 does nothing, whatever the other arguments);
// 1 for an absent context or data, or when the message would exceed 2^64 - 1
// bits (nothing of this call is added and the context keeps error 1);
// 3 after SHA1Result (the context keeps error 3); else the error the context keeps.
int SHA1Input(SHA1Context* context, const void* data, size_t length);
// SHA1Result → 0, or 1 for absent arguments, or the error kept in the context.
// Pads and finishes the message on its first call; every successful call writes
// the digest.
int SHA1Result(SHA1Context* context, uint8_t digest[SHA1_DIGEST_SIZE]);
