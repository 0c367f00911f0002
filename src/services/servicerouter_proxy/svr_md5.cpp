// The MD5 digest of RFC 1321: block compression, incremental update and padding.
#include "services/servicerouter_proxy/svr_md5.h"

#include <bit>
#include <cstring>

namespace {

// Computes an MD5 digest piece by piece, with all running state in the caller's MD5Context.
// md5Init must come first, then any number of md5Update calls, then md5Final. Whole blocks go
// through md5Transform at once, while a remainder waits in the context's buffer; how full that
// buffer is follows from the bit count and is not stored separately. md5Final zeroes the context,
// so another digest needs md5Init again.
constexpr uint32_t kBlockBytes = 64;
// The last 8 bytes of the final block hold the message length in bits, so padding ends here.
constexpr uint32_t kLengthOffset = 56;

// Sines and rotations of the 64 steps, in step order.
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};
// One row per round of 16 steps, whose four columns repeat: step 17 takes row 1, column 1, a
// rotation by 9.
constexpr int kRotations[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

/// The little-endian word at p.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

/// Stores v little-endian at p.
void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/// The round function of step i and the index of the block word it takes.
uint32_t round_mix(int i, uint32_t b, uint32_t c, uint32_t d, int* word) {
  // Each round uses every block word once, in its own order. Step 16 takes word (5 * 16 + 1) % 16
  // = 1 and step 17 takes word 6.
  switch (i / 16) {
    case 0:
      *word = i;
      return (b & c) | (~b & d);
    case 1:
      *word = (5 * i + 1) % 16;
      return (b & d) | (c & ~d);
    case 2:
      *word = (3 * i + 5) % 16;
      return b ^ c ^ d;
    default:
      *word = (7 * i) % 16;
      return c ^ (b | ~d);
  }
}

/// Bytes already held in the context's buffer.
uint32_t buffered_bytes(const MD5Context* ctx) { return (ctx->bit_count[0] >> 3) % kBlockBytes; }

}  // namespace

void md5Init(MD5Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bit_count[0] = 0;
  ctx->bit_count[1] = 0;
}

void md5Transform(MD5Context* ctx, const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = ctx->state[0];
  uint32_t b = ctx->state[1];
  uint32_t c = ctx->state[2];
  uint32_t d = ctx->state[3];
  for (int i = 0; i < 64; ++i) {
    int word = 0;
    const uint32_t mixed = round_mix(i, b, c, d, &word);
    const uint32_t rotated = std::rotl(a + mixed + x[word] + kSines[i], kRotations[i / 16][i % 4]);
    // The four values change places each step; b must be copied to c before it takes the new sum.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  // Adding to the old state, instead of replacing it, chains this block to those before it.
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

void md5Update(MD5Context* ctx, const uint8_t* data, uint32_t length) {
  // Nothing to add; it also keeps an empty null buffer away from memcpy.
  if (length == 0) return;
  // Must be read before the bit count changes, because it is derived from it.
  const uint32_t used = buffered_bytes(ctx);
  const uint32_t low = ctx->bit_count[0] + (length << 3);
  // An unsigned sum smaller than its operand has wrapped, so a carry goes to the high word.
  if (low < ctx->bit_count[0]) ++ctx->bit_count[1];
  ctx->bit_count[0] = low;
  // These are the three bits that length << 3 pushes out: a length of 0x20000000 adds 0 to the low
  // word and 1 here.
  ctx->bit_count[1] += length >> 29;
  if (used > 0) {
    const uint32_t room = kBlockBytes - used;
    // Still no full block, so the bytes only join the buffer.
    if (length < room) {
      memcpy(ctx->buffer + used, data, length);
      return;
    }
    memcpy(ctx->buffer + used, data, room);
    md5Transform(ctx, ctx->buffer);
    data += room;
    length -= room;
  }
  for (; length >= kBlockBytes; data += kBlockBytes, length -= kBlockBytes) {
    memcpy(ctx->buffer, data, kBlockBytes);
    md5Transform(ctx, ctx->buffer);
  }
  // The buffer has no pending bytes by now, so the tail starts at its beginning.
  if (length > 0) memcpy(ctx->buffer, data, length);
}

void md5Final(uint8_t digest[16], MD5Context* ctx) {
  const uint32_t used = buffered_bytes(ctx);
  ctx->buffer[used] = 0x80;
  const uint32_t behind = used + 1;
  // With 55 bytes buffered, the 0x80 byte ends at 56 and the length still fits. With 56 it does
  // not, so this block is zero-filled and hashed, and the length goes into a further one.
  if (behind > kLengthOffset) {
    memset(ctx->buffer + behind, 0, kBlockBytes - behind);
    md5Transform(ctx, ctx->buffer);
    memset(ctx->buffer, 0, kLengthOffset);
  } else {
    memset(ctx->buffer + behind, 0, kLengthOffset - behind);
  }
  // The padding bypasses md5Update, so the count still covers only the message.
  store_le32(ctx->buffer + kLengthOffset, ctx->bit_count[0]);
  store_le32(ctx->buffer + kLengthOffset + 4, ctx->bit_count[1]);
  md5Transform(ctx, ctx->buffer);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof *ctx);
}
