// Incremental MD5 message digest (RFC 1321).
#pragma once

#include <cstdint>

/// The running state of one digest.
struct MD5Context {
  uint32_t state[4];      // the chaining values A, B, C, D
  uint32_t bit_count[2];  // bits hashed so far modulo 2^64, low word first
  uint8_t buffer[64];     // the partial block not yet hashed
};

/// Starts a digest: the initial chaining values and no bits counted.
void md5Init(MD5Context* ctx);
/// Adds length bytes of data to the digest.
void md5Update(MD5Context* ctx, const uint8_t* data, uint32_t length);
/// Pads, writes the 16-byte digest and clears the whole context to zero bytes.
void md5Final(uint8_t digest[16], MD5Context* ctx);
/// Runs the compression function over one 64-byte block and adds it into the state.
void md5Transform(MD5Context* ctx, const uint8_t block[64]);
