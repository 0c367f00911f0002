/*
 * Checks the string length, duplicate and replace helpers both by the text they give and by the
 * memory requests they make. Calls whose memory use matters run in a lambda under
 * record_allocations, and the returned record's counts, last size and last released address are
 * compared afterwards. Results then go through take, so that they compare by content and not by
 * address. Several cases pass a source that lies inside the string being replaced, which pins the
 * order of copying first and releasing second.
 */
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shared/indgen.h"
#include "support/alloc_hooks.h"
#include "support/owned_text.h"
#include "shared/indgen_strutil.h"
#include "support/capture.h"

namespace {

using ktxtest::record_allocations;
using ktxtest::take;
using ktxtest::text_or_null;

TEST(StrLenInt, FitsWithoutReport) {
  ktxtest::MessageCapture messages;
  EXPECT_EQ(gen_strlen_int(""), 0);
  EXPECT_EQ(gen_strlen_int("abc"), 3);
  EXPECT_TRUE(messages.messages().empty());
}

// A text of 2^31 bytes would take seconds to fill; the narrowing is tested on lengths.
TEST(StrLenInt, LengthsBeyond32BitsAreReportedAndTruncated) {
  // The result is the low 32 bits read as signed: 0x80000005 is 2^31 + 5, which becomes 5 - 2^31 =
  // -2147483643, and 0x100000003 loses its top bit and gives 3. A report is due from 2^31 on, even
  // where the result looks plausible.
  const struct {
    uint64_t length;
    int32_t result;
    bool reported;
  } cases[] = {
      {0x7FFFFFFFu, INT32_MAX, false},
      {0x80000000u, INT32_MIN, true},
      {0x80000005u, -2147483643, true},
      {0xFFFFFFFFu, -1, true},
      {0x100000003ull, 3, true},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps one case's report out of the next case's count.
    ktxtest::MessageCapture messages;
    EXPECT_EQ(indgen_str::length_int(c.length), c.result) << c.length;
    if (!c.reported) {
      EXPECT_TRUE(messages.messages().empty()) << c.length;
      continue;
    }
    // Asserted, since the lines below index the first message and an empty list would be read out
    // of range.
    ASSERT_EQ(messages.messages().size(), 1u) << c.length;
    EXPECT_EQ(messages.messages()[0].level, 3u);
    EXPECT_EQ(messages.messages()[0].text, "result of strlen() call truncated");
  }
}

struct NdupCase {
  const char* text;
  int64_t n;
  const char* expected;  // null: no block
  // Bytes asked for: n + 1 whatever the text's length, so "abc" with 10 asks for 11. It is 0 when
  // nothing is allocated.
  uint64_t block;
};

TEST(StrCopy, StrndupBlockSizesAndNulls) {
  const NdupCase cases[] = {
      {"abc", 1, "a", 2},  {"abc", 10, "abc", 11}, {"abc", 3, "abc", 4},
      {"abc", 0, "", 1},   {"abc", -1, nullptr, 0}, {nullptr, 5, nullptr, 0},
      {"a\0bc", 4, "a", 5},
  };
  for (const NdupCase& c : cases) {
    char* copy = nullptr;
    auto record = record_allocations([&] { copy = gen_strndup(c.text, c.n); });
    // A negative n or a null text must give null without touching the allocator, while n = 0 still
    // allocates one byte for the terminator.
    EXPECT_EQ(record.allocations, c.expected == nullptr ? 0 : 1) << c.n;
    EXPECT_EQ(record.last_size, c.block) << c.n;
    if (copy != nullptr) {
      // The whole block is zero-filled past the copied characters.
      for (uint64_t i = std::strlen(c.expected); i < c.block; ++i) EXPECT_EQ(copy[i], '\0');
    }
    EXPECT_EQ(take(copy), text_or_null(c.expected)) << c.n;
  }
}

TEST(StrCopy, CopiesAndCaseChangedCopies) {
  // '@', '[', '`' and '{' sit just outside the two ASCII letter ranges and catch bounds that are
  // off by one. The bytes C4 and E4 differ by 0x20 like a case pair, yet must stay as they are.
  const char* source = "Mixed Case_09 [@`{] \xC4\xE4";
  char* copy = gen_strdup(source);
  EXPECT_NE(copy, source);
  EXPECT_EQ(take(copy), source);
  EXPECT_EQ(take(gen_strlowerdup(source)), "mixed case_09 [@`{] \xC4\xE4");
  EXPECT_EQ(take(gen_strupperdup(source)), "MIXED CASE_09 [@`{] \xC4\xE4");
  EXPECT_EQ(take(gen_strdup("")), "");
  EXPECT_EQ(gen_strdup(nullptr), nullptr);
  EXPECT_EQ(gen_strlowerdup(nullptr), nullptr);
  EXPECT_EQ(gen_strupperdup(nullptr), nullptr);
}

TEST(StrCopy, FreeFormsReleaseTheOldStringAfterCopying) {
  char* old = gen_strdup("old text");
  char* copy = nullptr;
  // The text may lie inside the old string.
  auto record = record_allocations([&] { copy = gen_strdup_free(old, old + 4); });
  // Releasing old before copying would make old + 4 point into freed memory.
  EXPECT_EQ(record.releases, 1);
  // Only the address is compared; the old block is gone and must not be read.
  EXPECT_EQ(record.last_released, old);
  EXPECT_EQ(take(copy), "text");

  old = gen_strdup("old text");
  record = record_allocations([&] { copy = gen_strndup_free(old, old + 4, 2); });
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(take(copy), "te");

  record = record_allocations([&] { copy = gen_strdup_free(nullptr, "x"); });
  EXPECT_EQ(record.releases, 0);
  EXPECT_EQ(take(copy), "x");
  // With no old string and a negative count there is nothing to release and nothing to copy.
  record = record_allocations([&] { copy = gen_strndup_free(nullptr, "xyz", -1); });
  EXPECT_EQ(record.releases, 0);
  EXPECT_EQ(copy, nullptr);
}

TEST(StrSet, TheHeldPointerItselfChangesNothing) {
  char* held = gen_strdup("held");
  char* before = held;
  auto record = record_allocations([&] { gen_strset(&held, held); });
  EXPECT_EQ(held, before);
  EXPECT_EQ(record.allocations, 0);
  EXPECT_EQ(record.releases, 0);
  // The set made no copy, so the block from gen_strdup still belongs to this test.
  gen_free_hook(held);
}

TEST(StrSet, ReplacesAndReleasesTheOldString) {
  char* held = nullptr;
  // The slot must hold null or an owned string beforehand, because its old content gets released.
  gen_strset(&held, "first");
  EXPECT_STREQ(held, "first");
  char* first = held;
  // A text inside the held string is copied before the old string goes.
  auto record = record_allocations([&] { gen_strset(&held, first + 2); });
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(record.last_released, first);
  EXPECT_STREQ(held, "rst");
  gen_strset(&held, nullptr);
  EXPECT_EQ(held, nullptr);
}

TEST(StrSet, BoundedFormAlwaysReplaces) {
  char* held = gen_strdup("abcdef");
  char* old = held;
  // Unlike gen_strset, the bounded form replaces even when given the held pointer itself: the new
  // block takes 3 + 1 = 4 bytes and the old one is released.
  auto record = record_allocations([&] { gen_strnset(&held, held, 3); });
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(record.last_released, old);
  EXPECT_EQ(record.last_size, 4u);
  EXPECT_STREQ(held, "abc");
  gen_strnset(&held, "xyz", -1);
  EXPECT_EQ(held, nullptr);
}

}  // namespace
