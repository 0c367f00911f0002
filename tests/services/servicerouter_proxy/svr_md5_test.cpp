/*
 * Checks an MD5 implementation against known digests through the sequence that a caller uses:
 * md5Init, a run of md5Update calls, then md5Final, which writes 16 bytes. The helpers wrap that
 * sequence into one function from text and piece size to a hexadecimal string, so that the same
 * input can be fed whole or in fragments and compared as text. The later tests go below that
 * interface and read or set the bit count and the chaining state inside the context.
 */
#include "services/servicerouter_proxy/svr_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

/// The digest as 32 lower-case hexadecimal digits.
std::string hex(const uint8_t digest[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0xD4 is written as "d4".
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

/// The digest of text fed in pieces of at most piece bytes (0: all at once).
std::string digest_of(const std::string& text, size_t piece = 0) {
  MD5Context ctx;
  md5Init(&ctx);
  // One more than the size feeds the whole text in one step and keeps the step above zero, without
  // which the loop would never advance. Empty text makes no md5Update call, so its digest comes
  // from md5Init and md5Final alone.
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    md5Update(&ctx, bytes(text) + at, static_cast<uint32_t>(std::min(piece, text.size() - at)));
  }
  uint8_t digest[16];
  md5Final(digest, &ctx);
  return hex(digest);
}

struct Vector {
  std::string text;
  const char* digest;
};

// RFC 1321 appendix A.5, then inputs at the padding limits of one block.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
};

TEST(Md5, TestSuiteAtOnceAndByteByByte) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << v.text.size() << " bytes: " << v.text.substr(0, 20));
    EXPECT_EQ(digest_of(v.text), v.digest);
    EXPECT_EQ(digest_of(v.text, 1), v.digest);
  }
}

TEST(Md5, EverySplitAcrossBlockBoundariesGivesTheSameDigest) {
  std::string data;
  for (int i = 0; i < 1024; ++i) data += static_cast<char>(i & 0xFF);
  const char* expected = "b2ea9f7fcea831a4a63b213f41a8855b";
  for (size_t piece : {0u, 3u, 7u, 55u, 56u, 63u, 64u, 65u, 100u, 127u, 129u}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    EXPECT_EQ(digest_of(data, piece), expected);
  }
  // Uneven pieces that leave the buffer at every fill level in turn.
  MD5Context ctx;
  md5Init(&ctx);
  size_t at = 0;
  for (uint32_t n = 0; at < data.size(); ++n) {
    // The lengths run 0, 1, 2 and so on. Those up to 44 add up to 990 bytes, so the next piece is
    // cut from 45 to the 34 bytes that remain of the 1024.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(n % 70, data.size() - at));
    md5Update(&ctx, bytes(data) + at, length);
    at += length;
  }
  uint8_t digest[16];
  md5Final(digest, &ctx);
  EXPECT_EQ(hex(digest), expected);
}

TEST(Md5, EmptyUpdatesChangeNothing) {
  MD5Context ctx;
  md5Init(&ctx);
  md5Update(&ctx, nullptr, 0);
  md5Update(&ctx, bytes("ab"), 2);
  md5Update(&ctx, nullptr, 0);
  md5Update(&ctx, bytes("c"), 1);
  uint8_t digest[16];
  md5Final(digest, &ctx);
  EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, FinalClearsTheWholeContext) {
  MD5Context ctx;
  md5Init(&ctx);
  md5Update(&ctx, bytes("message digest"), 14);
  uint8_t digest[16];
  md5Final(digest, &ctx);
  MD5Context zero;
  // memcmp looks at padding bytes too, so the reference is filled with memset to give those a
  // known value.
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
  md5Init(&ctx);
  md5Update(&ctx, bytes("abc"), 3);
  md5Final(digest, &ctx);
  EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72") << "usable again after md5Init";
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  MD5Context ctx;
  md5Init(&ctx);
  ctx.bit_count[0] = 0xFFFFFE00;  // 512 bits short of 2^32, on a block boundary
  const std::string block(64, 'x');
  // The 64 bytes add 0x200 bits: 0xFFFFFE00 + 0x200 wraps to 0 and carries 1 into the high word.
  // The three bytes after that add 24 without another carry.
  md5Update(&ctx, bytes(block), 64);
  EXPECT_EQ(ctx.bit_count[0], 0u);
  EXPECT_EQ(ctx.bit_count[1], 1u);
  md5Update(&ctx, bytes(block), 3);
  EXPECT_EQ(ctx.bit_count[0], 24u);
  EXPECT_EQ(ctx.bit_count[1], 1u);
}

TEST(Md5, TransformOfOneBlockMatchesTheDigestOfItsPaddedForm) {
  // "abc" padded by hand into one block gives the digest's chaining values directly.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // The message length in bits, 3 * 8 = 24, is stored low byte first in the last eight bytes of
  // the block. The initialiser has left the others zero.
  block[56] = 24;
  MD5Context ctx;
  md5Init(&ctx);
  md5Transform(&ctx, block);
  uint8_t digest[16];
  for (int i = 0; i < 4; ++i) {
    // Each state word is written low byte first, so a first word of 0x98500190 gives the leading
    // digits "90015098".
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(ctx.state[i] >> (8 * b));
  }
  EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
