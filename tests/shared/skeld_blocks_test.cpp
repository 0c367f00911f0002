/*
 * Checks how blocks opened and closed on a log handle reach the thread's buffer and how handles
 * are made and released. Each begin raises the handle's depth before its entry is written, and
 * each end writes the current depth before lowering it, so a matching pair carries the same
 * number. The fixture registers a fake host, the tests call the client, and the host decodes what
 * was written or counts allocations. Callbacks and tick source outlive a single call, so they must
 * be in place before the first entry.
 */
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/skeld_log.h"
#include "shared/skeld_log_testing.h"
#include "support/fake_skeld_host.h"

namespace {

using ktxtest::FakeSkeldHost;
using ktxtest::FakeSkeldHostOptions;
using ktxtest::SkeldEntry;

FakeSkeldHostOptions without_allocator() {
  FakeSkeldHostOptions options;
  options.allocator = false;
  return options;
}

class SkeldBlockTest : public testing::Test {
 protected:
  // A fixed stamp below 2^32 keeps the high word at zero, so no time marker slips in and entry
  // indexes stay exact.
  SkeldBlockTest() { skeld_set_tick_source([]() -> uint64_t { return 0x42; }); }
  FakeSkeldHost host;
};

TEST_F(SkeldBlockTest, BlocksOnTheStackHandleNestAndCarryTheirDepth) {
  SKELD_BeginBlock(&SKELD_StackLog, "go");
  SKELD_BeginBlockf(&SKELD_StackLog, "inner %d", 2);
  EXPECT_EQ(SKELD_StackLog.depth, 2);
  SKELD_EndBlockText(&SKELD_StackLog, "done");
  SKELD_EndBlock(&SKELD_StackLog);
  // The depth is already 0 here, so this surplus end writes nothing and does not go negative: five
  // calls leave four entries.
  SKELD_EndBlock(&SKELD_StackLog);
  EXPECT_EQ(SKELD_StackLog.depth, 0);
  std::vector<SkeldEntry> all = host.entries();
  ASSERT_EQ(all.size(), 4u);
  // "Stack" takes two name words; "go" one text word.
  EXPECT_EQ(all[0].words, (std::vector<uint32_t>{0x42, 0x63617453, 0x0000006B, 0x00006F67,
                                                 0x00040008, 1, 18}));
  EXPECT_EQ(all[1].text, "inner 2");
  EXPECT_EQ(all[1].depth, 2);
  EXPECT_EQ(all[2].type, 19u);
  EXPECT_EQ(all[2].text, "done");
  EXPECT_EQ(all[2].depth, 2);
  // A block end without a text has no text words.
  EXPECT_EQ(all[3].words, (std::vector<uint32_t>{0x42, 0x63617453, 0x0000006B, 8, 1, 19}));
}

void end_blockv(SKELD_LogHandle* handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SKELD_EndBlockv(handle, format, args);
  va_end(args);
}

void begin_blockv(SKELD_LogHandle* handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SKELD_BeginBlockv(handle, format, args);
  va_end(args);
}

TEST_F(SkeldBlockTest, FormattedBlockEndsAndArgumentListForms) {
  SKELD_LogHandle handle{"h", 0};
  begin_blockv(&handle, "%s-%d", "a", 1);
  SKELD_BeginBlock(&handle, nullptr);
  SKELD_EndBlockf(&handle, "end %d", 2);
  end_blockv(&handle, "end %d", 1);
  // The two ends before this one brought the depth from 2 to 0, so the text is discarded.
  end_blockv(&handle, "not written");
  EXPECT_EQ(handle.depth, 0);
  std::vector<SkeldEntry> all = host.entries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].text, "a-1");
  EXPECT_FALSE(all[1].has_text);
  EXPECT_EQ(all[1].depth, 2);
  EXPECT_EQ(all[2].text, "end 2");
  EXPECT_EQ(all[2].depth, 2);
  EXPECT_EQ(all[3].text, "end 1");
  EXPECT_EQ(all[3].depth, 1);
}

TEST_F(SkeldBlockTest, NullHandleDoesNothing) {
  SKELD_BeginBlock(nullptr, "x");
  SKELD_BeginBlockf(nullptr, "x");
  SKELD_EndBlock(nullptr);
  SKELD_EndBlockText(nullptr, "x");
  SKELD_EndBlockf(nullptr, "x");
  SKELD_DestroyHandle(nullptr);
  EXPECT_EQ(host.words_used(), 0u);
}

TEST_F(SkeldBlockTest, CreatedHandleCopiesItsNameFromTheHostAndIsReleasedThere) {
  std::string name = "mine";
  SKELD_LogHandle* handle = SKELD_CreateHandle(name.c_str());
  ASSERT_NE(handle, nullptr);
  name = "changed";
  EXPECT_STREQ(handle->name, "mine");
  EXPECT_EQ(handle->depth, 0);
  // One allocation holds the handle and one its name copy, which is why two releases are expected
  // below.
  EXPECT_EQ(host.allocations(), 2);
  SKELD_BeginBlock(handle, "b");
  EXPECT_EQ(host.entries().back().channel, "mine");
  SKELD_DestroyHandle(handle);
  EXPECT_EQ(host.releases(), 2);
  EXPECT_EQ(SKELD_CreateHandle(nullptr), nullptr);
}

// A host allocator that fails its second request and counts what is given back.
constinit int allocation_count = 0;
constinit int release_count = 0;
void* fail_second(uint64_t count, uint64_t size) {
  // The increment comes first, so request 1 gets memory and request 2, the name copy, gets null.
  return ++allocation_count == 2 ? nullptr : std::calloc(count, size);
}
void count_release(void* block) {
  ++release_count;
  std::free(block);
}

TEST_F(SkeldBlockTest, HandleWhoseNameCopyFailsIsReleasedAgain) {
  // The counters are globals and keep their values between runs, so they start again from zero
  // here.
  allocation_count = 0;
  release_count = 0;
  SkeldRegistration r = host.registration();
  r.allocate = fail_second;
  r.release = count_release;
  // Registering again replaces the allocator callbacks that the fixture's host installed.
  SKELD_SharedLibraryRegistrationCallbackV2(&r);
  EXPECT_EQ(SKELD_CreateHandle("name"), nullptr);
  EXPECT_EQ(allocation_count, 2);
  // The one release is the handle itself, handed back because its name could not be copied.
  EXPECT_EQ(release_count, 1);
}

TEST(SkeldHandles, WithoutAnAllocatorNoHandleIsMadeAndNoneReleased) {
  FakeSkeldHost host(without_allocator());
  EXPECT_EQ(SKELD_CreateHandle("h"), nullptr);
  SKELD_LogHandle handle{"h", 0};
  // This handle lives on the stack, so passing it to a release callback would be an error in
  // itself.
  SKELD_DestroyHandle(&handle);
  EXPECT_EQ(host.releases(), 0);
}

}  // namespace
