/*
 * Checks the version stamps built into the program: how a stamp field is fetched, how its text is
 * compared with a default, and how the product stamp becomes version numbers. The release sequence
 * is tested beside it, first by name and then from files in the defaults directory. A sequence
 * that has been looked up is kept for later calls, so a test that changes those files calls
 * vstamp_reset_for_testing before it expects a new answer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>
#include <string>

#include "indconfig_fixture.h"

namespace {

using ktxtest::InstallTest;

// The sizes differ by the four bytes of "@(#)", so stamp byte 4 + i lines up with default byte i.
constexpr size_t stamp_size = 384;
constexpr size_t default_size = 380;

// A stamp field ("@(#)" and text) or a default field (text only), blank-padded.
template <size_t Size>
std::array<char, Size> field(const std::string& text) {
  std::array<char, Size> out{};
  out.fill(' ');
  // The copy has no bound of its own, so text must be shorter than Size. Thirty characters in a
  // 380-byte field leave blanks at 30 to 378 and the terminator at 379.
  std::memcpy(out.data(), text.data(), text.size());
  out[Size - 1] = '\0';
  return out;
}

TEST(VersionStamp, ProductFieldKinds) {
  const char* whole = vstamp_product(0);
  EXPECT_EQ(std::strlen(whole), stamp_size - 1);
  EXPECT_EQ(std::string(whole, 4), "@(#)");
  // Comparing pointers shows that the kinds are views into one stored field and not copies: kind 1
  // starts just past "@(#)", and the unlisted kind 9 falls back to the whole field.
  EXPECT_EQ(vstamp_product(1), whole + 4);
  EXPECT_EQ(std::string(vstamp_product(2), 12), "6.6.4 Vaskor");
  EXPECT_EQ(vstamp_product(3), vstamp_product(2));
  EXPECT_EQ(vstamp_product(9), whole);
  EXPECT_EQ(gen_whatstring(), whole);
}

TEST(VersionStamp, OtherFieldsAsBuilt) {
  // Kind 3 gives null for the customer field, while for the directory and VCInfo fields it gives
  // the same text as kind 1.
  EXPECT_EQ(vstamp_customer(3), nullptr);
  EXPECT_EQ(std::string(vstamp_customer(1), 30), "[Customer version stamp space]");
  EXPECT_EQ(vstamp_customer(0), vstamp_customer(1) - 4);
  EXPECT_EQ(vstamp_directory(3), vstamp_directory(1));
  EXPECT_EQ(std::string(vstamp_directory(1), 12), "[Directory] ");
  EXPECT_EQ(vstamp_vcinfo(3), vstamp_vcinfo(1));
  EXPECT_EQ(std::string(vstamp_vcinfo(1), 9), "[VCInfo] ");
}

struct PatchCase {
  const char* stamp;
  const char* dflt;
  bool patched;
};

TEST(VersionStamp, PatchedTextComparesWithTheDefault) {
  const PatchCase cases[] = {
      {"@(#)[Customer version stamp space]", "[Customer version stamp space]", false},
      {"@(#)ACME release 2", "[Customer version stamp space]", true},
      {"@(#)[Directory]", "[Directory]", false},
      {"@(#)[Directory] host:/src", "[Directory]", true},
  };
  for (const PatchCase& c : cases) {
    const auto stamp = field<stamp_size>(c.stamp);
    const auto dflt = field<default_size>(c.dflt);
    // The 4 skips the "@(#)" prefix. A patched stamp yields a pointer to its own text after that
    // prefix, an unpatched one yields null.
    const char* result = vstamp_patched_text(stamp.data(), dflt.data(), 4);
    EXPECT_EQ(result, c.patched ? stamp.data() + 4 : nullptr) << c.stamp;
  }
}

TEST(VersionStamp, StampEndingEarlyCountsByWhatTheDefaultHasThere) {
  std::array<char, stamp_size> stamp = field<stamp_size>("@(#)[VCInfo]");
  const auto dflt = field<default_size>("[VCInfo] more text");
  // The stamp ends where the default goes on: unchanged only when the default's byte four
  // places further is padding.
  stamp[4 + 6] = '\0';
  // The cut is at stamp index 10, where this default holds the 'o' of "more", so the stamp counts
  // as patched. In the second half the cut is at 12 and the default is blank there.
  EXPECT_EQ(vstamp_patched_text(stamp.data(), dflt.data(), 4), stamp.data() + 4);
  const auto padded_default = field<default_size>("[VCInfo]");
  stamp = field<stamp_size>("@(#)[VCInfo]");
  stamp[4 + 8] = '\0';
  EXPECT_EQ(vstamp_patched_text(stamp.data(), padded_default.data(), 4), nullptr);
}

TEST(VersionStamp, BuildInformationWords) {
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t built = vstamp_buildinfo_word(0);
  EXPECT_GT(built, 1700000000u);
  // The extra day leaves room for a build machine whose clock runs ahead of the one running the
  // test.
  EXPECT_LE(built, now + 86400);
  EXPECT_EQ(vstamp_buildinfo_word(6), built);
  for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(vstamp_buildinfo_word(i), 0u) << i;
  EXPECT_EQ(vstamp_buildinfo_word(10), 0xFFFFFFFFu);
  EXPECT_EQ(vstamp_buildinfo_word(-1), 0xFFFFFFFFu);
}

TEST(VersionNumbers, ParsedFromTheProductStamp) {
  vstamp_reset_for_testing();
  EXPECT_EQ(gen_parseversion(), 1);
  // Starting from -1 shows that gen_getversion really writes both outputs. "6.6.4" splits into a
  // returned major of 6, minor 6 and patch 4.
  int32_t minor = -1;
  int32_t patch = -1;
  EXPECT_EQ(gen_getversion(&minor, &patch), 6);
  EXPECT_EQ(minor, 6);
  EXPECT_EQ(patch, 4);
  EXPECT_EQ(gen_getmajorversion(), 6);
  EXPECT_STREQ(gen_getversiontext(1), "V6.6.4");
  EXPECT_EQ(gen_getversiontext(0), vstamp_product(2));
}

TEST(VersionNumbers, ReleaseSequences) {
  EXPECT_EQ(gen_release_sequence("v50"), 149);
  EXPECT_EQ(gen_release_sequence("v54"), 219);
  // A name without a known sequence and a null name both get 1000000, which ranks above the known
  // releases tested here.
  EXPECT_EQ(gen_release_sequence("v55"), 1000000);
  EXPECT_EQ(gen_release_sequence(nullptr), 1000000);
}

TEST_F(InstallTest, SequenceFromTheDefaultsDirectory) {
  EXPECT_EQ(gen_getsequence(), 149);
  vstamp_reset_for_testing();
  make_file("prod/bin/defaults/.sequence", "230\n");
  EXPECT_EQ(gen_getsequence(), 230);
  vstamp_reset_for_testing();
  make_file("prod/bin/defaults/.comp_sequence", "240\n");
  EXPECT_EQ(gen_getsequence(), 240);
  make_file("prod/bin/defaults/.comp_sequence", "250\n");
  // The file now says 250, but the answer stays 240 until the next reset.
  EXPECT_EQ(gen_getsequence(), 240);
  vstamp_reset_for_testing();
  make_file("prod/bin/defaults/.comp_sequence", "-3\n");
  // A negative number in .comp_sequence leads to the built-in 149, not to the 230 still present in
  // .sequence.
  EXPECT_EQ(gen_getsequence(), 149);
}

}  // namespace
