/*
 * Tests opening shared libraries, looking up their entry points and closing them, along with the
 * error text, log messages and trace blocks that these calls leave behind. A failed call keeps its
 * error until ktx_shared_library_error hands it over, so the fixture takes any pending text before
 * each test. The tracing test puts a FakeSkeldHost in place and compares what arrives on its
 * "Stack" channel, in order, with a list of Block values. The last test covers passing switches on
 * to a loaded module.
 */
#include "shared/gen_dll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gen_switch_fixture.h"
#include "platform/plat_module.h"
#include "shared/genout.h"
#include "support/capture.h"
#include "support/fake_skeld_host.h"

namespace {

using ktxtest::ArgVector;
using ktxtest::FakeSkeldHost;
using ktxtest::SkeldEntry;

constexpr const char* libm_name = "libm.so.6";
constexpr const char* missing_library = "/nonexistent/libktx_missing.so";

struct Block {
  uint32_t type;
  std::string text;
  int32_t depth;
};

bool operator==(const Block& a, const Block& b) {
  return a.type == b.type && a.text == b.text && a.depth == b.depth;
}

// googletest finds this function by its name and argument type, and uses it to show the fields
// when a comparison of blocks fails.
void PrintTo(const Block& b, std::ostream* out) {
  *out << "{" << b.type << ", '" << b.text << "', " << b.depth << "}";
}

std::vector<Block> stack_blocks(const FakeSkeldHost& host) {
  std::vector<Block> blocks;
  for (const SkeldEntry& entry : ktxtest::without_markers(host.entries())) {
    if (entry.channel == "Stack") blocks.push_back({entry.type, entry.text, entry.depth});
  }
  return blocks;
}

constexpr uint32_t begin = skeld_type::block_begin;
constexpr uint32_t end = skeld_type::block_end;

class Loader : public ktxtest::SwitchRegistryTest {
 protected:
  void SetUp() override {
    SwitchRegistryTest::SetUp();
    // Taking the text also clears it, so an error left by an earlier test cannot show up in this
    // one.
    ktx_shared_library_error();
  }
};

TEST_F(Loader, LoadsASystemLibraryAndFindsItsEntryPoints) {
  void* libm = ktx_open_shared_library(libm_name, 0);
  ASSERT_NE(libm, nullptr) << ktx_shared_library_error();
  auto cosine = reinterpret_cast<double (*)(double)>(ktx_get_shared_library_func_ptr(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(ktx_get_shared_library_func_ptr_checked(libm, "sin"),
            ktx_get_shared_library_func_ptr(libm, "sin"));
  EXPECT_STREQ(ktx_shared_library_error(), std::strerror(0));
  EXPECT_TRUE(ktx_close_shared_library(libm));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Loader, EntryPointsOfDependenciesAreNotTheModules) {
  void* libm = ktx_open_shared_library(libm_name, 0);
  ASSERT_NE(libm, nullptr);
  // printf belongs to the C library, on which libm depends. A plain dlsym on the handle would
  // search the dependencies as well, so a null result shows that the lookup is confined to the
  // module itself.
  EXPECT_EQ(ktx_get_shared_library_func_ptr(libm, "printf"), nullptr);
  EXPECT_TRUE(capture.messages().empty());
  // Both forms return null here, but only the checked one logs the failure; the capture was still
  // empty after the plain lookup.
  EXPECT_EQ(ktx_get_shared_library_func_ptr_checked(libm, "printf"), nullptr);
  EXPECT_EQ(messages_at(GEN_LEVEL_ERROR), std::vector<std::string>{"Could not resolve \"printf\""});
  EXPECT_NE(std::strstr(ktx_shared_library_error(), "undefined symbol: printf"), nullptr);
  EXPECT_TRUE(ktx_close_shared_library(libm));
}

TEST_F(Loader, AFailedLoadKeepsItsErrorUntilTheTextIsTaken) {
  EXPECT_EQ(ktx_open_shared_library(missing_library, 0), nullptr);
  // Other system calls, the loader's own among them, leave the kept error alone.
  plat::ModuleStatus other;
  EXPECT_EQ(plat::open_module("/elsewhere/libktx_other.so", other), nullptr);
  EXPECT_EQ(std::fopen("/nonexistent/file", "r"), nullptr);
  // This call hands over the error and clears it, so the text is copied for the two searches
  // below. The next call then reads as no error.
  const std::string text = ktx_shared_library_error();
  EXPECT_NE(text.find(missing_library), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_STREQ(ktx_shared_library_error(), std::strerror(0));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(Loader, TheErrorTextIsCutToItsBuffer) {
  // The name has 13 + 200 + 3 = 216 characters. The error text starts with it and is cut to 99,
  // which leaves the directory part and 86 of the letters.
  const std::string name = "/nonexistent/" + std::string(200, 'n') + ".so";
  EXPECT_EQ(ktx_open_shared_library(name.c_str(), 0), nullptr);
  const std::string text = ktx_shared_library_error();
  EXPECT_EQ(text, name.substr(0, 99));
}

TEST_F(Loader, ClosingNothingFails) {
  EXPECT_FALSE(ktx_close_shared_library(nullptr));
  EXPECT_STRNE(ktx_shared_library_error(), std::strerror(0));
}

TEST_F(Loader, LoadsAndLookUpsAreTracedOnTheStackHandle) {
  FakeSkeldHost host;
  EXPECT_EQ(ktx_open_shared_library(missing_library, 0), nullptr);
  // A failed load leaves just its own outer block: the two registration blocks seen below appear
  // after a load that succeeds.
  EXPECT_EQ(
      stack_blocks(host),
      (std::vector<Block>{{begin, std::string("ktx_open_shared_library: ") + missing_library, 1},
                          {end, "", 1}}));
  host.clear();

  void* libm = ktx_open_shared_library(libm_name, 0);
  ASSERT_NE(libm, nullptr);
  ktx_get_shared_library_func_ptr(libm, "cos");
  // The two registration steps nest at depth 2 inside the load's block, and each end entry has the
  // depth of its begin entry and no text. The lookup comes after the load has closed its block, so
  // it is back at depth 1.
  EXPECT_EQ(stack_blocks(host),
            (std::vector<Block>{
                {begin, "ktx_open_shared_library: libm.so.6", 1},
                {begin, "ktx_open_shared_library: KSwitch_RegisterSharedLibrary", 2},
                {end, "", 2},
                {begin, "ktx_open_shared_library: KTXLog_RegisterSharedLibrary", 2},
                {end, "", 2},
                {end, "", 1},
                {begin, "ktx_get_shared_library_func_ptr: cos", 1},
                {end, "", 1},
            }));
  EXPECT_EQ(SKELD_StackLog.depth, 0);
  EXPECT_TRUE(ktx_close_shared_library(libm));
}

TEST_F(Loader, AModuleWithoutARegistryIsLeftAlone) {
  ArgVector args({"prog", "-KTXArgXKswForLibraries"});
  init(args);
  void* libm = ktx_open_shared_library(libm_name, 0);
  ASSERT_NE(libm, nullptr);
  // libm has no switch registry to receive the argument, so this call must neither log anything
  // nor change the list of arguments to pass on.
  KSwitch_RegisterSharedLibrary(libm_name, libm);
  EXPECT_EQ(pass_on_texts(), std::vector<std::string>{"-KTXArgXKswForLibraries"});
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(ktx_close_shared_library(libm));

  // A null handle, unlike a module without a registry, is reported as an error.
  KSwitch_RegisterSharedLibrary("nothing.so", nullptr);
  EXPECT_EQ(messages_at(GEN_LEVEL_ERROR),
            std::vector<std::string>{
                "KSwitch_RegisterSharedLibrary:No shared object handle passed in.\n"});
}

}  // namespace
